/*
 * Checks the program's log end to end: when it may open, which folder and file name it takes, what
 * a written line looks like, which old logs are deleted, and what happens when links, files or a
 * full disk get in the way. The log is static state shared by the whole process, so the fixture
 * first hands it an environment of paths and a clock under a temporary folder, then a test opens
 * it, writes, and reads the file back. Tests that loop over several setups give the log a new
 * environment in each round, because Open keeps a file that is already open. The purge and the
 * time stamp are also called directly, without an open log.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "config/CLogFile.h"
#include "tests/config/ScopedLocale.h"
#include "tests/support/FileSizeLimit.h"
#include "tests/support/TargetKinds.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;
using std::chrono::year;
using Time = std::chrono::system_clock::time_point;

// The sum is a time point in whole seconds, which converts to the system clock's finer unit
// without loss. That is why a case below can still add 999 milliseconds to it.
Time Utc(int y, unsigned month, unsigned day, int hour, int minute, int second) {
  return sys_days{year{y} / month / day} + std::chrono::hours(hour) + std::chrono::minutes(minute) +
         std::chrono::seconds(second);
}

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder) {
  // Directory iteration has no defined order, so the names are sorted to make comparison with a
  // literal list possible. Links and folders are listed as well as files.
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// Splits the file's text at "\r\n"; the text must end with one.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Each round moves start past the two bytes of the line end. "a\r\n\r\n" gives "a" and an empty
  // line and leaves start at 5, the size of the text.
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // This does not stop the test: a tail without a line end is reported here and left out of the
  // result. Empty text passes and gives no lines.
  EXPECT_EQ(start, text.size()) << "text after the last line end";
  return lines;
}

TEST(CLogFileTimeStamp, IsUtcPlusEightHours) {
  // The cases cross a year, a month and a leap day: 20:00 on 28 February plus eight hours is the
  // 29th in 2024 but 1 March in 2023. The case with 999 milliseconds shows that fractions are cut
  // off; rounding would give midnight of the next day.
  const struct {
    Time time;
    const char* expected = nullptr;
  } cases[] = {
      {Utc(2023, 12, 31, 23, 30, 0), "2024-01-01-07-30-00"},
      {Utc(2024, 1, 1, 16, 0, 5), "2024-01-02-00-00-05"},
      {Utc(2024, 3, 5, 18, 4, 9), "2024-03-06-02-04-09"},
      {Utc(2024, 2, 28, 20, 0, 0), "2024-02-29-04-00-00"},
      {Utc(2023, 2, 28, 20, 0, 0), "2023-03-01-04-00-00"},
      {Utc(2024, 6, 30, 15, 59, 59) + std::chrono::milliseconds(999), "2024-06-30-23-59-59"},
      {Utc(1970, 1, 1, 0, 0, 0), "1970-01-01-08-00-00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CLogFile::TimeStamp(c.time), c.expected);
  }
}

// The log with the program in a folder of its own and a clock set by hand.
class CLogFileTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(m_bin);
    // This moment is 2024-01-01-07-30-00 in the log's time, the stamp found in file names and
    // lines throughout the fixture's tests. The year differs from the UTC year, so a stamp without
    // the eight hours would show at once.
    SetTime(Utc(2023, 12, 31, 23, 30, 0));
    // Gives the log its program path, its fallback folder and its clock. Nothing is created at the
    // program path: its folder says where Log goes and its last part begins the log's name. The
    // clock captures this fixture, so the environment must not outlive it.
    CLogFile::ResetForTesting({m_bin + "/ostrelix", m_root / "state/Log", [this] { return Now(); }});
  }
  // Replaces the environment whose clock points into this fixture before the fixture is destroyed.
  // It also runs when an ASSERT has left a test early.
  void TearDown() override { CLogFile::ResetForTesting(CLogFile::SystemEnvironment()); }

  void SetTime(Time time) { m_now = time.time_since_epoch().count(); }
  Time Now() const { return Time(Time::duration(m_now.load())); }
  // The file is left empty because its presence is what turns logging on.
  void EnableLogging() const { WriteFile(m_bin + "/LogConfig.txt", ""); }
  std::string LogFolder() const { return m_bin + "/Log"; }

  // Must stay above m_bin: members are initialised in the order of declaration, and m_bin is built
  // from this path.
  TempFolder m_root;
  const std::string m_bin = m_root / "bin";
  // Holds clock ticks rather than a time point so that it can be atomic: in the test with two
  // threads, both may ask for the time while they write.
  std::atomic<Time::rep> m_now{0};
};

TEST_F(CLogFileTest, StaysOffWithoutLogConfig) {
  // Old logs that a start with logging on would purge.
  for (char c = 'a'; c <= 'y'; ++c) {
    // The letters a to y make 25 files, five more than a purge keeps, so a purge that ran by
    // mistake would change the count. The Log folder does not exist yet; WriteFile is relied on to
    // make it.
    WriteFile(LogFolder() + "/" + c + ".txt", "old");
  }
  EXPECT_FALSE(CLogFile::Write(u"before open"));
  EXPECT_FALSE(CLogFile::Open("", true, false));
  // A refused Open must leave the log closed, so a later Write reports false instead of opening a
  // file by itself.
  EXPECT_FALSE(CLogFile::Write(u"after a failed open"));
  EXPECT_EQ(NamesIn(LogFolder()).size(), 25u);
  EXPECT_EQ(NamesIn(m_bin), std::vector<std::string>{"Log"});
  EXPECT_FALSE(fs::exists(m_root / "state"));
}

TEST_F(CLogFileTest, WriteBeforeOpenCreatesNothing) {
  EnableLogging();
  // Logging is enabled here, so the missing Open is the one reason for the refusal. Neither the
  // Log folder nor a file may appear as a side effect.
  EXPECT_FALSE(CLogFile::Write(u"Connect_HID  path=/dev/hidraw0"));
  EXPECT_EQ(NamesIn(m_bin), std::vector<std::string>{"LogConfig.txt"});
}

TEST_F(CLogFileTest, LogConfigMustBeARegularFile) {
  enum Kind { Empty, WithText, Folder, LinkToFile, DanglingLink };
  const struct {
    Kind kind;
    bool enabled;
  } cases[] = {{Empty, true}, {WithText, true}, {Folder, false}, {LinkToFile, true}, {DanglingLink, false}};
  // Each round builds its own folder tree, since a LogConfig.txt or Log folder left by one kind
  // would decide the result of the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.kind));
    TempFolder root;
    const std::string bin = root / "bin";
    fs::create_directories(bin);
    const std::string config = bin + "/LogConfig.txt";
    switch (c.kind) {
      case Empty:
        WriteFile(config, "");
        break;
      case WithText:
        WriteFile(config, "off");
        break;  // never read
      case Folder:
        fs::create_directory(config);
        break;
      case LinkToFile:
        WriteFile(root / "real.txt", "");
        fs::create_symlink(root / "real.txt", config);
        break;
      case DanglingLink:
        fs::create_symlink(root / "missing.txt", config);
        break;
    }
    CLogFile::ResetForTesting({bin + "/ostrelix", root / "state/Log", [this] { return Now(); }});
    EXPECT_EQ(CLogFile::Open("", true, false), c.enabled);
    // With logging off not even the folder may be made, so its presence has to match the outcome
    // of Open.
    EXPECT_EQ(fs::exists(bin + "/Log"), c.enabled);
    EXPECT_EQ(CLogFile::Write(u"line"), c.enabled);
    // The temporary folder goes away at the end of this round, so the open log and the paths into
    // that folder are dropped first.
    CLogFile::ResetForTesting({});
  }
}

TEST_F(CLogFileTest, WritesTimeStampedLinesToAFileNamedAfterTheProgramAndItsStart) {
  EnableLogging();
  const std::string file = LogFolder() + "/ostrelix2024-01-01-07-30-00.txt";
  // An earlier run started within the same second: its lines stay, the new
  // ones follow.
  WriteFile(file, "2024-01-01-07-30-00:left from an earlier run in the same second\r\n");
  // The file's name is fixed here, at 07:30:00. The clock moves on below, and the lines get the
  // time of their own Write while the name stays.
  ASSERT_TRUE(CLogFile::Open("", true, false));
  EXPECT_EQ(NamesIn(LogFolder()), std::vector<std::string>{"ostrelix2024-01-01-07-30-00.txt"});

  SetTime(Utc(2024, 1, 1, 16, 0, 5));
  EXPECT_TRUE(CLogFile::Write(u"Connect_HID  path=/dev/hidraw3"));
  SetTime(Utc(2024, 1, 1, 16, 0, 6));
  EXPECT_TRUE(CLogFile::Write(u"2 DoReadData failed. Err=5"));
  // Empty text is still a line: the stamp, a colon and the line end are written.
  EXPECT_TRUE(CLogFile::Write(u""));
  EXPECT_EQ(ReadFile(file),
            "2024-01-01-07-30-00:left from an earlier run in the same second\r\n"
            "2024-01-02-00-00-05:Connect_HID  path=/dev/hidraw3\r\n"
            "2024-01-02-00-00-06:2 DoReadData failed. Err=5\r\n"
            "2024-01-02-00-00-06:\r\n");

  // A second open keeps the file that is open.
  SetTime(Utc(2024, 1, 2, 0, 0, 0));
  // The clock now stands at another second, so a second Open that started afresh would make a file
  // with a new name. The count of one below rules that out.
  EXPECT_TRUE(CLogFile::Open("", true, false));
  EXPECT_TRUE(CLogFile::Write(u"more"));
  EXPECT_EQ(NamesIn(LogFolder()).size(), 1u);
  EXPECT_EQ(LinesOf(ReadFile(file)).back(), "2024-01-02-08-00-00:more");
}

TEST_F(CLogFileTest, LinesAreInTheLocaleCharacterSet) {
  EnableLogging();
  ASSERT_TRUE(CLogFile::Open("", true, false));
  const std::u16string path = u"Connect_HID  path=/dev/\u00E9\u6267";
  {
    // The locale is changed after Open, so these lines also show that conversion happens at each
    // Write. In the "C" locale both non-ASCII characters become one question mark each, and the
    // write still succeeds.
    const ScopedLocale ascii("C");
    EXPECT_TRUE(CLogFile::Write(path));
  }
  {
    // In UTF-8 the same two characters take two and three bytes. The text with the zero character
    // is built with its length, 10, because a constructor given just the pointer would itself stop
    // at the zero.
    const ScopedLocale utf8("C.UTF-8");
    EXPECT_TRUE(CLogFile::Write(path));
    // The text ends at a zero character; the line still ends.
    EXPECT_TRUE(CLogFile::Write(std::u16string(u"Err=5\0junk", 10)));
  }
  EXPECT_EQ(LinesOf(ReadFile(LogFolder() + "/ostrelix2024-01-01-07-30-00.txt")),
            (std::vector<std::string>{"2024-01-01-07-30-00:Connect_HID  path=/dev/??",
                                      "2024-01-01-07-30-00:Connect_HID  path=/dev/\xC3\xA9\xE6\x89\xA7",
                                      "2024-01-01-07-30-00:Err=5"}));
}

TEST_F(CLogFileTest, StartKeepsTheTwentyNewestLogsAndLeavesOtherEntriesAlone) {
  EnableLogging();
  const std::string log = LogFolder();
  for (char c = 'a'; c <= 'y'; ++c) {
    WriteFile(log + "/" + c + ".txt", "old");
  }
  // Entries that are not logs, named so that they would sort among the first
  // five if they counted.
  WriteFile(m_root / "outside/precious.txt", "keep");
  // The link's name ends in .txt and so looks like an old log. A purge must neither remove it nor
  // reach through it to the file outside.
  fs::create_symlink(m_root / "outside/precious.txt", log + "/aa.txt");
  fs::create_directory_symlink(m_root / "outside", log + "/ab.txt");
  WriteFile(log + "/ac.txt/inner.txt", "keep");
  WriteFile(log + "/a.log", "keep");

  ASSERT_TRUE(CLogFile::Open("", true, false));

  std::vector<std::string> expected = {"a.log", "aa.txt", "ab.txt", "ac.txt", "ostrelix2024-01-01-07-30-00.txt"};
  // Of the 25 old logs, a to e sort first and go, which leaves 20. The new log is not counted in
  // that: were it among the candidates, f would go as well. A start can therefore leave 21 logs in
  // the folder.
  for (char c = 'f'; c <= 'y'; ++c) {
    expected.push_back(std::string(1, c) + ".txt");
  }
  // The new log's name belongs between o.txt and p.txt, so the list must be sorted again to match
  // NamesIn.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(NamesIn(log), expected);
  EXPECT_EQ(ReadFile(m_root / "outside/precious.txt"), "keep");
  EXPECT_EQ(ReadFile(log + "/ac.txt/inner.txt"), "keep");
  EXPECT_TRUE(fs::is_symlink(log + "/aa.txt"));
}

TEST(CLogFilePurge, KeepsTheTwentyThatSortLast) {
  // The last case has 23 logs: twenty named log00 to log19, plus .txt, Y.Txt and Z.TXT. A dot
  // sorts before capitals and capitals before small letters, so those three go, while the three
  // names that are not logs stay without using up a place.
  const struct {
    std::vector<std::string> files;
    std::vector<std::string> deleted;
  } cases[] = {
      {{}, {}},
      {{"x.txt"}, {}},
      // 20: nothing to delete.
      {{"00.txt", "01.txt", "02.txt", "03.txt", "04.txt", "05.txt", "06.txt", "07.txt", "08.txt", "09.txt",
        "10.txt", "11.txt", "12.txt", "13.txt", "14.txt", "15.txt", "16.txt", "17.txt", "18.txt", "19.txt"},
       {}},
      // 21, in an order that is not the listing's: the smallest name goes.
      {{"19.txt", "10.txt", "11.txt", "12.txt", "13.txt", "14.txt", "15.txt", "16.txt", "17.txt", "18.txt", "03.txt",
        "01.txt", "02.txt", "00.txt", "04.txt", "05.txt", "06.txt", "07.txt", "08.txt", "09.txt", "20.txt"},
       {"00.txt"}},
      // Any letter case of .txt counts; byte order puts capitals first. Names
      // that only contain "txt" do not count.
      {{"log00.txt", "log01.txt", "log02.txt", "log03.txt", "log04.txt", "log05.txt", "log06.txt",
        "log07.txt", "log08.txt", "log09.txt", "log10.txt", "log11.txt", "log12.txt", "log13.txt",
        "log14.txt", "log15.txt", "log16.txt", "log17.txt", "log18.txt", "log19.txt", "Z.TXT",
        "Y.Txt",     "txt",       "a.txt.bak", "a.txtx",    ".txt"},
       {".txt", "Y.Txt", "Z.TXT"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.files.size());
    TempFolder folder;
    for (const std::string& name : c.files) {
      WriteFile(folder / name, name);
    }
    // Called without Open or an environment: the purge depends on the folder's contents alone.
    CLogFile::PurgeOldLogs(folder.path());
    std::vector<std::string> expected;
    for (const std::string& name : c.files) {
      // What should remain is worked out as the files minus the deleted ones, so a case has to
      // list just the names that go.
      if (std::find(c.deleted.begin(), c.deleted.end(), name) == c.deleted.end()) {
        expected.push_back(name);
      }
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(NamesIn(folder.path()), expected);
  }
}

TEST(CLogFilePurge, IgnoresWhatIsNotAFolder) {
  TempFolder folder;
  WriteFile(folder / "file.txt", "x");
  // With 25 logs behind the link, following it would delete five. Starting at 10 keeps the numbers
  // at two digits, so that byte order is also number order.
  for (int i = 0; i < 25; ++i) {
    WriteFile(folder / ("real/" + std::to_string(10 + i) + ".txt"), "old");
  }
  fs::create_directory_symlink(folder / "real", folder / "link");
  CLogFile::PurgeOldLogs(folder / "file.txt");
  CLogFile::PurgeOldLogs(folder / "missing");
  CLogFile::PurgeOldLogs("");
  CLogFile::PurgeOldLogs(folder / "link");  // a link to a folder is not followed
  // Also shows that purging a missing folder does not create it.
  EXPECT_EQ(NamesIn(folder.path()), (std::vector<std::string>{"file.txt", "link", "real"}));
  EXPECT_EQ(NamesIn(folder / "real").size(), 25u);
}

// Log beside the program must be a real folder: otherwise the log goes to
// the state folder, and nothing outside it is purged.
TEST_F(CLogFileTest, LogBesideTheProgramMustBeARealFolder) {
  enum Kind { LinkToFolder, DanglingLink, File, LinkToFile };
  for (const Kind kind : {LinkToFolder, DanglingLink, File, LinkToFile}) {
    SCOPED_TRACE(static_cast<int>(kind));
    TempFolder root;
    const std::string bin = root / "bin";
    fs::create_directories(bin);
    WriteFile(bin + "/LogConfig.txt", "");
    // Thirty names that would all count as logs, ten above the limit, so a purge that followed the
    // link would lower the count checked below.
    for (int i = 0; i < 30; ++i) {
      WriteFile(root / ("elsewhere/" + std::to_string(10 + i) + ".txt"), "not a log");
    }
    switch (kind) {
      case LinkToFolder:
        fs::create_directory_symlink(root / "elsewhere", bin + "/Log");
        break;
      case DanglingLink:
        // Making a folder through this link would create its target, which is why the test later
        // checks that "missing" still does not exist.
        fs::create_directory_symlink(root / "missing", bin + "/Log");
        break;
      case File:
        WriteFile(bin + "/Log", "a file");
        break;
      case LinkToFile:
        fs::create_symlink(root / "elsewhere/10.txt", bin + "/Log");
        break;
    }
    CLogFile::ResetForTesting({bin + "/ostrelix", root / "state/Log", [this] { return Now(); }});
    // An unusable Log folder is not a failure: Open still succeeds, with the file in the state
    // folder.
    ASSERT_TRUE(CLogFile::Open("", true, false));
    EXPECT_TRUE(CLogFile::Write(u"here"));
    EXPECT_EQ(ReadFile(root / "state/Log/ostrelix2024-01-01-07-30-00.txt"), "2024-01-01-07-30-00:here\r\n");
    EXPECT_EQ(NamesIn(root / "elsewhere").size(), 30u);
    EXPECT_FALSE(fs::exists(root / "missing"));
    CLogFile::ResetForTesting({});
  }
}

// A failed write loses the line, says so once on standard error, and the log
// stays open for the next line.
TEST_F(CLogFileTest, AFullDiskIsToldOnce) {
  // The last argument forces the log open, so no LogConfig.txt is needed here.
  ASSERT_TRUE(CLogFile::Open(m_root / "logs/run.txt", false, true));
  StderrPipe stderrPipe;
  {
    // A size limit of zero makes every write to the file fail, which stands in for a full disk.
    // The limit ends with this block, before the next line is written.
    const FileSizeLimit full(0);
    // Write returns true although the line is lost: the result tells that the log is open, not
    // that the text reached the disk.
    EXPECT_TRUE(CLogFile::Write(u"lost 1"));
    EXPECT_TRUE(CLogFile::Write(u"lost 2"));
  }
  EXPECT_TRUE(CLogFile::Write(u"kept"));
  const std::string told = stderrPipe.Take();
  // Two lines were lost but the message must appear once, and it gives the path and the system's
  // reason.
  EXPECT_EQ(told,
            "ostrelix: cannot write the log " + (m_root / "logs/run.txt") + ": File too large; what follows is lost\n");
  EXPECT_EQ(ReadFile(m_root / "logs/run.txt"), "2024-01-01-07-30-00:kept\r\n");
}

// Logs name the station's units and accounts: files 0600 in a Log folder
// 0700, whatever the umask, also where an earlier start made them open to
// others; a link, device or FIFO at the log's name is never written through.
TEST_F(CLogFileTest, LogsArePrivateWhateverTheUmask) {
  // With a umask of zero nothing is masked out, so the modes checked below must come from the
  // log's own code. The umask belongs to the whole process and is put back after the loop.
  const mode_t saved = umask(0);
  EnableLogging();
  const std::string file = LogFolder() + "/ostrelix2024-01-01-07-30-00.txt";
  for (const bool earlier : {false, true}) {
    SCOPED_TRACE(earlier ? "made open by an earlier start" : "new");
    if (earlier) {
      fs::create_directories(LogFolder());
      chmod(LogFolder().c_str(), 0755);
      WriteFile(file, "earlier\r\n");
      chmod(file.c_str(), 0644);
    }
    ASSERT_TRUE(CLogFile::Open("", true, false));
    EXPECT_TRUE(CLogFile::Write(u"line"));
    // In the second round the folder starts at 0755 and the file at 0644, so Open must tighten
    // what exists and not merely create it correctly. The earlier text must survive this.
    EXPECT_EQ(ModeOf(LogFolder()), 0700u);
    EXPECT_EQ(ModeOf(file), 0600u);
    EXPECT_EQ(ReadFile(file), std::string(earlier ? "earlier\r\n" : "") + "2024-01-01-07-30-00:line\r\n");
    // Forgets the open file before its folder is removed. Otherwise the next Open would keep that
    // file and never meet the modes set up for the second round.
    CLogFile::ResetForTesting({m_bin + "/ostrelix", m_root / "state/Log", [this] { return Now(); }});
    fs::remove_all(LogFolder());
  }
  umask(saved);
  // What is not a regular file at the log's name is left alone: no log.
  for (const TargetKind kind : {TargetKind::LinkToFile, TargetKind::Fifo, TargetKind::Device}) {
    SCOPED_TRACE(TargetKindName(kind));
    fs::create_directories(LogFolder());
    const TargetSetup target = MakeTarget(LogFolder(), kind, "ostrelix2024-01-01-07-30-00.txt");
    if (!target.made) continue;  // no device nodes here
    // Unlike an unusable Log folder, an unusable file name does not send the log to the state
    // folder: Open fails.
    EXPECT_FALSE(CLogFile::Open("", true, false));
    ExpectUntouchedUnlessWritten(target, false);
    CLogFile::ResetForTesting({m_bin + "/ostrelix", m_root / "state/Log", [this] { return Now(); }});
    fs::remove_all(LogFolder());
  }
}

TEST_F(CLogFileTest, OpensAGivenPathWhenForcedOrEnabled) {
  const std::string file = m_root / "deep/er/run.txt";
  // Without LogConfig.txt and without force, a given path is refused before any of its folders is
  // made.
  EXPECT_FALSE(CLogFile::Open(file, false, false));
  EXPECT_FALSE(fs::exists(m_root / "deep"));

  // One log above the limit, old10 to old30, so exactly one must go. Since old11 stays, the new
  // run.txt was not counted among the twenty.
  for (int i = 0; i < 21; ++i) {
    WriteFile(m_root / ("deep/er/old" + std::to_string(10 + i) + ".txt"), "old");
  }
  ASSERT_TRUE(CLogFile::Open(file, false, true));
  EXPECT_FALSE(fs::exists(m_root / "deep/er/old10.txt"));  // purged in the file's folder
  EXPECT_TRUE(fs::exists(m_root / "deep/er/old11.txt"));
  EXPECT_FALSE(fs::exists(LogFolder()));
  EXPECT_TRUE(CLogFile::Write(u"forced"));
  EXPECT_EQ(ReadFile(file), "2024-01-01-07-30-00:forced\r\n");
}

TEST_F(CLogFileTest, UsesTheStateFolderWhenLogBesideTheProgramCannotBeMade) {
  EnableLogging();
  WriteFile(LogFolder(), "a file where the folder would be");
  ASSERT_TRUE(CLogFile::Open("", true, false));
  EXPECT_TRUE(CLogFile::Write(u"here"));
  EXPECT_EQ(ReadFile(m_root / "state/Log/ostrelix2024-01-01-07-30-00.txt"), "2024-01-01-07-30-00:here\r\n");
}

TEST_F(CLogFileTest, FailsWhenNoFolderCanBeMade) {
  EnableLogging();
  WriteFile(LogFolder(), "not a folder");
  // A plain file at "state" means that state/Log cannot be made either. With both places blocked,
  // Open reports false.
  WriteFile(m_root / "state", "not a folder either");
  EXPECT_FALSE(CLogFile::Open("", true, false));
  EXPECT_FALSE(CLogFile::Write(u"lost"));
}

// LogConfig.txt is found where settings files are; an installed program's
// log goes to the state folder even when it could write beside itself.
TEST_F(CLogFileTest, LogConfigFromEverySettingsFolderAndTheInstalledProgramsFolder) {
  // The values index folderOf below, so the two must keep the same order.
  enum Where { Nowhere, Beside, User, Station };
  const struct {
    Where logConfig;
    bool besideExecutable;
    const char* expectedFolder;  // below the test's root; nullptr: no log
  } cases[] = {
      {Nowhere, true, nullptr},      {Beside, true, "bin/Log"},    {User, true, "bin/Log"},
      {Station, true, "bin/Log"},    {Beside, false, "state/Log"}, {User, false, "state/Log"},
      {Station, false, "state/Log"}, {Nowhere, false, nullptr},
  };
  // The place of LogConfig.txt decides whether there is a log; besideExecutable alone decides
  // where it goes. A settings folder found elsewhere does not draw the log to itself.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "LogConfig.txt " << c.logConfig << ", beside " << c.besideExecutable);
    TempFolder root;
    const std::string bin = root / "bin";
    fs::create_directories(bin);
    const std::string folderOf[] = {"", bin, root / "config", root / "etc"};
    // Nowhere is skipped, so the empty first entry of folderOf is never used as a path.
    if (c.logConfig != Nowhere) WriteFile(folderOf[c.logConfig] + "/LogConfig.txt", "");
    CLogFile::ResetForTesting({bin + "/ostrelix", root / "state/Log", [this] { return Now(); }, root / "config",
                               root / "etc", c.besideExecutable});
    EXPECT_EQ(CLogFile::Open("", true, false), c.expectedFolder != nullptr);
    EXPECT_EQ(CLogFile::Write(u"line"), c.expectedFolder != nullptr);
    if (c.expectedFolder != nullptr) {
      EXPECT_EQ(ReadFile(root / c.expectedFolder + "/ostrelix2024-01-01-07-30-00.txt"), "2024-01-01-07-30-00:line\r\n");
    }
    // This check and the next make sure that the folder not chosen is left uncreated, also when
    // there is no log at all.
    EXPECT_EQ(fs::exists(bin + "/Log"), c.expectedFolder != nullptr && c.besideExecutable);
    EXPECT_EQ(fs::exists(root / "state"), c.expectedFolder != nullptr && !c.besideExecutable);
    CLogFile::ResetForTesting({});
  }
}

TEST_F(CLogFileTest, TwoThreadsWritingAtOnceWriteWholeLines) {
  EnableLogging();
  ASSERT_TRUE(CLogFile::Open("", true, false));
  constexpr int kLines = 1000;
  const auto writer = [](char16_t name) {
    for (int i = 0; i < kLines; ++i) {
      std::u16string text = u"thread ";
      text += name;
      text += u" line ";
      // std::to_string gives char and the log takes char16_t, so the digits are widened one by
      // one, which is exact for ASCII.
      for (const char digit : std::to_string(i)) {
        text += static_cast<char16_t>(digit);
      }
      // The result is not checked here: a lost line shows up later in the count or as a gap in the
      // numbers.
      CLogFile::Write(text);
    }
  };
  std::thread a(writer, u'A');
  std::thread b(writer, u'B');
  // Both threads must have finished before the file is read, or the count would depend on timing.
  a.join();
  b.join();

  const std::vector<std::string> lines = LinesOf(ReadFile(LogFolder() + "/ostrelix2024-01-01-07-30-00.txt"));
  ASSERT_EQ(lines.size(), 2u * kLines);
  // The next number due from each thread, A first. Lines of the two threads may mix in any way,
  // but each thread's own numbers must run from 0 without a gap or repeat: A 0, B 0, A 1 passes, A
  // 0, A 2 does not.
  int next[2] = {0, 0};
  for (const std::string& line : lines) {
    const std::string prefix = "2024-01-01-07-30-00:thread ";
    // Stops at the first torn line. It also ensures that the line is long enough for the thread's
    // letter to be read at the index after the prefix.
    ASSERT_EQ(line.substr(0, prefix.size()), prefix) << line;
    const char name = line[prefix.size()];
    ASSERT_TRUE(name == 'A' || name == 'B') << line;
    // The check above limits the letter to A or B, which keeps this index at 0 or 1.
    int& expected = next[name - 'A'];
    ASSERT_EQ(line.substr(prefix.size() + 1), " line " + std::to_string(expected)) << line;
    ++expected;
  }
  EXPECT_EQ(next[0], kLines);
  EXPECT_EQ(next[1], kLines);
}

}  // namespace
