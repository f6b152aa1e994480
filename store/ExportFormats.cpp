/*
 * Keeps the table of export formats and derives from it the lookup by file name, the list of
 * extensions and the dialog filter, so a new format needs a row in kFormats and a writer. The
 * number helpers at the end append to the caller's string through a local buffer.
 */
#include "store/ExportFormats.h"

#include <charconv>

#include "store/CsvExportWriter.h"
#include "store/JsonExportWriter.h"

namespace {

// Gives the table a plain function pointer for each writer; a writer is made only when it is
// called.
template <typename Writer>
std::unique_ptr<IExportWriter> Make() {
  return std::make_unique<Writer>();
}

constexpr ExportFormat kFormats[] = {
    {".csv", "CSV", Make<CsvExportWriter>},
    {".json", "JSON", Make<JsonExportWriter>},
};

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool EndsWithNoCase(std::string_view text, std::string_view end) {
  if (text.size() < end.size()) return false;
  for (std::size_t i = 0; i < end.size(); ++i) {
    // Only the text is lowered, so the ending must already be lower case: "out.CSV" matches
    // ".csv".
    if (Lower(text[text.size() - end.size() + i]) != end[i]) return false;
  }
  return true;
}

}  // namespace

std::span<const ExportFormat> ExportFormats() {
  return kFormats;
}

const ExportFormat* ExportFormatOf(std::string_view path) {
  for (const ExportFormat& format : kFormats) {
    if (EndsWithNoCase(path, format.extension)) {
      return &format;
    }
  }
  return nullptr;
}

std::string ExportExtensionsText() {
  std::string text;
  for (std::size_t i = 0; i < std::size(kFormats); ++i) {
    // " or " goes before the last extension and a comma before those in between; three would read
    // ".a, .b or .c".
    text += (i == 0 ? "" : i + 1 == std::size(kFormats) ? " or " : ", ") + std::string(kFormats[i].extension);
  }
  return text;
}

std::string ExportFileFilter() {
  std::string filter;
  for (const ExportFormat& format : kFormats) {
    filter += (filter.empty() ? "" : ";;") + std::string(format.label) + " (*" + format.extension + ")";
  }
  return filter;
}

// std::to_chars: no locale, and several times faster than snprintf over a
// hundred thousand rows.
void AppendInteger(std::string& out, int64_t value) {
  // The longest value, the lowest int64_t, takes 20 characters.
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

void AppendFixed(std::string& out, double value, int decimals) {
  char text[400];  // the largest double in fixed notation, with its decimals
  const auto [end, error] = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
  // If the text does not fit, the range is empty and nothing is appended.
  out.append(text, error == std::errc() ? end : text);
}

void AppendHexId(std::string& out, int64_t value) {
  if (value < 0) {
    out.push_back('-');
  }
  // Negated as unsigned, because the lowest int64_t has no positive counterpart.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
  char text[24];
  const auto end = std::to_chars(text, text + sizeof text, magnitude, 16).ptr;
  // The sign is not counted among the four digits: -1 gives "-0001".
  for (auto digits = end - text; digits < 4; ++digits) out.push_back('0');
  out.append(text, end);
}
