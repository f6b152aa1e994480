#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <filesystem>
#include <fstream>

#include "platform/linux/ProcProcessTable.h"
#include "system/IProcessTable.h"

namespace fs = std::filesystem;

namespace {

// A folder laid out like /proc with the given processes.
class FakeProc {
 public:
  void Add(const std::string& pid, const std::string& comm, const std::string& exe, const std::string& cmdline) {
    const fs::path dir = fs::path(m_dir.path().toStdString()) / pid;
    fs::create_directories(dir);
    std::ofstream(dir / "comm") << comm << "\n";
    std::ofstream(dir / "cmdline", std::ios::binary) << cmdline;
    if (!exe.empty()) fs::create_symlink(exe, dir / "exe");
  }
  std::string root() const { return m_dir.path().toStdString(); }

 private:
  QTemporaryDir m_dir;
};

TEST(IsProcessRunning, FindsDriversByAnyOfTheirNamesIgnoringCase) {
  FakeProc proc;
  proc.Add("1", "init", "/sbin/init", std::string("/sbin/init\0", 11));
  // comm is cut to 15 characters; the exe link has the whole name.
  proc.Add("200", "zemta tablet.ex", "/opt/zemta/ZEMTA TABLET.EXE", "");
  // Started under an emulator: only argv[0] names the program, with backslashes.
  proc.Add("300", "wine64-preload", "/usr/bin/wine64-preloader",
           std::string("C:\\Program Files\\Korvan\\KorvanTablet.exe\0--tray\0", 48));
  fs::create_directories(proc.root() + "/self");  // not a process number
  fs::create_directories(proc.root() + "/4000");  // vanished: no files

  ProcProcessTable table(proc.root());
  EXPECT_TRUE(IsProcessRunning(table, "Zemta Tablet.exe"));
  EXPECT_TRUE(IsProcessRunning(table, "KorvanTablet.exe"));
  EXPECT_TRUE(IsProcessRunning(table, "INIT"));
  EXPECT_FALSE(IsProcessRunning(table, "Zemta Tablet"));
  EXPECT_FALSE(IsProcessRunning(table, "tablet.exe"));

  ProcProcessTable missing(proc.root() + "/nothing-here");
  EXPECT_FALSE(IsProcessRunning(missing, "init"));
}

TEST(IsProcessRunning, ReadsTheRealProcessTable) {
  ProcProcessTable table;
  EXPECT_TRUE(IsProcessRunning(table, fs::read_symlink("/proc/self/exe").filename().string()));
}

}  // namespace
