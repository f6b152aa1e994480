/*
 * Turns stored rows into CSV text appended to the caller's string. Begin and Row both walk
 * ResultColumns() and add the upload state last, so header and values stay aligned; a column added
 * at one end only would shift them. Text goes through AppendCsvField, the other kinds through
 * number helpers or fixed words.
 */
#include "store/CsvExportWriter.h"

#include "store/ResultColumns.h"

void AppendCsvField(std::string& out, std::string_view field) {
  const bool guard = !field.empty() && (field.front() == '=' || field.front() == '+' || field.front() == '-' ||
                                        field.front() == '@' || field.front() == '\t' || field.front() == '\r');
  // Blanks at either end of the field as written (after a guard's quote).
  const bool blankEnds =
      !field.empty() && ((!guard && field.front() == ' ') || field.back() == ' ' || field.back() == '\t');
  // The field =1+2,3 is both guarded and quoted, and goes out as "'=1+2,3" with the single quote
  // inside the double ones.
  const bool quote = blankEnds || field.find_first_of(",\"\r\n") != std::string_view::npos;
  if (quote) out.push_back('"');
  if (guard) out.push_back('\'');
  for (;;) {
    // Each pass copies up to and including a quote, then adds its double: a"b becomes "a""b". An
    // unquoted field holds none and is copied in one go.
    const std::size_t q = quote ? field.find('"') : std::string_view::npos;
    if (q == std::string_view::npos) {
      out.append(field);
      break;
    }
    out.append(field.substr(0, q + 1));
    out.push_back('"');
    field.remove_prefix(q + 1);
  }
  if (quote) out.push_back('"');
}

void CsvExportWriter::Begin(std::string& out) {
  bool first = true;
  for (const ResultColumn& column : ResultColumns()) {
    if (!first) out.push_back(',');
    out += column.name;
    first = false;
  }
  out += std::string(",") + SqliteResultStore::kUploadColumn + "\r\n";
}

void CsvExportWriter::Row(const StoredRow& row, std::string& out) {
  const auto columns = ResultColumns();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    if (i > 0) out.push_back(',');
    switch (columns[i].kind) {
      case ColumnKind::Text:
      case ColumnKind::Time:
      case ColumnKind::Items:
        AppendCsvField(out, row.text(i));
        break;
      case ColumnKind::Integer:
        AppendInteger(out, row.integer(i));
        break;
      case ColumnKind::HexId:
        AppendHexId(out, row.integer(i));
        break;
      case ColumnKind::Flag:
        out += row.integer(i) != 0 ? "true" : "false";
        break;
      case ColumnKind::Real:
        AppendFixed(out, row.real(i), columns[i].decimals);
        break;
    }
  }
  out.push_back(',');
  out += SqliteResultStore::UploadStateName(row.uploadState());
  out += "\r\n";
}

// Row ends its own line, so nothing is left to close.
void CsvExportWriter::End(std::string&) {}
