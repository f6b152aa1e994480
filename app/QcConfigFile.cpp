/*
 * Goes through the possible places of QC.cfg in the order SettingsFilePlaces gives them, loads the
 * first regular file and warns about the ones it passes over. What goes wrong in loading ends in a
 * warning, and the caller still gets a config.
 */
#include "app/QcConfigFile.h"

#include <QString>
#include <vector>

#include "app/SettingsFiles.h"
#include "config/SettingsFolders.h"

QcConfig ReadQcConfig(const std::function<void(const std::u16string& line)>& log, Trace* trace) {
  const std::vector<SettingsFilePlace> places = SettingsFilePlaces("QC.cfg", SystemStationFolders().settings);
  // Points into places, so places must stay unchanged until the last use of read.
  const SettingsFilePlace* read = nullptr;
  for (const SettingsFilePlace& place : places) {
    if (place.state == SettingsFilePlace::State::NotRegular) {
      Warn("QC.cfg " + place.path + " is not a regular file: not read", trace);
    } else if (place.state == SettingsFilePlace::State::Regular && read == nullptr) {
      read = &place;
    } else if (place.state == SettingsFilePlace::State::Regular) {
      // read is set here, since the branch above takes the first regular file.
      Warn("QC.cfg " + read->path + " " + SettingsPlaceName(read->place) + " is read; " + place.path + " " +
               SettingsPlaceName(place.place) + " is not",
           trace);
    }
  }
  if (read == nullptr) {
    log(u"Settings: no QC.cfg, defaults used");
    return {};
  }
  log(QString::fromStdString("Settings: QC.cfg " + std::string(SettingsPlaceName(read->place)) + ": " + read->path)
          .toStdU16String());
  std::vector<std::string> problems;
  QcConfig config = LoadQcConfig(read->path, &problems);
  if (!problems.empty()) {
    std::string joined;
    // Problems "a" and "b" become "a; b", so one warning carries them all.
    for (const std::string& problem : problems) joined += (joined.empty() ? "" : "; ") + problem;
    Warn("QC.cfg " + read->path + ": " + joined, trace);
  }
  return config;
}
