#pragma once

#include <string>
#include <vector>

struct StationFolders;

// Where the station keeps its results: the SQLite store in the data folder
// (beside a portable program, else the user's data folder) and the fallback
// file for results the store cannot take, in the user's state folder (the
// data folder when no state folder is known). Empty paths when no folder is
// known at all.
struct ResultsFiles {
  std::string database;  // .../results.sqlite
  std::string fallback;  // .../unstored-results.jsonl
  // The folders of these that are the station's own (the user's data and
  // state folders), kept 0700; not a portable program's folder nor the
  // folder of a store named on the command line.
  std::vector<std::string> privateFolders;

  bool operator==(const ResultsFiles&) const = default;
};

// `databaseOverride` (the --results option) replaces the store's path when
// not empty.
ResultsFiles StationResultsFiles(const StationFolders& folders, const std::string& stateFolder,
                                 const std::string& databaseOverride = {});
