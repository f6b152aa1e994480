/*
 * Works out the paths of the store and the fallback file from the folders found, and lists which
 * folders count as the station's own; it touches nothing on disk.
 */
#include "app/ResultsFiles.h"

#include <algorithm>

#include "config/SettingsFolders.h"

ResultsFiles StationResultsFiles(const StationFolders& folders, const std::string& stateFolder,
                                 const std::string& databaseOverride) {
  ResultsFiles files;
  const bool dataFolderIsOurs = !folders.dataFolder.empty() && !folders.besideExecutable;
  if (!databaseOverride.empty()) {
    files.database = databaseOverride;
  } else if (!folders.dataFolder.empty()) {
    files.database = folders.dataFolder + "/results.sqlite";
    if (dataFolderIsOurs) files.privateFolders.push_back(folders.dataFolder);
  }
  // Both arms are strings of the caller, so the reference binds to one of them without a copy.
  const std::string& fallbackFolder = stateFolder.empty() ? folders.dataFolder : stateFolder;
  if (!fallbackFolder.empty()) {
    files.fallback = fallbackFolder + "/unstored-results.jsonl";
    // The search keeps a folder from being listed twice. With data folder "/d", no state folder
    // and no override, "/d" was added above; with an override it was not, and is added here for
    // the fallback file.
    if ((!stateFolder.empty() || dataFolderIsOurs) &&
        std::find(files.privateFolders.begin(), files.privateFolders.end(), fallbackFolder) ==
            files.privateFolders.end()) {
      files.privateFolders.push_back(fallbackFolder);
    }
  }
  return files;
}
