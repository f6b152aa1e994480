#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/SqliteResultStore.h"

// Writing stored results to a file for people and other programs, in the
// format its name's extension asks for (ExportFormats(): CSV or JSON), from
// the stored rows as they are. The file is written under a temporary name and
// renamed when complete (ExportFile), so a failed export never leaves half a
// file under the name asked for, and only a regular file is ever replaced.

// An ended check's verdict, in any case: "pass", "fail", "error", "aborted".
std::optional<Verdict> ParseVerdictFilter(std::string_view text);

struct ExportOutcome {
  bool ok = false;
  int64_t results = 0;  // written
  std::string message;  // what went wrong, naming the file
};

// Exports the results of the store at databasePath (opened read-only) that
// the filter takes, oldest first.
ExportOutcome ExportResults(const std::string& databasePath, const std::string& outputPath, const ResultFilter& filter);
