#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/SqliteResultStore.h"

// Writing stored results to a file for people and other programs: CSV (one
// row per result, RFC 4180 quoting, CRLF line ends) or JSON (an array of
// results in the form of ResultToJson), told apart by the file's extension.
// The file is written under a temporary name and renamed when complete, so
// a failed export never leaves half a file under the name asked for.

enum class ExportFormat { Csv, Json };

// ".csv" or ".json", in any case; nothing for another extension.
std::optional<ExportFormat> ExportFormatOf(std::string_view path);

// "pass" or "fail", in any case.
std::optional<Verdict> ParseVerdictFilter(std::string_view text);

// Appends one CSV field, quoted when it holds a comma, a quote, a line break
// or blanks at either end; quotes inside are doubled.
void AppendCsvField(std::string& out, std::string_view field);

struct ExportOutcome {
  bool ok = false;
  int64_t results = 0;  // written
  std::string message;  // what went wrong, naming the file
};

// Exports the results of the store at databasePath (opened read-only) that
// the filter takes, oldest first.
ExportOutcome ExportResults(const std::string& databasePath, const std::string& outputPath, const ResultFilter& filter);
