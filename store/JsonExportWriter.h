#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "store/ExportFormats.h"

// JSON: an array of results, one object a line, whose members are the
// columns by name in their order. Text exactly as stored (as JSON strings),
// numbers as numbers, USB ids as hex strings ("256c"), flags as true or
// false, the items as the array of [name, state, figure] the store holds.
//
// Rows are written straight from the stored values with the escaping below,
// not built as JsonCpp values and written again: that was three quarters of
// the time of an export (bench/StoreBench.cpp).
class JsonExportWriter final : public IExportWriter {
 public:
  JsonExportWriter();
  void Begin(std::string& out) override;
  void Row(const StoredRow& row, std::string& out) override;
  void End(std::string& out) override;

 private:
  std::vector<std::string> m_keys;  // "\"name\":" of each column
  bool m_first = true;
};

// Appends `text` as a JSON string: quotes, backslashes and control
// characters escaped, UTF-8 as it is. Bytes that are not UTF-8 (a name saved
// in another character set) become U+FFFD, so the file stays valid JSON.
void AppendJsonString(std::string& out, std::string_view text);

// Whether `text` is the items' stored form, compact JSON
// [["name","state","figure"],...] with valid strings, which can be copied
// into a JSON file as it is.
bool IsItemRowsJson(std::string_view text);
