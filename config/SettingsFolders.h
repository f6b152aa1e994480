#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where the program's settings and logs live. Paths are file-system bytes
// (UTF-8 on the systems we run on); a folder is given without a trailing '/'.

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

// $XDG_CONFIG_HOME/ostrelix, or ~/.config/ostrelix; empty when neither the
// variable (which must be an absolute path) nor the home folder is known.
std::string UserConfigFolder();

// $XDG_STATE_HOME/ostrelix, or ~/.local/state/ostrelix; empty as above.
std::string UserStateFolder();

enum class SettingsPlace { BesideExecutable, UserConfig };

struct FoundSettingsFile {
  std::string path;
  SettingsPlace place = SettingsPlace::BesideExecutable;
};

// A settings file such as "QC.cfg": the one beside the executable if there is
// a regular file of that name, else the one in the user's config folder, else
// nothing.
std::optional<FoundSettingsFile> FindSettingsFile(std::string_view name);

// The same search in the folders given (an empty folder is skipped).
std::optional<FoundSettingsFile> FindSettingsFile(std::string_view name, const std::string& executableFolder,
                                                  const std::string& userConfigFolder);
