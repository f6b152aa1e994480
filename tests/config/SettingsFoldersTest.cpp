#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "config/SettingsFolders.h"
#include "tests/config/TempFolder.h"

namespace {

// Sets an environment variable (or removes it, for nullptr) and restores it.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : m_name(name) {
    if (const char* before = getenv(name)) {
      m_before = before;
    }
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedEnv() { m_before ? setenv(m_name, m_before->c_str(), 1) : unsetenv(m_name); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_before;
};

TEST(SettingsFolders, ModuleDirectoryIsTheFolderOfThisProgram) {
  const std::string folder = GetModuleDirectory();
  ASSERT_FALSE(folder.empty());
  EXPECT_EQ(folder.front(), '/');
  EXPECT_NE(folder.back(), '/');
  EXPECT_EQ(GetExecutablePath(), folder + "/config_tests");
  EXPECT_TRUE(std::filesystem::is_regular_file(folder + "/config_tests"));
}

TEST(SettingsFolders, ParentFolder) {
  EXPECT_EQ(ParentFolder("/opt/ostrelix/bin/ostrelix"), "/opt/ostrelix/bin");
  EXPECT_EQ(ParentFolder("/opt/ostrelix/Log/"), "/opt/ostrelix/Log");
  EXPECT_EQ(ParentFolder("/ostrelix"), "");
  EXPECT_EQ(ParentFolder("ostrelix"), "");
  EXPECT_EQ(ParentFolder(""), "");
}

TEST(SettingsFolders, UserFoldersFollowXdgVariablesThenHome) {
  const ScopedEnv home("HOME", "/home/qc");
  {
    const ScopedEnv config("XDG_CONFIG_HOME", "/srv/config/");
    const ScopedEnv state("XDG_STATE_HOME", "/srv/state");
    EXPECT_EQ(UserConfigFolder(), "/srv/config/ostrelix");
    EXPECT_EQ(UserStateFolder(), "/srv/state/ostrelix");
  }
  {
    // Relative values do not count.
    const ScopedEnv config("XDG_CONFIG_HOME", "config");
    const ScopedEnv state("XDG_STATE_HOME", "");
    EXPECT_EQ(UserConfigFolder(), "/home/qc/.config/ostrelix");
    EXPECT_EQ(UserStateFolder(), "/home/qc/.local/state/ostrelix");
  }
  {
    const ScopedEnv config("XDG_CONFIG_HOME", nullptr);
    const ScopedEnv state("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(UserConfigFolder(), "/home/qc/.config/ostrelix");
    EXPECT_EQ(UserStateFolder(), "/home/qc/.local/state/ostrelix");
  }
}

TEST(SettingsFolders, FindSettingsFilePrefersTheExecutableFolder) {
  enum Where { Nowhere, Beside, User, Both, BesideIsFolder };
  const struct {
    Where where;
    std::optional<SettingsPlace> expected;
  } cases[] = {
      {Nowhere, std::nullopt},
      {Beside, SettingsPlace::BesideExecutable},
      {User, SettingsPlace::UserConfig},
      {Both, SettingsPlace::BesideExecutable},
      {BesideIsFolder, SettingsPlace::UserConfig},  // a folder of that name does not count
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.where));
    TempFolder root;
    const std::string bin = root / "bin";
    const std::string user = root / "config/ostrelix";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(user);
    if (c.where == Beside || c.where == Both) {
      WriteFile(bin + "/QC.cfg", "{}");
    }
    if (c.where == User || c.where == Both || c.where == BesideIsFolder) {
      WriteFile(user + "/QC.cfg", "{}");
    }
    if (c.where == BesideIsFolder) {
      std::filesystem::create_directory(bin + "/QC.cfg");
    }
    const auto found = FindSettingsFile("QC.cfg", bin, user);
    ASSERT_EQ(found.has_value(), c.expected.has_value());
    if (found) {
      EXPECT_EQ(found->place, *c.expected);
      EXPECT_EQ(found->path, (*c.expected == SettingsPlace::BesideExecutable ? bin : user) + "/QC.cfg");
    }
  }
}

TEST(SettingsFolders, FindSettingsFileSkipsUnknownFolders) {
  TempFolder root;
  WriteFile(root / "QC.cfg", "{}");
  const auto found = FindSettingsFile("QC.cfg", "", root.path());
  ASSERT_TRUE(found);
  EXPECT_EQ(found->place, SettingsPlace::UserConfig);
  EXPECT_FALSE(FindSettingsFile("QC.cfg", "", ""));
}

}  // namespace
