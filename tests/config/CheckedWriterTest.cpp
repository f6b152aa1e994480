#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "config/CheckedWriter.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TargetKinds.h"
#include "tests/support/TempFolder.h"

namespace {

// A descriptor whose writes fail, and the reason the message must give.
struct Fault {
  const char* name;
  int (*open)(const TempFolder& folder);
  const char* reason;
};

int FullDisk(const TempFolder&) {
  return open("/dev/full", O_WRONLY | O_CLOEXEC);
}

int PipeWithoutReader(const TempFolder&) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) return -1;
  close(ends[0]);
  return ends[1];
}

int ReadOnlyFile(const TempFolder& folder) {
  WriteFile(folder / "ro.txt", "");
  return open((folder / "ro.txt").c_str(), O_RDONLY | O_CLOEXEC);
}

TEST(CheckedWriter, TellsTheFirstWriteFaultOnceAndKeepsTrying) {
  // A write to a pipe without reader must fail with EPIPE, not end the test.
  const auto previous = std::signal(SIGPIPE, SIG_IGN);
  const Fault faults[] = {{"full disk", FullDisk, "No space left on device"},
                          {"pipe without reader", PipeWithoutReader, "Broken pipe"},
                          {"read-only descriptor", ReadOnlyFile, "Bad file descriptor"}};
  for (const Fault& fault : faults) {
    SCOPED_TRACE(fault.name);
    TempFolder folder;
    std::vector<std::string> told;
    CheckedWriter writer("the trace t.jsonl", [&told](const std::string& m) { told.push_back(m); });
    writer.Adopt(fault.open(folder), true);
    ASSERT_TRUE(writer.isOpen());
    EXPECT_TRUE(writer.Write(""));  // nothing to write cannot fail
    EXPECT_FALSE(writer.failed());
    EXPECT_FALSE(writer.Write("line 1\n"));
    EXPECT_FALSE(writer.Write("line 2\n"));
    EXPECT_TRUE(writer.failed());
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "cannot write the trace t.jsonl: " + std::string(fault.reason) + "; what follows is lost");
  }
  std::signal(SIGPIPE, previous);
}

TEST(CheckedWriter, WritesEveryByteAndSyncsWhatCanBeSynced) {
  TempFolder folder;
  std::vector<std::string> told;
  const auto tell = [&told](const std::string& m) { told.push_back(m); };
  {
    CheckedWriter writer("a file", tell);
    std::string why;
    ASSERT_TRUE(writer.Open(folder / "f.txt", TargetFile::Mode::Truncate, TargetFile::Access::Shared, &why)) << why;
    const std::string big(1 << 20, 'x');
    EXPECT_TRUE(writer.Write(big));
    EXPECT_TRUE(writer.Write("end"));
    EXPECT_TRUE(writer.Sync());
    EXPECT_TRUE(writer.Close());
    EXPECT_FALSE(writer.isOpen());
  }
  EXPECT_EQ(ReadFile(folder / "f.txt").size(), (1u << 20) + 3);
  // A device that cannot be synced (/dev/null) is not a fault; a writer
  // without a file is.
  CheckedWriter null("null", tell);
  null.Adopt(open("/dev/null", O_WRONLY | O_CLOEXEC), true);
  EXPECT_TRUE(null.Sync());
  CheckedWriter none("nothing", tell);
  EXPECT_FALSE(none.Write("x"));
  EXPECT_EQ(told, std::vector<std::string>{"cannot write nothing: Bad file descriptor; what follows is lost"});
  // Opening is not told: the caller says what could not be opened, and why.
  CheckedWriter missing("missing", tell);
  std::string why;
  EXPECT_FALSE(
      missing.Open(folder / "no/such/folder/f.txt", TargetFile::Mode::Truncate, TargetFile::Access::Shared, &why));
  EXPECT_EQ(why, "its folder " + (folder / "no/such/folder") + ": No such file or directory");
  EXPECT_EQ(told.size(), 1u);
}

// A file opened to be replaced takes its name only when it was written
// whole: a write fault or a writer dropped before Close leaves what was
// there, and the fault says that nothing was written.
TEST(CheckedWriter, AReplacementThatFailsLeavesTheOldFile) {
  for (const bool fault : {false, true}) {
    for (const bool closed : {false, true}) {
      SCOPED_TRACE(std::string(fault ? "fault" : "no fault") + (closed ? ", closed" : ", dropped"));
      TempFolder folder;
      WriteFile(folder / "shot.png", "old");
      std::vector<std::string> told;
      {
        CheckedWriter writer("the screenshot shot.png", [&told](const std::string& m) { told.push_back(m); });
        std::string why;
        ASSERT_TRUE(writer.Open(folder / "shot.png", TargetFile::Mode::Replace, TargetFile::Access::Shared, &why))
            << why;
        {
          const FileSizeLimit full(fault ? 4 : RLIM_INFINITY);
          writer.Write("new bytes");
        }
        if (closed) {
          EXPECT_EQ(writer.Close(), !fault);
        }
      }
      EXPECT_EQ(ReadFile(folder / "shot.png"), closed && !fault ? "new bytes" : "old");
      EXPECT_EQ(EntriesIn(folder.path()), std::vector<std::string>{"shot.png"});
      if (fault) {
        EXPECT_EQ(told,
                  std::vector<std::string>{"cannot write the screenshot shot.png: File too large; it was not written"});
      } else {
        EXPECT_TRUE(told.empty());
      }
    }
  }
}

}  // namespace
