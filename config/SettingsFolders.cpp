/*
 * Works out which folders this run reads settings from and writes its log and data to.
 * SystemFolderInputs gathers the facts from the environment, the account and the running program
 * file; ResolveStationFolders turns them into folders without touching the file system, and
 * FindSettingsFile then walks the resulting list. An unknown folder travels through all of this as
 * an empty string. No result is cached, so each call looks at the process and the disk again.
 */
#include "config/SettingsFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <utility>
#include <vector>

namespace {

// HOME counts only as an absolute path; when it is unset, empty or relative, the password database
// decides. An entry too big for the buffer makes getpwuid_r fail, which leaves the home folder
// unknown.
std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return home;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // getpwuid_r also returns 0 when the account has no entry, and then leaves found null, so both
  // have to be checked.
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

// A variable set to nothing gives an empty string rather than nullopt; XdgFolder takes the
// fallback for both.
std::optional<std::string> Variable(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

// The XDG base folder given by a variable's value (only an absolute path
// counts), else the fallback below the home folder; followed by "/ostrelix".
// Empty when neither is known.
std::string XdgFolder(const std::optional<std::string>& value, const std::string& home, const char* belowHome) {
  std::string base;
  if (value && !value->empty() && value->front() == '/') {
    base = *value;
  } else {
    if (home.empty() || home.front() != '/') {
      return {};
    }
    base = home + belowHome;
  }
  // Trailing slashes go, so "/srv/cfg//" gives "/srv/cfg/ostrelix". The loop keeps a lone "/",
  // which the return below turns into "" to give "/ostrelix" and not "//ostrelix".
  while (base.size() > 1 && base.back() == '/') {
    base.pop_back();
  }
  return (base == "/" ? "" : base) + "/ostrelix";
}

// An unknown folder stays empty; plain joining would turn it into a path directly below "/", such
// as "/Log".
std::string Joined(const std::string& folder, const char* name) {
  return folder.empty() ? std::string() : folder + "/" + name;
}

}  // namespace

bool IsRegularFile(const std::string& path) {
  struct stat status {};
  return stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

std::string GetExecutablePath() {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) {
      return {};
    }
    // readlink cuts a long path without reporting it and adds no terminating zero. Only a length
    // below the buffer size proves the path is whole; a full buffer is doubled and read again,
    // from 4096 bytes up to 1 MiB.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      return std::string(buffer.data(), static_cast<std::size_t>(length));
    }
    if (buffer.size() >= (1u << 20)) {
      return {};
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetModuleDirectory() {
  return ParentFolder(GetExecutablePath());
}

std::string ParentFolder(std::string_view path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash));
}

bool IsWritableFolder(const std::string& path) {
  struct stat status {};
  // Making a file in a folder takes both write and search permission, hence W_OK with X_OK.
  return !path.empty() && stat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
         access(path.c_str(), W_OK | X_OK) == 0;
}

bool EnsureWritableFolder(const std::string& folder) {
  if (folder.empty()) {
    return false;
  }
  std::error_code error;
  // The error is deliberately not looked at: passing it keeps create_directories from throwing,
  // and the check below gives the answer whether the folder was made, was there already or could
  // not be made.
  std::filesystem::create_directories(folder, error);
  return IsWritableFolder(folder);
}

std::string UserConfigFolder() {
  return XdgFolder(Variable("XDG_CONFIG_HOME"), HomeFolder(), "/.config");
}

std::string UserStateFolder() {
  return XdgFolder(Variable("XDG_STATE_HOME"), HomeFolder(), "/.local/state");
}

std::string UserDataFolder() {
  return XdgFolder(Variable("XDG_DATA_HOME"), HomeFolder(), "/.local/share");
}

const char* SettingsPlaceName(SettingsPlace place) {
  switch (place) {
    case SettingsPlace::BesideExecutable:
      return "beside the program";
    case SettingsPlace::UserConfig:
      return "in the user's config folder";
    case SettingsPlace::System:
      return "in the station's config folder";
    case SettingsPlace::Shipped:
      return "shipped with the program";
  }
  return "";
}

std::optional<FoundSettingsFile> FindSettingsFile(std::string_view name) {
  return FindSettingsFile(name, SystemStationFolders().settings);
}

std::optional<FoundSettingsFile> FindSettingsFile(std::string_view name, const SettingsSearch& folders) {
  // The order of this array is the order of precedence. The pairs refer to the strings in folders
  // without copying them, so they must not outlive the call.
  const std::pair<const std::string&, SettingsPlace> places[] = {
      {folders.executableFolder, SettingsPlace::BesideExecutable},
      {folders.userConfigFolder, SettingsPlace::UserConfig},
      {folders.systemConfigFolder, SettingsPlace::System},
      {folders.shippedFolder, SettingsPlace::Shipped}};
  for (const auto& [folder, place] : places) {
    if (folder.empty()) {
      continue;
    }
    std::string path = folder + "/" + std::string(name);
    // A missing file, or a folder of that name, lets the search go on. A regular file ends it even
    // if it cannot be read, since only its type is looked at.
    if (IsRegularFile(path)) {
      return FoundSettingsFile{std::move(path), place};
    }
  }
  return std::nullopt;
}

std::string ShippedDataFolder(std::string_view executableFolder) {
  constexpr std::string_view kBin = "/bin";
  // ends_with comes first because it is false for an empty view, on which front() must not be
  // called. The slash in kBin keeps "/usr/sbin" from matching.
  if (!executableFolder.ends_with(kBin) || executableFolder.front() != '/') {
    return {};
  }
  return std::string(executableFolder.substr(0, executableFolder.size() - kBin.size())) + "/share/ostrelix";
}

bool IsSystemProgramFolder(const std::string& folder) {
  for (const char* system : {"/usr/bin", "/usr/local/bin", "/bin", "/usr/sbin", "/sbin", OSTRELIX_INSTALL_BINDIR}) {
    // The whole text is compared, so a folder below one of these, or one written with a trailing
    // slash, does not match.
    if (folder == system) {
      return true;
    }
  }
  return false;
}

FolderInputs SystemFolderInputs() {
  FolderInputs inputs;
  // Set first, because the next two inputs are worked out from it. systemConfigFolder is left at
  // its default.
  inputs.executableFolder = GetModuleDirectory();
  inputs.executableFolderWritable = IsWritableFolder(inputs.executableFolder);
  inputs.executableFolderIsSystem = IsSystemProgramFolder(inputs.executableFolder);
  inputs.home = HomeFolder();
  inputs.xdgConfigHome = Variable("XDG_CONFIG_HOME");
  inputs.xdgStateHome = Variable("XDG_STATE_HOME");
  inputs.xdgDataHome = Variable("XDG_DATA_HOME");
  return inputs;
}

StationFolders ResolveStationFolders(const FolderInputs& inputs) {
  StationFolders folders;
  folders.settings = SettingsSearch{inputs.executableFolder, XdgFolder(inputs.xdgConfigHome, inputs.home, "/.config"),
                                    inputs.systemConfigFolder};
  // Copied before the shipped folder is added, so a search through settings never reaches the
  // shipped files.
  folders.models = folders.settings;
  folders.models.shippedFolder = ShippedDataFolder(inputs.executableFolder);
  const std::string stateLog = Joined(XdgFolder(inputs.xdgStateHome, inputs.home, "/.local/state"), "Log");
  folders.besideExecutable =
      !inputs.executableFolder.empty() && inputs.executableFolderWritable && !inputs.executableFolderIsSystem;
  // With a writable "/opt/qc" the log goes to "/opt/qc/Log" and data to "/opt/qc". For "/usr/bin"
  // and the home "/home/qc", with no XDG variables, the log goes to
  // "/home/qc/.local/state/ostrelix/Log"; the fallback stays empty there, as the state folder is
  // already the first choice.
  if (folders.besideExecutable) {
    folders.logFolder = inputs.executableFolder + "/Log";
    folders.fallbackLogFolder = stateLog;
    folders.dataFolder = inputs.executableFolder;
  } else {
    folders.logFolder = stateLog;
    folders.dataFolder = XdgFolder(inputs.xdgDataHome, inputs.home, "/.local/share");
  }
  return folders;
}

StationFolders SystemStationFolders() {
  return ResolveStationFolders(SystemFolderInputs());
}
