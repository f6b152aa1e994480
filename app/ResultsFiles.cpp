#include "app/ResultsFiles.h"

#include "config/SettingsFolders.h"

ResultsFiles StationResultsFiles(const StationFolders& folders, const std::string& stateFolder,
                                 const std::string& databaseOverride) {
  ResultsFiles files;
  if (!databaseOverride.empty()) {
    files.database = databaseOverride;
  } else if (!folders.dataFolder.empty()) {
    files.database = folders.dataFolder + "/results.sqlite";
  }
  const std::string& fallbackFolder = stateFolder.empty() ? folders.dataFolder : stateFolder;
  if (!fallbackFolder.empty()) {
    files.fallback = fallbackFolder + "/unstored-results.jsonl";
  }
  return files;
}
