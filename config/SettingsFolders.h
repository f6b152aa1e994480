#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the program's settings, log and data live. Paths are file-system
// bytes (UTF-8 on the systems we run on); a folder is given without a
// trailing '/'.
//
// Settings files (QC.cfg, cmd.cfg, LogConfig.txt) are looked for beside the
// executable (a portable folder keeps working), then in the user's config
// folder, then in /etc/ostrelix for the whole station. Files the program
// writes go beside the executable when that folder is writable and is not a
// system program folder; otherwise the Log folder goes to the user's state
// folder and data (results, recordings) to the user's data folder.
//
// Files the program ships (QcModels.json, the golden models) have a fourth,
// last place: share/ostrelix beside the program's bin folder, e.g.
// /usr/share/ostrelix for /usr/bin/ostrelix. A file of the same name in any
// of the three settings places replaces the shipped one as a whole.

// The running program file (/proc/self/exe); empty when it cannot be read.
std::string GetExecutablePath();

// The folder of the running program file, e.g. "/opt/ostrelix/bin"; empty
// when it cannot be read.
std::string GetModuleDirectory();

// The part of a path before its last '/'; "" when it has none (and for a
// file directly in "/").
std::string ParentFolder(std::string_view path);

// Whether path names a regular file, following symbolic links.
bool IsRegularFile(const std::string& path);

// Whether path is a folder in which this process may make files (the
// permissions, a read-only file system; root passes the former).
bool IsWritableFolder(const std::string& path);

// $XDG_CONFIG_HOME/ostrelix, or ~/.config/ostrelix; empty when neither the
// variable (which must be an absolute path) nor the home folder is known.
std::string UserConfigFolder();

// $XDG_STATE_HOME/ostrelix, or ~/.local/state/ostrelix; empty as above.
std::string UserStateFolder();

// $XDG_DATA_HOME/ostrelix, or ~/.local/share/ostrelix; empty as above.
std::string UserDataFolder();

// The station's settings folder, for every account.
inline constexpr const char* kSystemConfigFolder = "/etc/ostrelix";

enum class SettingsPlace { BesideExecutable, UserConfig, System, Shipped };

// "beside the program", "in the user's config folder", "in the station's
// config folder", "shipped with the program".
const char* SettingsPlaceName(SettingsPlace place);

// The folders searched for a settings file, in this order; an empty one is
// skipped.
struct SettingsSearch {
  std::string executableFolder;
  std::string userConfigFolder;
  std::string systemConfigFolder;
  std::string shippedFolder = {};  // only for files the program ships; empty for the others

  bool operator==(const SettingsSearch&) const = default;
};

// share/ostrelix beside the bin folder the program is in ("/usr/bin" gives
// "/usr/share/ostrelix"); empty when the program is not in a folder named bin.
std::string ShippedDataFolder(std::string_view executableFolder);

struct FoundSettingsFile {
  std::string path;
  SettingsPlace place = SettingsPlace::BesideExecutable;
};

// A settings file such as "QC.cfg": the first regular file of that name in
// the folders of SystemStationFolders().settings, or nothing.
std::optional<FoundSettingsFile> FindSettingsFile(std::string_view name);

// The same search in the folders given.
std::optional<FoundSettingsFile> FindSettingsFile(std::string_view name, const SettingsSearch& folders);

// What decides where a run keeps its files. SystemFolderInputs() reads it
// from this process; tests fill it in by hand.
struct FolderInputs {
  std::string executableFolder;              // empty when unknown
  bool executableFolderWritable = false;     // IsWritableFolder(executableFolder)
  bool executableFolderIsSystem = false;     // a program folder of the system, such as /usr/bin
  std::string home;                          // the home folder; empty when unknown
  std::optional<std::string> xdgConfigHome;  // the variables' values; nothing when unset
  std::optional<std::string> xdgStateHome;
  std::optional<std::string> xdgDataHome;
  std::string systemConfigFolder = kSystemConfigFolder;
};

FolderInputs SystemFolderInputs();

// Whether folder is one the system's packages install programs into
// (/usr/bin, /usr/local/bin, /bin, and the bin folder of this build's
// installation prefix). Files are never written there, even by root.
bool IsSystemProgramFolder(const std::string& folder);

// Where a run keeps its files; an empty folder means none is known.
struct StationFolders {
  SettingsSearch settings;
  // Whether written files go beside the executable (a portable copy in a
  // folder of its own) rather than into the user's XDG folders.
  bool besideExecutable = false;
  std::string logFolder;          // <executable folder>/Log, or <state folder>/Log
  std::string fallbackLogFolder;  // <state folder>/Log: when logFolder cannot be made
  std::string dataFolder;         // the executable folder, or the user's data folder
  // Where the golden models are looked for: the settings places, then the
  // shipped data folder.
  SettingsSearch models = {};

  bool operator==(const StationFolders&) const = default;
};

StationFolders ResolveStationFolders(const FolderInputs& inputs);

// ResolveStationFolders(SystemFolderInputs()).
StationFolders SystemStationFolders();

// Creates every missing folder along the path; whether it is then a folder
// this process may write into.
bool EnsureWritableFolder(const std::string& folder);
