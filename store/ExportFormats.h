#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "store/SqliteResultStore.h"

// The formats stored results can be exported in: one writer each behind one
// interface, and one table (extension, label, writer) from which the file
// dialog's filter, --help and the messages about a file name come.
//
// A writer turns stored rows (StoredRow, the columns of ResultColumns() in
// their order) into text straight from the values the store holds: nothing is
// decoded into a CheckResult on the way.

class IExportWriter {
 public:
  virtual ~IExportWriter() = default;
  // Each appends to `out`: what comes before the first row, one row, what
  // comes after the last.
  virtual void Begin(std::string& out) = 0;
  virtual void Row(const StoredRow& row, std::string& out) = 0;
  virtual void End(std::string& out) = 0;
};

struct ExportFormat {
  const char* extension;  // lower case, with its dot: ".csv"
  const char* label;      // for people: "CSV"
  std::unique_ptr<IExportWriter> (*makeWriter)();
};

std::span<const ExportFormat> ExportFormats();

// The format a file's name asks for by its extension, in any case; nullptr
// for another one.
const ExportFormat* ExportFormatOf(std::string_view path);

// ".csv or .json": the extensions, for messages.
std::string ExportExtensionsText();
// "CSV (*.csv);;JSON (*.json)": a file dialog's filter.
std::string ExportFileFilter();

// Numbers as every writer writes them: no locale, no exponent.
void AppendInteger(std::string& out, int64_t value);
// `decimals` digits after the point; non-finite values as "nan", "inf", "-inf".
void AppendFixed(std::string& out, double value, int decimals);
// A USB id as the screen shows it: lower-case hex, at least 4 digits ("256c", "006d").
void AppendHexId(std::string& out, int64_t value);
