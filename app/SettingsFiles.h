#pragma once

#include <string>
#include <vector>

#include "config/QcConfig.h"
#include "config/SettingsFolders.h"

class Trace;

// The settings files as the program reads them: QC.cfg at start, cmd.cfg
// when the custom command dialog opens, LogConfig.txt for the log. Each is
// looked for beside the program, then in the user's config folder, then in
// the station's (SettingsFolders.h).

// Something the operator should know that does not stop the program:
// "ostrelix: warning: <text>" on standard error, "Warning: <text>" in the log
// and a "warning" event in the trace (when there is one). One line each.
void Warn(const std::string& text, Trace* trace);

// One place a settings file is looked for, and what is there.
struct SettingsFilePlace {
  enum class State { Missing, Regular, NotRegular };
  std::string path;
  SettingsPlace place = SettingsPlace::BesideExecutable;
  State state = State::Missing;
};

// Every place a settings file of that name is looked for, in order (an empty
// folder of the search is skipped; the shipped folder counts only where the
// search has one), with what is there (links followed).
std::vector<SettingsFilePlace> SettingsFilePlaces(const char* name, const SettingsSearch& folders);

// What --check-config prints: for each settings file (QC.cfg, cmd.cfg,
// LogConfig.txt, QcModels.json) every place looked in and what was found
// there, the problems of the file read, and the values in effect; with
// connect, what the results server says (store/ServerCheck.h); then the
// number of problems. folders.shippedFolder is looked in for QcModels.json
// only.
struct SettingsCheck {
  std::string report;
  int problems = 0;
};
SettingsCheck CheckSettingsFiles(const SettingsSearch& folders, bool connect = false);

// --check-config [--connect] for this program: prints the report on
// standard output; returns the exit status, 0 without a problem, 1 with one.
int RunCheckConfig(bool connect);
