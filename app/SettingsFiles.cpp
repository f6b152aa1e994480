#include "app/SettingsFiles.h"

#include <sys/stat.h>

#include <QString>
#include <cstdio>

#include "app/Trace.h"
#include "config/CLogFile.h"
#include "config/TextConversions.h"
#include "tools/CommandList.h"

namespace {

// The lines about where a file was looked for; returns the place read
// (nullptr for none) and adds the problems of the places.
const SettingsFilePlace* ReportPlaces(const std::vector<SettingsFilePlace>& places, std::string& report,
                                      int& problems) {
  const SettingsFilePlace* read = nullptr;
  for (const SettingsFilePlace& place : places) {
    report += "  " + std::string(SettingsPlaceName(place.place)) + ": " + place.path + ": ";
    if (place.state == SettingsFilePlace::State::Missing) {
      report += "not there\n";
    } else if (place.state == SettingsFilePlace::State::NotRegular) {
      report += "not a regular file, not read\n";
      ++problems;
    } else if (read == nullptr) {
      report += "read\n";
      read = &place;
    } else {
      report += "not read (the one " + std::string(SettingsPlaceName(read->place)) + " is used)\n";
    }
  }
  return read;
}

}  // namespace

void Warn(const std::string& text, Trace* trace) {
  std::fprintf(stderr, "ostrelix: warning: %s\n", text.c_str());
  CLogFile::Write(Utf8ToWide("Warning: " + text));
  if (trace != nullptr) {
    Json::Value event;
    event["kind"] = "warning";
    event["text"] = text;
    trace->Write(event);
  }
}

std::vector<SettingsFilePlace> SettingsFilePlaces(const char* name, const SettingsSearch& folders) {
  std::vector<SettingsFilePlace> places;
  const std::pair<const std::string&, SettingsPlace> search[] = {
      {folders.executableFolder, SettingsPlace::BesideExecutable},
      {folders.userConfigFolder, SettingsPlace::UserConfig},
      {folders.systemConfigFolder, SettingsPlace::System}};
  for (const auto& [folder, where] : search) {
    if (folder.empty()) continue;
    SettingsFilePlace place{folder + "/" + name, where};
    struct stat status {};
    if (stat(place.path.c_str(), &status) == 0) {
      place.state = S_ISREG(status.st_mode) ? SettingsFilePlace::State::Regular : SettingsFilePlace::State::NotRegular;
    }
    places.push_back(std::move(place));
  }
  return places;
}

SettingsCheck CheckSettingsFiles(const SettingsSearch& folders) {
  SettingsCheck check;
  std::string& report = check.report;
  const auto problemLines = [&check, &report](const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) report += "  problem: " + problem + "\n";
    check.problems += static_cast<int>(problems.size());
  };

  report += "QC.cfg\n";
  QcConfig config;
  const std::vector<SettingsFilePlace> qcPlaces = SettingsFilePlaces("QC.cfg", folders);
  if (const SettingsFilePlace* read = ReportPlaces(qcPlaces, report, check.problems)) {
    std::vector<std::string> problems;
    config = LoadQcConfig(read->path, &problems);
    problemLines(problems);
  }
  report += "  in effect: " + DescribeQcConfig(config) + " (vendor id 0x256c is accepted always)\n";

  report += "cmd.cfg\n";
  int commands = 0;
  const std::vector<SettingsFilePlace> cmdPlaces = SettingsFilePlaces("cmd.cfg", folders);
  if (const SettingsFilePlace* read = ReportPlaces(cmdPlaces, report, check.problems)) {
    std::vector<std::string> problems;
    const QString list = LoadCommandList(read->path, &problems);
    problemLines(problems);
    commands = static_cast<int>(list.count(QStringLiteral("\r\n\r\n")));
  }
  report += "  in effect: " + std::to_string(commands) + (commands == 1 ? " command" : " commands") +
            " listed in the custom command dialog\n";

  // LogConfig.txt: its contents are never read, only whether it is there.
  report += "LogConfig.txt\n";
  bool logging = false;
  for (const SettingsFilePlace& place : SettingsFilePlaces("LogConfig.txt", folders)) {
    report += "  " + std::string(SettingsPlaceName(place.place)) + ": " + place.path + ": ";
    if (place.state == SettingsFilePlace::State::NotRegular) {
      report += "not a regular file\n";
      ++check.problems;
    } else {
      report += place.state == SettingsFilePlace::State::Regular ? "there\n" : "not there\n";
      logging = logging || place.state == SettingsFilePlace::State::Regular;
    }
  }
  report += logging ? "  in effect: logging is on\n" : "  in effect: logging is off\n";

  report += check.problems == 0
                ? "No problem found.\n"
                : std::to_string(check.problems) + (check.problems == 1 ? " problem" : " problems") + " found.\n";
  return check;
}

int RunCheckConfig() {
  const SettingsCheck check = CheckSettingsFiles(SystemStationFolders().settings);
  std::fputs(check.report.c_str(), stdout);
  std::fflush(stdout);
  return check.problems == 0 ? 0 : 1;
}
