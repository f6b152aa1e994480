#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "config/CheckedWriter.h"
#include "tests/config/TempFolder.h"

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
    ASSERT_TRUE(writer.Open(folder / "f.txt", O_WRONLY | O_CREAT | O_TRUNC));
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
  ASSERT_TRUE(null.Open("/dev/null", O_WRONLY));
  EXPECT_TRUE(null.Sync());
  CheckedWriter none("nothing", tell);
  EXPECT_FALSE(none.Write("x"));
  EXPECT_EQ(told, std::vector<std::string>{"cannot write nothing: Bad file descriptor; what follows is lost"});
  // Opening is not told: the caller says what could not be opened.
  CheckedWriter missing("missing", tell);
  EXPECT_FALSE(missing.Open(folder / "no/such/folder/f.txt", O_WRONLY | O_CREAT));
  EXPECT_EQ(told.size(), 1u);
}

}  // namespace

namespace {

TEST(CheckedWriter, KnowsBeforeWritingWhetherAFileCanBeWritten) {
  TempFolder folder;
  WriteFile(folder / "existing.png", "old");
  WriteFile(folder / "readonly.png", "old");
  chmod((folder / "readonly.png").c_str(), 0444);
  WriteFile(folder / "file", "x");
  std::filesystem::create_directory(folder / "locked");
  chmod((folder / "locked").c_str(), 0555);
  mkfifo((folder / "fifo").c_str(), 0644);
  const bool root = geteuid() == 0;  // root may write anything
  const struct {
    std::string path;
    std::string why;  // empty: writable
  } cases[] = {
      {folder / "new.png", ""},
      {folder / "existing.png", ""},
      {folder / "readonly.png", root ? "" : "Permission denied"},
      {folder.path(), "it is a folder"},
      {folder / "fifo", ""},
      {"/dev/null", ""},
      {folder / "missing/new.png", "its folder " + (folder / "missing") + ": No such file or directory"},
      {folder / "file/new.png", "Not a directory"},
      {folder / "locked/new.png", root ? "" : "its folder " + (folder / "locked") + ": Permission denied"},
      {"", "no file name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CheckedWriter::WhyNotWritable(c.path), c.why);
  }
  chmod((folder / "locked").c_str(), 0755);
}

}  // namespace
