// The rule for every file the program writes, on real files, links, devices,
// FIFOs, sockets and folders.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "config/TargetFile.h"
#include "tests/support/TargetKinds.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using Mode = TargetFile::Mode;
using Access = TargetFile::Access;

const char* ModeName(Mode mode) {
  switch (mode) {
    case Mode::Replace:
      return "Replace";
    case Mode::Truncate:
      return "Truncate";
    case Mode::Append:
      return "Append";
    case Mode::CreateNew:
      return "CreateNew";
  }
  return "?";
}

// Every kind of target in every mode: a regular file (or a new name) is
// written as the mode says; anything else is refused with its reason, the
// same one the check before a run gives, and is found as it was, with no
// temporary left beside it.
TEST(TargetFile, WritesOnlyRegularFilesInEveryMode) {
  for (const TargetKind kind : kEveryTargetKind) {
    for (const Mode mode : {Mode::Replace, Mode::Truncate, Mode::Append, Mode::CreateNew}) {
      SCOPED_TRACE(std::string(TargetKindName(kind)) + " " + ModeName(mode));
      TempFolder folder;
      const TargetSetup target = MakeTarget(folder.path(), kind);
      if (!target.made) {
        // Not possible here (mknod without the right to): said, not faked.
        std::printf("[ SKIPPED  ] %s: %s\n", TargetKindName(kind), target.why.c_str());
        continue;
      }
      std::string refusal;
      if (mode == Mode::CreateNew) {
        refusal = target.existed ? "it exists" : TargetRefusal(kind);
      } else if (!TargetIsWritable(kind, mode != Mode::Replace)) {
        refusal = TargetRefusal(kind);
      }
      if (mode != Mode::CreateNew) {
        EXPECT_EQ(TargetFile::WhyNot(target.path, mode), refusal);
      }
      TargetFile file;
      std::string why;
      const bool opened = file.Open(target.path, mode, Access::Shared, &why);
      if (!refusal.empty()) {
        EXPECT_FALSE(opened);
        EXPECT_EQ(why, refusal);
        EXPECT_FALSE(file.isOpen());
      } else {
        ASSERT_TRUE(opened) << why;
        ASSERT_EQ(write(file.fd(), "new", 3), 3);
        ASSERT_TRUE(file.Commit(false, &why)) << why;
        const std::string before = target.existed ? kOldContent : "";
        EXPECT_EQ(ReadWholeFile(target.path), mode == Mode::Append ? before + "new" : "new");
      }
      ExpectUntouchedUnlessWritten(target, refusal.empty());
      EXPECT_EQ(EntriesIn(folder.path()), ExpectedEntries(target, refusal.empty()));
    }
  }
}

// A replacement takes the target's name only when committed: until then, and
// after an abandon or a failure, the target holds what it held; the
// temporary beside it has a short name of its own.
TEST(TargetFile, ReplaceKeepsTheTargetUntilCommitted) {
  TempFolder folder;
  const std::string target = folder / std::string(250, 'n');  // 250 + 16 would not fit in a name
  WriteFile(target, "old");
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit);
    {
      TargetFile file;
      std::string why;
      ASSERT_TRUE(file.Open(target, Mode::Replace, Access::Private, &why)) << why;
      ASSERT_EQ(write(file.fd(), "new", 3), 3);
      const std::vector<std::string> during = EntriesIn(folder.path());
      ASSERT_EQ(during.size(), 2u);
      EXPECT_EQ(during[0].size(), 16u);
      EXPECT_TRUE(during[0].starts_with(".ostrelix-")) << during[0];
      EXPECT_EQ(ReadFile(target), "old");
      if (commit) {
        ASSERT_TRUE(file.Commit(true, &why)) << why;
      }
      // Not committed: abandoned as the object goes.
    }
    EXPECT_EQ(ReadFile(target), commit ? "new" : "old");
    EXPECT_EQ(EntriesIn(folder.path()), std::vector<std::string>{std::string(250, 'n')});
  }
}

// What is put at the target between Open and Commit is not replaced either.
TEST(TargetFile, ReplaceLooksAtTheTargetAgainBeforeRenaming) {
  TempFolder folder;
  WriteFile(folder / "elsewhere", "keep");
  const std::string target = folder / "out.png";
  TargetFile file;
  std::string why;
  ASSERT_TRUE(file.Open(target, Mode::Replace, Access::Shared, &why)) << why;
  fs::create_symlink(folder / "elsewhere", target);
  EXPECT_FALSE(file.Commit(false, &why));
  EXPECT_EQ(why, "it is a symbolic link");
  EXPECT_TRUE(fs::is_symlink(target));
  EXPECT_EQ(ReadFile(folder / "elsewhere"), "keep");
  EXPECT_EQ(EntriesIn(folder.path()), (std::vector<std::string>{"elsewhere", "out.png"}));
}

// An abandoned new file is removed only while its name still leads to it.
TEST(TargetFile, AbandonRemovesOnlyWhatItMade) {
  TempFolder folder;
  const std::string name = folder / "rec.hid";
  {
    TargetFile file;
    std::string why;
    ASSERT_TRUE(file.Open(name, Mode::CreateNew, Access::Private, &why)) << why;
    file.Abandon();
    EXPECT_FALSE(fs::exists(name));
  }
  {
    TargetFile file;
    std::string why;
    ASSERT_TRUE(file.Open(name, Mode::CreateNew, Access::Private, &why)) << why;
    fs::rename(name, folder / "moved.hid");
    WriteFile(name, "someone else's");
    file.Abandon();
    EXPECT_EQ(ReadFile(name), "someone else's");
    EXPECT_TRUE(fs::exists(folder / "moved.hid"));
  }
  // Written in place: an abandon never removes what was there.
  WriteFile(folder / "log.txt", "old");
  {
    TargetFile file;
    std::string why;
    ASSERT_TRUE(file.Open(folder / "log.txt", Mode::Append, Access::Private, &why)) << why;
    file.Abandon();
  }
  EXPECT_EQ(ReadFile(folder / "log.txt"), "old");
}

// Private files are 0600 and shared ones 0644 less the umask, whatever the
// umask; a private file of this account written in place is set to 0600.
TEST(TargetFile, PermissionsWhateverTheUmask) {
  const mode_t saved = umask(022);
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{077}, mode_t{0277}}) {
    umask(mask);
    EXPECT_EQ(TargetFile::CurrentUmask(), mask);
    for (const Mode mode : {Mode::Replace, Mode::Truncate, Mode::Append, Mode::CreateNew}) {
      for (const Access access : {Access::Private, Access::Shared}) {
        SCOPED_TRACE(std::to_string(mask) + " " + ModeName(mode) +
                     (access == Access::Private ? " private" : " shared"));
        TempFolder folder;
        const std::string path = folder / "f";
        TargetFile file;
        std::string why;
        ASSERT_TRUE(file.Open(path, mode, access, &why)) << why;
        ASSERT_TRUE(file.Commit(false, &why)) << why;
        EXPECT_EQ(ModeOf(path), access == Access::Private ? 0600u : (0644u & ~mask));
      }
    }
    TempFolder folder;
    WriteFile(folder / "old.txt", "x");
    chmod((folder / "old.txt").c_str(), 0644);
    TargetFile file;
    std::string why;
    ASSERT_TRUE(file.Open(folder / "old.txt", Mode::Append, Access::Private, &why)) << why;
    EXPECT_EQ(ModeOf(folder / "old.txt"), 0600u);
  }
  umask(saved);
}

// Folders for private files: made 0700 whatever the umask; an existing one of
// this account set to 0700; another account's left as it is.
TEST(TargetFile, PrivateFolders) {
  const mode_t saved = umask(0);
  TempFolder root;
  std::string why;
  ASSERT_TRUE(TargetFile::MakePrivateFolder(root / "a/b/c", &why)) << why;
  for (const char* made : {"a", "a/b", "a/b/c"}) {
    EXPECT_EQ(ModeOf(root / made), 0700u) << made;
  }
  fs::create_directory(root / "open");
  chmod((root / "open").c_str(), 0755);
  ASSERT_TRUE(TargetFile::MakePrivateFolder(root / "open", &why)) << why;
  EXPECT_EQ(ModeOf(root / "open"), 0700u);
  if (geteuid() == 0) {
    // Only root can give a folder to another account here.
    fs::create_directory(root / "theirs");
    chmod((root / "theirs").c_str(), 0755);
    ASSERT_EQ(chown((root / "theirs").c_str(), 65534, 65534), 0);
    ASSERT_TRUE(TargetFile::MakePrivateFolder(root / "theirs", &why)) << why;
    EXPECT_EQ(ModeOf(root / "theirs"), 0755u);
  }
  WriteFile(root / "file", "x");
  EXPECT_FALSE(TargetFile::MakePrivateFolder(root / "file", &why));
  EXPECT_EQ(why, root / "file" + " is not a folder");
  EXPECT_FALSE(TargetFile::MakePrivateFolder(root / "file/sub", &why));
  EXPECT_EQ(why, "cannot make the folder " + (root / "file/sub") + ": Not a directory");
  umask(saved);
}

// The check before a run names a folder that is missing or cannot be written.
TEST(TargetFile, TellsAFolderThatCannotTakeTheFile) {
  TempFolder folder;
  WriteFile(folder / "file", "x");
  std::filesystem::create_directory(folder / "locked");
  chmod((folder / "locked").c_str(), 0555);
  WriteFile(folder / "readonly.png", "old");
  chmod((folder / "readonly.png").c_str(), 0444);
  const bool root = geteuid() == 0;  // root may write anything
  const struct {
    std::string path;
    std::string why;
  } cases[] = {
      {folder / "missing/new.png", "its folder " + (folder / "missing") + ": No such file or directory"},
      {folder / "file/new.png", "Not a directory"},
      {folder / "locked/new.png", root ? "" : "its folder " + (folder / "locked") + ": Permission denied"},
      {folder / "readonly.png", root ? "" : "Permission denied"},
      {"", "no file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(TargetFile::WhyNot(c.path, Mode::Replace), c.why);
    TargetFile file;
    std::string why;
    EXPECT_EQ(file.Open(c.path, Mode::Replace, Access::Shared, &why), c.why.empty());
    if (!c.why.empty()) {
      EXPECT_EQ(why, c.why);
    }
  }
  chmod((folder / "locked").c_str(), 0755);
}

}  // namespace
