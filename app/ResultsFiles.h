#pragma once

#include <string>

struct StationFolders;

// Where the station keeps its results: the SQLite store in the data folder
// (beside a portable program, else the user's data folder) and the fallback
// file for results the store cannot take, in the user's state folder (the
// data folder when no state folder is known). Empty paths when no folder is
// known at all.
struct ResultsFiles {
  std::string database;  // .../results.sqlite
  std::string fallback;  // .../unstored-results.jsonl

  bool operator==(const ResultsFiles&) const = default;
};

// `databaseOverride` (the --results option) replaces the store's path when
// not empty.
ResultsFiles StationResultsFiles(const StationFolders& folders, const std::string& stateFolder,
                                 const std::string& databaseOverride = {});
