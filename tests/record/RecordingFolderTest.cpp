#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "record/RecordingFolder.h"
#include "tests/support/TempFolder.h"

namespace {

using std::chrono::system_clock;

system_clock::time_point At(std::time_t seconds) {
  return system_clock::from_time_t(seconds);
}

TEST(RecordingFolder, NamesFilesByTimeCodeAndSerialSafely) {
  const std::time_t t = 1'797'329'264;  // 2026-12-15 10:07:44 UTC
  const struct {
    std::u16string rd;
    std::string serial;
    const char* name;
  } cases[] = {
      {u"V1k2", "", "2026-12-15T10-07-44Z_V1k2.hid"},
      {u"V1k2", "SN0042", "2026-12-15T10-07-44Z_V1k2_SN0042.hid"},
      {u"", "", "2026-12-15T10-07-44Z_unknown.hid"},
      {u"../x", "a/b c", "2026-12-15T10-07-44Z_---x_a-b-c.hid"},
      {std::u16string(u"\u00e9\0Z", 3), "..", "2026-12-15T10-07-44Z_--Z_--.hid"},
      {u"K4p8", std::string(40, '7'), "2026-12-15T10-07-44Z_K4p8_77777777777777777777777777777777.hid"},
  };
  for (const auto& c : cases) {
    const std::string name = MakeRecordingFileName({At(t), c.rd, c.serial});
    EXPECT_EQ(name, c.name);
    EXPECT_TRUE(IsRecordingFileName(name)) << name;
  }
  for (const char* other : {"notes.txt", "2026-12-15T10-07-44Z_V1k2.txt", "x026-12-15T10-07-44Z_V1k2.hid",
                            "2026-12-15 10-07-44Z_V1k2.hid", ".hid", "2026-12-15T10-07-44Z.hid"}) {
    EXPECT_FALSE(IsRecordingFileName(other)) << other;
  }
}

TEST(RecordingFolder, LimitsFromMegabytesStayWithinBounds) {
  const uint64_t MiB = RecordingLimits::kMiB;
  const struct {
    int64_t file, folder;
    uint64_t fileBytes, folderBytes;
  } cases[] = {
      {0, 0, 32 * MiB, 1024 * MiB},                                       // the defaults
      {-3, -1, 32 * MiB, 1024 * MiB},                                     // so are values below 1
      {8, 100, 8 * MiB, 100 * MiB},   {500, 2000, 64 * MiB, 2000 * MiB},  // a file never exceeds what the replay reads
      {16, 4, 16 * MiB, 16 * MiB},                                        // the folder holds at least one file
  };
  for (const auto& c : cases) {
    const RecordingLimits limits = RecordingLimits::FromMegabytes(c.file, c.folder);
    EXPECT_EQ(limits.maxFileBytes, c.fileBytes) << c.file;
    EXPECT_EQ(limits.maxFolderBytes, c.folderBytes) << c.folder;
  }
}

void Age(const std::string& path, std::time_t modified) {
  const struct timeval times[2] = {{modified, 0}, {modified, 0}};
  ASSERT_EQ(::utimes(path.c_str(), times), 0);
}

TEST(RecordingFolder, RemovesTheOldestRecordingsFirstAndNothingElse) {
  TempFolder temp;
  const std::string folder = temp / "data/ostrelix/recordings";
  RecordingLimits limits;
  limits.maxFileBytes = 1000;
  limits.maxFolderBytes = 3500;
  RecordingFolder recordings(folder, limits);

  // The first recording makes the folders.
  RecordingFault fault;
  auto sink = recordings.OpenRecording({At(1'000'000'000), u"A1b2", ""}, &fault);
  ASSERT_TRUE(sink) << fault.message;
  int code = 0;
  std::string why;
  ASSERT_TRUE(sink->Write(std::string(900, 'x').data(), 900, &code));
  ASSERT_TRUE(sink->Close(&why, &code)) << why;
  struct stat st {};
  ASSERT_EQ(::stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // Older and newer recordings, and files that are not recordings.
  const std::string oldest = folder + "/2001-01-01T00-00-00Z_old.hid";
  const std::string older = folder + "/2002-01-01T00-00-00Z_old.hid";
  const std::string newer = folder + "/2003-01-01T00-00-00Z_new.hid";
  WriteFile(oldest, std::string(900, 'o'));
  WriteFile(older, std::string(900, 'o'));
  WriteFile(newer, std::string(900, 'n'));
  WriteFile(folder + "/notes.txt", std::string(5000, 'n'));
  std::filesystem::create_symlink(oldest, folder + "/2000-01-01T00-00-00Z_link.hid");
  Age(oldest, 100);
  Age(older, 200);
  Age(newer, 400);
  Age(sink->path(), 300);
  EXPECT_EQ(recordings.RecordingBytes(), 3600u);

  // Room for one more file at its largest: 3500 - 1000 = 2500 may stay.
  auto next = recordings.OpenRecording({At(1'000'000'000), u"A1b2", ""}, &fault);
  ASSERT_TRUE(next) << fault.message;
  EXPECT_EQ(next->path(), folder + "/2001-09-09T01-46-40Z_A1b2-2.hid");  // the name was taken
  EXPECT_FALSE(std::filesystem::exists(oldest));
  EXPECT_FALSE(std::filesystem::exists(older));
  EXPECT_TRUE(std::filesystem::exists(sink->path()));
  EXPECT_TRUE(std::filesystem::exists(newer));
  EXPECT_TRUE(std::filesystem::exists(folder + "/notes.txt"));
  EXPECT_TRUE(std::filesystem::is_symlink(folder + "/2000-01-01T00-00-00Z_link.hid"));
  EXPECT_LE(recordings.RecordingBytes(), limits.maxFolderBytes - limits.maxFileBytes);
}

TEST(RecordingFolder, SaysWhyWhenTheFolderCannotBeUsed) {
  TempFolder temp;
  WriteFile(temp / "file", "x");
  RecordingFolder inFile(temp / "file/recordings", RecordingLimits{});
  RecordingFault fault;
  EXPECT_FALSE(inFile.OpenRecording({At(0), u"A1b2", ""}, &fault));
  EXPECT_EQ(fault.message, "cannot make the folder " + temp / "file/recordings" + ": Not a directory");
  EXPECT_EQ(fault.code, ENOTDIR);

  if (::geteuid() != 0) {  // root writes everywhere
    ASSERT_EQ(::mkdir((temp / "locked").c_str(), 0500), 0);
    RecordingFolder locked(temp / "locked", RecordingLimits{});
    EXPECT_FALSE(locked.OpenRecording({At(0), u"A1b2", ""}, &fault));
    EXPECT_EQ(fault.message, "cannot create " + temp / "locked/1970-01-01T00-00-00Z_A1b2.hid" + ": Permission denied");
  }
}

// Recordings hold serial numbers: files 0600 in folders 0700 whatever the
// umask, also in a folder of this account made open to others before; a
// name taken by a link or anything else is passed over, never written
// through.
TEST(RecordingFolder, RecordingsArePrivateAndNeverReplaceAnything) {
  const mode_t saved = ::umask(0);
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "folder made open before" : "new folder");
    TempFolder temp;
    const std::string folder = temp / "data/recordings";
    if (earlier) {
      std::filesystem::create_directories(folder);
      ::chmod(folder.c_str(), 0755);
    }
    WriteFile(temp / "victim", "keep");
    std::filesystem::create_directories(folder);
    std::filesystem::create_symlink(temp / "victim", folder + "/1970-01-01T00-00-00Z_A1b2.hid");
    RecordingFolder recordings(folder, RecordingLimits{});
    RecordingFault fault;
    auto sink = recordings.OpenRecording({At(0), u"A1b2", ""}, &fault);
    ASSERT_TRUE(sink) << fault.message;
    EXPECT_EQ(sink->path(), folder + "/1970-01-01T00-00-00Z_A1b2-2.hid");
    std::string why;
    int code = 0;
    ASSERT_TRUE(sink->Write("x\n", 2, &code));
    ASSERT_TRUE(sink->Close(&why, &code)) << why;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(sink->path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    EXPECT_EQ(ReadFile(temp / "victim"), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(folder + "/1970-01-01T00-00-00Z_A1b2.hid"));
  }
  ::umask(saved);
}

}  // namespace
