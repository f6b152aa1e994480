#pragma once

#include <string>
#include <string_view>

#include "store/ExportFormats.h"

// CSV (RFC 4180): a header line of the column names, one line per result,
// CRLF line ends. Text is quoted where it must be and guarded against being
// taken for a formula (AppendCsvField); numbers as they are, USB ids in hex,
// flags as true or false.
class CsvExportWriter final : public IExportWriter {
 public:
  void Begin(std::string& out) override;
  void Row(const StoredRow& row, std::string& out) override;
  void End(std::string& out) override;
};

// Appends one text field. A field that begins with '=', '+', '-', '@', a tab
// or a carriage return gets a leading single quote, so a spreadsheet shows it
// as text instead of running it as a formula (OWASP's rule against CSV
// injection). The field is then quoted when it holds a comma, a quote or a
// line break, or begins or ends with a blank; quotes inside are doubled.
void AppendCsvField(std::string& out, std::string_view field);
