/*
 * Finds the station's settings files and builds the text and problem count of a configuration
 * check. SettingsFilePlaces lists the candidate paths in order of precedence, ReportPlaces picks
 * the first regular one, and CheckSettingsFiles loads it and adds what is in effect. QC.cfg comes
 * first because the server test at the end uses the connection string read from it. Everything
 * goes into one SettingsCheck, whose count decides the closing line and, in RunCheckConfig, the
 * exit status.
 */
#include "app/SettingsFiles.h"

#include <sys/stat.h>

#include <QString>
#include <cstdio>

#include "app/Trace.h"
#include "config/CLogFile.h"
#include "config/PrintableText.h"
#include "config/QcModels.h"
#include "config/StationSettings.h"
#include "config/TextConversions.h"
#include "store/PostgresResultStore.h"
#include "store/ServerCheck.h"
#include "tools/CommandList.h"

namespace {

// The lines about where a file was looked for; returns the place read
// (nullptr for none) and adds the problems of the places.
const SettingsFilePlace* ReportPlaces(const std::vector<SettingsFilePlace>& places, std::string& report,
                                      int& problems) {
  // Points into the caller's vector, so that vector must outlive the pointer returned; this is why
  // the callers keep the places in a named variable.
  const SettingsFilePlace* read = nullptr;
  for (const SettingsFilePlace& place : places) {
    report += "  " + std::string(SettingsPlaceName(place.place)) + ": " + Printable(place.path) + ": ";
    if (place.state == SettingsFilePlace::State::Missing) {
      report += "not there\n";
    } else if (place.state == SettingsFilePlace::State::NotRegular) {
      report += "not a regular file, not read\n";
      // Counts even when another place supplies the file.
      ++problems;
    } else if (read == nullptr) {
      report += "read\n";
      // The first regular file wins, and later ones are only reported. If the first folder has
      // none and the next two do, the second place is read and the third is shown as not read.
      read = &place;
    } else {
      report += "not read (the one " + std::string(SettingsPlaceName(read->place)) + " is used)\n";
    }
  }
  return read;
}

}  // namespace

// Sends one warning to standard error and the log, and to the trace when there is one; a null
// trace is allowed.
void Warn(const std::string& text, Trace* trace) {
  std::fprintf(stderr, "ostrelix: warning: %s\n", text.c_str());
  CLogFile::Write(Utf8ToWide("Warning: " + text));
  if (trace != nullptr) {
    trace->Warning(text);
  }
}

std::vector<SettingsFilePlace> SettingsFilePlaces(const char* name, const SettingsSearch& folders) {
  std::vector<SettingsFilePlace> places;
  // The order is the precedence, since ReportPlaces takes the first regular file. The pairs hold
  // references to the caller's strings, which is enough because the array does not outlive this
  // call.
  const std::pair<const std::string&, SettingsPlace> search[] = {
      {folders.executableFolder, SettingsPlace::BesideExecutable},
      {folders.userConfigFolder, SettingsPlace::UserConfig},
      {folders.systemConfigFolder, SettingsPlace::System},
      {folders.shippedFolder, SettingsPlace::Shipped}};
  for (const auto& [folder, where] : search) {
    // An unknown folder is left out; joined with the name it would give a path in the root folder,
    // such as "/QC.cfg".
    if (folder.empty()) continue;
    SettingsFilePlace place{folder + "/" + name, where};
    struct stat status {};
    // stat follows symbolic links, so a link to a regular file counts as regular. When stat fails
    // for whatever reason, the place keeps its initial state.
    if (stat(place.path.c_str(), &status) == 0) {
      place.state = S_ISREG(status.st_mode) ? SettingsFilePlace::State::Regular : SettingsFilePlace::State::NotRegular;
    }
    places.push_back(std::move(place));
  }
  return places;
}

SettingsCheck CheckSettingsFiles(const SettingsSearch& search, bool connect) {
  SettingsCheck check;
  // The settings files are not shipped: no fourth place for them.
  SettingsSearch folders = search;
  folders.shippedFolder.clear();
  std::string& report = check.report;
  // Prints and counts in one step, so the total at the end agrees with the problem lines.
  // ReportPlaces adds to the same count for places that are not regular files.
  const auto problemLines = [&check, &report](const std::vector<std::string>& problems) {
    for (const std::string& problem : problems) report += "  problem: " + Printable(problem) + "\n";
    check.problems += static_cast<int>(problems.size());
  };

  report += "QC.cfg\n";
  QcConfig config;
  // These values stand when no QC.cfg is found, which by itself is not a problem.
  StationSettings station = InterpretStationSettings(Json::Value());
  const std::vector<SettingsFilePlace> qcPlaces = SettingsFilePlaces("QC.cfg", folders);
  if (const SettingsFilePlace* read = ReportPlaces(qcPlaces, report, check.problems)) {
    std::vector<std::string> problems;
    config = LoadQcConfig(read->path, &problems);
    // The same file is loaded a second time for the station's part; only the first load fills the
    // list of problems.
    station = LoadStationSettings(read->path);
    if (!station.resultServer.empty()) {
      if (const StoreStatus usable = PostgresResultStore::CheckConnection(station.resultServer); !usable.ok()) {
        problems.push_back(usable.message);
      }
    }
    problemLines(problems);
  }
  report += "  in effect: " + Printable(DescribeQcConfig(config)) + " (vendor id 0x256c is accepted always)\n";
  // The connection string is not shown: only where it leads.
  const bool serverUsable =
      !station.resultServer.empty() && PostgresResultStore::CheckConnection(station.resultServer).ok();
  report += "  station: Station \"" + Printable(station.station) + "\"; ResultServer " +
            (station.resultServer.empty() ? std::string("none")
             : serverUsable ? PostgresResultStore(station.resultServer, std::chrono::seconds(10)).Describe()
                            : std::string("refused")) +
            "; AskSerial " + (station.askSerial ? "true" : "false") + "; UploadSimulated " +
            (station.uploadSimulated ? "true" : "false") + "\n";

  report += "cmd.cfg\n";
  int commands = 0;
  const std::vector<SettingsFilePlace> cmdPlaces = SettingsFilePlaces("cmd.cfg", folders);
  if (const SettingsFilePlace* read = ReportPlaces(cmdPlaces, report, check.problems)) {
    std::vector<std::string> problems;
    const QString list = LoadCommandList(read->path, &problems);
    problemLines(problems);
    // Counts the blank lines (CR LF CR LF) in the loaded text, so the number is right only while
    // LoadCommandList puts one such mark per command.
    commands = static_cast<int>(list.count(QStringLiteral("\r\n\r\n")));
  }
  report += "  in effect: " + std::to_string(commands) + (commands == 1 ? " command" : " commands") +
            " listed in the custom command dialog\n";

  // LogConfig.txt: its contents are never read, only whether it is there.
  report += "LogConfig.txt\n";
  // No place takes precedence here: a regular file in one of them is enough to turn logging on, so
  // ReportPlaces and its "not read" lines do not fit.
  bool logging = false;
  for (const SettingsFilePlace& place : SettingsFilePlaces("LogConfig.txt", folders)) {
    report += "  " + std::string(SettingsPlaceName(place.place)) + ": " + Printable(place.path) + ": ";
    if (place.state == SettingsFilePlace::State::NotRegular) {
      report += "not a regular file\n";
      ++check.problems;
    } else {
      report += place.state == SettingsFilePlace::State::Regular ? "there\n" : "not there\n";
      logging = logging || place.state == SettingsFilePlace::State::Regular;
    }
  }
  report += logging ? "  in effect: logging is on\n" : "  in effect: logging is off\n";

  // The golden models: without them every check ends in ERROR, so a missing
  // file is a problem too.
  report += "QcModels.json\n";
  // The golden models may come from the shipped folder, so the place cleared above is put back for
  // this search.
  SettingsSearch modelFolders = folders;
  modelFolders.shippedFolder = search.shippedFolder;
  const std::vector<SettingsFilePlace> modelPlaces = SettingsFilePlaces("QcModels.json", modelFolders);
  if (const SettingsFilePlace* read = ReportPlaces(modelPlaces, report, check.problems)) {
    const QcModelsLoad load = LoadQcModels(read->path);
    if (load.models) {
      std::string list;
      for (const auto& [code, model] : load.models->byRdCode) {
        // Gives, for example, "A1 (Name), B2": a comma before each entry but the first, and no
        // brackets for a model without a name.
        list += (list.empty() ? "" : ", ") + Printable(code) +
                (model.name.empty() ? "" : " (" + Printable(model.name) + ")");
      }
      const std::size_t n = load.models->byRdCode.size();
      report += "  in effect: " + std::to_string(n) + (n == 1 ? " golden model" : " golden models") +
                (list.empty() ? std::string() : ": " + list) + "\n";
    } else {
      problemLines({load.error});
      report += "  in effect: no golden model: every check ends in ERROR\n";
    }
  } else {
    // Unlike a missing QC.cfg or cmd.cfg, this is counted as a problem. The folders passed are the
    // ones searched, the shipped one included.
    problemLines({NoQcModelsText(modelFolders) + ": every check ends in ERROR (\"no golden model\")"});
  }

  if (connect) {
    report += "ResultServer\n";
    if (station.resultServer.empty()) {
      // Having no server is a problem only when a connection was asked for; the station line above
      // just says "none".
      problemLines({"QC.cfg names no ResultServer: nothing to connect to"});
    } else {
      const ServerCheckReport server = CheckResultServer(station.resultServer, std::chrono::seconds(10));
      // Facts are shown without being counted; only the server's problems change the result.
      for (const std::string& fact : server.facts) report += "  " + fact + "\n";
      problemLines(server.problems);
    }
  }

  // Must stay last, after every step that can add to the count.
  report += check.problems == 0
                ? "No problem found.\n"
                : std::to_string(check.problems) + (check.problems == 1 ? " problem" : " problems") + " found.\n";
  return check;
}

int RunCheckConfig(bool connect) {
  const SettingsCheck check = CheckSettingsFiles(SystemStationFolders().models, connect);
  std::fputs(check.report.c_str(), stdout);
  std::fflush(stdout);
  return check.problems == 0 ? 0 : 1;
}
