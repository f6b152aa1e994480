/*
 * Checks how the program works out its folders: that of its executable, those of the user taken
 * from HOME and the XDG variables, and from these the places for settings, logs and data. Tests
 * that depend on the user's environment set it through ScopedEnv, while ResolveStationFolders and
 * FindSettingsFile get their folders as values, so a table of cases can drive them. Lookups and
 * write checks work on real files in a TempFolder. An empty string stands for an unknown or
 * unavailable folder throughout.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "config/SettingsFolders.h"
#include "tests/support/TempFolder.h"

namespace {

// Sets an environment variable (or removes it, for nullptr) and restores it.
class ScopedEnv {
 public:
  // The old value is copied before the change, because the pointer from getenv may no longer be
  // valid after setenv. A variable that was not set leaves m_before empty, which differs from one
  // set to an empty string.
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* before = getenv(name)) {
      m_before = before;
    }
    // The 1 tells setenv to overwrite; with 0 a value already in the environment would stay and
    // the test would run on it.
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  // Objects in one scope go in reverse order, so even two for the same variable would end with the
  // first value back in place.
  ~ScopedEnv() { m_before ? setenv(m_name, m_before->c_str(), 1) : unsetenv(m_name); }
  // A copy would restore the variable a second time, possibly over a value set in between.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object; the tests pass string literals.
  const char* m_name;
  std::optional<std::string> m_before;
};

// The test binary must be named config_tests, or the path comparison and the file check below
// fail.
TEST(SettingsFolders, ModuleDirectoryIsTheFolderOfThisProgram) {
  const std::string folder = GetModuleDirectory();
  // Stops the test here when empty, since front() and back() on an empty string are undefined.
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.back(), '/');
  EXPECT_EQ(GetExecutablePath(), folder + "/config_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/config_tests"));
}

// The path is cut at its last slash and nothing is tidied first, so a trailing slash is all that
// "/opt/ostrelix/Log/" loses. A file directly under the root gives "", the same answer as a name
// with no folder at all.
TEST(SettingsFolders, ParentFolder) {
  EXPECT_EQ(ParentFolder("/opt/ostrelix/bin/ostrelix"), "/opt/ostrelix/bin");
  EXPECT_EQ(ParentFolder("/opt/ostrelix/Log/"), "/opt/ostrelix/Log");
  EXPECT_EQ(ParentFolder("/ostrelix"), "");
  EXPECT_EQ(ParentFolder("ostrelix"), "");
  EXPECT_EQ(ParentFolder(""), "");
}

TEST(SettingsFolders, UserFoldersFollowXdgVariablesThenHome) {
  // HOME holds for the whole test, while each block below sets the XDG variables and puts them
  // back before the next block begins.
  const ScopedEnv home("HOME", "/home/qc");
  {
    // The trailing slash must not double when the program's folder is appended, yet
    // SystemFolderInputs passes the value on as it was set.
    const ScopedEnv config("XDG_CONFIG_HOME", "/srv/config/");
    const ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    const ScopedEnv data("XDG_DATA_HOME", "/srv/data");
    EXPECT_EQ(UserConfigFolder(), "/srv/config/ostrelix");
    EXPECT_EQ(UserStateFolder(), "/srv/state/ostrelix");
    EXPECT_EQ(UserDataFolder(), "/srv/data/ostrelix");
    const FolderInputs inputs = SystemFolderInputs();
    EXPECT_EQ(inputs.home, "/home/qc");
    EXPECT_EQ(inputs.xdgConfigHome, "/srv/config/");
    EXPECT_EQ(inputs.xdgStateHome, "/srv/state");
    EXPECT_EQ(inputs.xdgDataHome, "/srv/data");
    EXPECT_EQ(inputs.systemConfigFolder, "/etc/ostrelix");
  }
  {
    // Relative values do not count.
    const ScopedEnv config("XDG_CONFIG_HOME", "config");
    // An empty value counts like an unset one and gives the default under HOME.
    const ScopedEnv state("XDG_STATE_HOME", "");
    const ScopedEnv data("XDG_DATA_HOME", "data");
    EXPECT_EQ(UserConfigFolder(), "/home/qc/.config/ostrelix");
    EXPECT_EQ(UserStateFolder(), "/home/qc/.local/state/ostrelix");
    EXPECT_EQ(UserDataFolder(), "/home/qc/.local/share/ostrelix");
  }
  {
    const ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    const ScopedEnv state("XDG_STATE_HOME", nullptr);
    const ScopedEnv data("XDG_DATA_HOME", nullptr);
    EXPECT_EQ(UserConfigFolder(), "/home/qc/.config/ostrelix");
    EXPECT_EQ(UserStateFolder(), "/home/qc/.local/state/ostrelix");
    EXPECT_EQ(UserDataFolder(), "/home/qc/.local/share/ostrelix");
    const FolderInputs inputs = SystemFolderInputs();
    // These check that the optional holds no value, not that it holds an empty string.
    EXPECT_FALSE(inputs.xdgConfigHome);
    EXPECT_FALSE(inputs.xdgStateHome);
    EXPECT_FALSE(inputs.xdgDataHome);
  }
}

// The test program's own folder, a build folder: writable and no system
// folder, so its files go beside it.
TEST(SettingsFolders, SystemInputsDescribeThisProgram) {
  const FolderInputs inputs = SystemFolderInputs();
  EXPECT_EQ(inputs.executableFolder, GetModuleDirectory());
  EXPECT_TRUE(inputs.executableFolderWritable);
  EXPECT_FALSE(inputs.executableFolderIsSystem);
  const StationFolders folders = SystemStationFolders();
  EXPECT_TRUE(folders.besideExecutable);
  EXPECT_EQ(folders.logFolder, GetModuleDirectory() + "/Log");
}

// The whole path has to match: "/usr" above a system folder and "/usr/bin/tools" below one are
// both refused.
TEST(SettingsFolders, SystemProgramFolders) {
  for (const char* folder : {"/usr/bin", "/usr/local/bin", "/bin"}) {
    EXPECT_TRUE(IsSystemProgramFolder(folder)) << folder;
  }
  for (const char* folder : {"/opt/ostrelix", "/home/qc/ostrelix", "/usr", "/usr/bin/tools", ""}) {
    EXPECT_FALSE(IsSystemProgramFolder(folder)) << folder;
  }
}

TEST(SettingsFolders, WritableFolders) {
  TempFolder root;
  WriteFile(root / "file", "x");
  // IsWritableFolder only answers for what exists: a missing folder is not made, and a regular
  // file is not a folder even when it can be written.
  EXPECT_TRUE(IsWritableFolder(root.path()));
  EXPECT_FALSE(IsWritableFolder(root / "missing"));
  EXPECT_FALSE(IsWritableFolder(root / "file"));
  EXPECT_FALSE(IsWritableFolder(""));

  // Made along the way; not below a file.
  EXPECT_TRUE(EnsureWritableFolder(root / "a/b/Log"));
  EXPECT_TRUE(std::filesystem::is_directory(root / "a/b/Log"));
  EXPECT_FALSE(EnsureWritableFolder(root / "file/Log"));
  EXPECT_FALSE(EnsureWritableFolder(""));

  // Permissions do not hold root back; only an ordinary account sees this.
  if (geteuid() != 0) {
    std::filesystem::create_directory(root / "read-only");
    std::filesystem::permissions(root / "read-only",
                                 std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    // With read and execute only, the folder can be entered and listed but takes no new entry, so
    // the Log folder below it cannot be made either.
    EXPECT_FALSE(IsWritableFolder(root / "read-only"));
    EXPECT_FALSE(EnsureWritableFolder(root / "read-only/Log"));
  }
}

// Where a run keeps its files, for the situations a station meets: a portable
// folder, an installed program, the XDG variables set, unset or unusable.
TEST(SettingsFolders, ResolveStationFolders) {
  const std::optional<std::string> unset;
  // The inputs are in the order executable folder, writable, system folder, home, then XDG config,
  // state and data. Files go beside the executable only if its folder is known, writable and no
  // system folder: "/usr/bin" with true, true fails on the last condition, and "" with true, false
  // on the first. When they do, the log folder under the user's state folder becomes the fallback;
  // otherwise it is the main log folder and the fallback is empty.
  const struct {
    const char* what = nullptr;
    FolderInputs inputs;
    StationFolders expected;
  } cases[] = {
      {"portable: a writable folder of its own",
       {"/opt/qc", true, false, "/home/qc", unset, unset, unset},
       {{"/opt/qc", "/home/qc/.config/ostrelix", "/etc/ostrelix"},
        true,
        "/opt/qc/Log",
        "/home/qc/.local/state/ostrelix/Log",
        "/opt/qc"}},
      {"installed: a folder it cannot write",
       {"/opt/qc/bin", false, false, "/home/qc", unset, unset, unset},
       {{"/opt/qc/bin", "/home/qc/.config/ostrelix", "/etc/ostrelix"},
        false,
        "/home/qc/.local/state/ostrelix/Log",
        "",
        "/home/qc/.local/share/ostrelix"}},
      {"installed, XDG variables set",
       {"/usr/bin", false, true, "/home/qc", "/x/config", "/x/state/", "/x/data"},
       {{"/usr/bin", "/x/config/ostrelix", "/etc/ostrelix"}, false, "/x/state/ostrelix/Log", "", "/x/data/ostrelix"}},
      {"installed, run by root: /usr/bin is writable and still not used",
       {"/usr/bin", true, true, "/root", unset, unset, unset},
       {{"/usr/bin", "/root/.config/ostrelix", "/etc/ostrelix"},
        false,
        "/root/.local/state/ostrelix/Log",
        "",
        "/root/.local/share/ostrelix"}},
      {"XDG variables that are not absolute paths are ignored",
       {"/usr/bin", false, true, "/home/qc", "", "state", "./data"},
       {{"/usr/bin", "/home/qc/.config/ostrelix", "/etc/ostrelix"},
        false,
        "/home/qc/.local/state/ostrelix/Log",
        "",
        "/home/qc/.local/share/ostrelix"}},
      {"portable, XDG state set: the fallback follows it",
       {"/opt/qc", true, false, "/home/qc", unset, "/x/state", unset},
       {{"/opt/qc", "/home/qc/.config/ostrelix", "/etc/ostrelix"},
        true,
        "/opt/qc/Log",
        "/x/state/ostrelix/Log",
        "/opt/qc"}},
      {"no home and no variables: no user folders",
       {"/usr/bin", false, true, "", unset, unset, unset},
       {{"/usr/bin", "", "/etc/ostrelix"}, false, "", "", ""}},
      {"executable folder unknown",
       {"", true, false, "/home/qc", unset, unset, unset},
       {{"", "/home/qc/.config/ostrelix", "/etc/ostrelix"},
        false,
        "/home/qc/.local/state/ostrelix/Log",
        "",
        "/home/qc/.local/share/ostrelix"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const StationFolders folders = ResolveStationFolders(c.inputs);
    // Fields are compared one by one so that a failure names the one that differs. The models
    // search is not compared here; the test of the shipped data covers it.
    EXPECT_EQ(folders.settings.executableFolder, c.expected.settings.executableFolder);
    EXPECT_EQ(folders.settings.userConfigFolder, c.expected.settings.userConfigFolder);
    EXPECT_EQ(folders.settings.systemConfigFolder, c.expected.settings.systemConfigFolder);
    EXPECT_EQ(folders.besideExecutable, c.expected.besideExecutable);
    EXPECT_EQ(folders.logFolder, c.expected.logFolder);
    EXPECT_EQ(folders.fallbackLogFolder, c.expected.fallbackLogFolder);
    EXPECT_EQ(folders.dataFolder, c.expected.dataFolder);
  }
}

TEST(SettingsFolders, FindSettingsFileSearchesExecutableUserThenStation) {
  // Each place is one bit, so a case can combine them: BesideIsFolder | Station is 12 and puts a
  // folder named QC.cfg beside the executable and a real file in the system folder.
  enum Where { Beside = 1, User = 2, Station = 4, BesideIsFolder = 8 };
  const struct {
    int where = 0;
    std::optional<SettingsPlace> expected;
  } cases[] = {
      {0, std::nullopt},
      {Beside, SettingsPlace::BesideExecutable},
      {User, SettingsPlace::UserConfig},
      {Station, SettingsPlace::System},
      {Beside | User | Station, SettingsPlace::BesideExecutable},
      {User | Station, SettingsPlace::UserConfig},
      {Beside | Station, SettingsPlace::BesideExecutable},
      {BesideIsFolder | Station, SettingsPlace::System},  // a folder of that name does not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.where);
    // A new folder for each case keeps files of earlier cases from being found.
    TempFolder root;
    const SettingsSearch search{root / "bin", root / "config/ostrelix", root / "etc/ostrelix"};
    // All three folders exist in every case, so the result depends on the file alone and not on a
    // missing folder.
    std::filesystem::create_directories(search.executableFolder);
    std::filesystem::create_directories(search.userConfigFolder);
    std::filesystem::create_directories(search.systemConfigFolder);
    if (c.where & Beside) WriteFile(search.executableFolder + "/QC.cfg", "{}");
    if (c.where & User) WriteFile(search.userConfigFolder + "/QC.cfg", "{}");
    if (c.where & Station) WriteFile(search.systemConfigFolder + "/QC.cfg", "{}");
    if (c.where & BesideIsFolder) std::filesystem::create_directory(search.executableFolder + "/QC.cfg");
    const auto found = FindSettingsFile("QC.cfg", search);
    // Once both agree on having a value, reading c.expected below is valid whenever something was
    // found.
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(found->place, *c.expected);
      const std::string& folder = *c.expected == SettingsPlace::BesideExecutable ? search.executableFolder
                                  : *c.expected == SettingsPlace::UserConfig     ? search.userConfigFolder
                                                                                 : search.systemConfigFolder;
      EXPECT_EQ(found->path, folder + "/QC.cfg");
    }
  }
}

// The golden models have a fourth place, the shipped data beside the
// program's bin folder, searched last and only where the search names it.
TEST(SettingsFolders, ShippedDataIsTheLastPlaceOfTheGoldenModels) {
  // The last part of the path must be exactly "bin" and is replaced by "share/ostrelix";
  // "/opt/qc/sbin" merely ends in those letters and gives nothing.
  EXPECT_EQ(ShippedDataFolder("/usr/bin"), "/usr/share/ostrelix");
  EXPECT_EQ(ShippedDataFolder("/opt/qc/bin"), "/opt/qc/share/ostrelix");
  EXPECT_EQ(ShippedDataFolder("/opt/qc"), "");
  EXPECT_EQ(ShippedDataFolder("/opt/qc/sbin"), "");
  EXPECT_EQ(ShippedDataFolder(""), "");

  FolderInputs inputs;
  inputs.executableFolder = "/usr/bin";
  inputs.executableFolderIsSystem = true;
  inputs.home = "/home/qc";
  const StationFolders folders = ResolveStationFolders(inputs);
  // The shipped folder is named only in the models search, so an ordinary settings lookup does not
  // reach it.
  EXPECT_EQ(folders.settings.shippedFolder, "");
  // The extra parentheses keep the macro from splitting the braced list at its commas.
  EXPECT_EQ(folders.models,
            (SettingsSearch{"/usr/bin", "/home/qc/.config/ostrelix", "/etc/ostrelix", "/usr/share/ostrelix"}));

  TempFolder root;
  const SettingsSearch search{root / "bin", root / "config", root / "etc", root / "share"};
  // Only the shipped folder holds the file at first, so the search has to pass the three earlier
  // places before it finds it.
  WriteFile(root / "share/QcModels.json", "{}");
  const auto shipped = FindSettingsFile("QcModels.json", search);
  ASSERT_TRUE(shipped);
  EXPECT_EQ(shipped->place, SettingsPlace::Shipped);
  EXPECT_STREQ(SettingsPlaceName(shipped->place), "shipped with the program");
  // With a second copy in the system folder, the shipped one must lose.
  WriteFile(root / "etc/QcModels.json", "{}");
  EXPECT_EQ(FindSettingsFile("QcModels.json", search)->place, SettingsPlace::System);
}

// An empty folder must be skipped, not joined to the name, which would turn "" into the path
// "/QC.cfg" at the root of the file system.
TEST(SettingsFolders, FindSettingsFileSkipsUnknownFolders) {
  TempFolder root;
  WriteFile(root / "QC.cfg", "{}");
  const auto found = FindSettingsFile("QC.cfg", {"", "", root.path()});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, SettingsPlace::System);
  EXPECT_FALSE(FindSettingsFile("QC.cfg", {"", "", ""}));
}

}  // namespace
