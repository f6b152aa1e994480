#include "config/SettingsFolders.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace {

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return home;
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_dir != nullptr && found->pw_dir[0] == '/') {
    return found->pw_dir;
  }
  return {};
}

// The XDG base folder named by `variable` (only an absolute path counts), else
// the fallback below the home folder; followed by "/ostrelix".
std::string XdgFolder(const char* variable, const char* belowHome) {
  const char* value = std::getenv(variable);
  std::string base;
  if (value != nullptr && value[0] == '/') {
    base = value;
  } else {
    const std::string home = HomeFolder();
    if (home.empty()) {
      return {};
    }
    base = home + belowHome;
  }
  while (base.size() > 1 && base.back() == '/') {
    base.pop_back();
  }
  return (base == "/" ? "" : base) + "/ostrelix";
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

std::string UserConfigFolder() {
  return XdgFolder("XDG_CONFIG_HOME", "/.config");
}

std::string UserStateFolder() {
  return XdgFolder("XDG_STATE_HOME", "/.local/state");
}

std::optional<FoundSettingsFile> FindSettingsFile(std::string_view name) {
  return FindSettingsFile(name, GetModuleDirectory(), UserConfigFolder());
}

std::optional<FoundSettingsFile> FindSettingsFile(std::string_view name, const std::string& executableFolder,
                                                  const std::string& userConfigFolder) {
  const std::pair<const std::string&, SettingsPlace> places[] = {{executableFolder, SettingsPlace::BesideExecutable},
                                                                 {userConfigFolder, SettingsPlace::UserConfig}};
  for (const auto& [folder, place] : places) {
    if (folder.empty()) {
      continue;
    }
    std::string path = folder + "/" + std::string(name);
    if (IsRegularFile(path)) {
      return FoundSettingsFile{std::move(path), place};
    }
  }
  return std::nullopt;
}
