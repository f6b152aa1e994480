// Every writer of the program over every kind of target (writers x targets):
// a regular file or a new name is written as the writer says, anything else
// is refused with what is there and found as it was, with nothing left
// beside it. Also the start-up check of the files the options name.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "app/CommandLine.h"
#include "app/Screenshot.h"
#include "app/StartChecks.h"
#include "app/TestReport.h"
#include "app/Trace.h"
#include "config/CLogFile.h"
#include "config/TargetFile.h"
#include "record/HidRecordingReader.h"
#include "record/NamedFileTarget.h"
#include "record/Recorder.h"
#include "record/RecordingFolder.h"
#include "store/ResultExport.h"
#include "store/ResultRecorder.h"
#include "tests/support/TargetKinds.h"

namespace {

// What a writer did: written, or refused with a message (empty for a writer
// that tells through someone else, as the log does).
struct Outcome {
  bool written = false;
  std::string message;
};

struct Writer {
  const char* name;
  const char* fileName;  // the target's name: its ending chooses a format
  bool inPlace;          // written in place (a second name refuses it)
  bool appends;          // adds to a file that is there
  unsigned newMode;      // a new file's permissions (umask 022)
  bool tellsReason;      // its refusal names the file and what is there
  std::function<Outcome(const std::string& path)> write;
  // Whether the file holds what the writer wrote.
  std::function<bool(const std::string& bytes)> holdsItsOutput;
  // Takes a new name when its own is taken (the recordings folder): what is
  // there is passed over, whatever it is, and the file goes beside it.
  bool newNamesOnly = false;
};

Outcome WriteTrace(const std::string& path) {
  std::vector<std::string> told;
  Trace trace(path, [&told](const std::string& m) { told.push_back(m); });
  // As the program says it (app/CZemtaQCApp.cpp, app/Probe.cpp).
  if (!trace.IsOpen()) return {false, "cannot write the trace file " + path + ": " + trace.openError()};
  trace.Event("disconnected");
  trace.Close();
  return {told.empty(), told.empty() ? "" : told.front()};
}

Outcome WriteScreenshot(const std::string& path) {
  QImage image(8, 4, QImage::Format_RGB32);
  image.fill(Qt::red);
  QString why;
  if (SaveScreenshot(image, QString::fromStdString(path), &why)) return {true, ""};
  return {false, why.toStdString()};
}

Outcome WriteRecording(const std::string& path) {
  NamedFileTarget target(path);
  std::vector<std::string> told;
  {
    Recorder recorder(target, {}, [&told](const std::string& m) { told.push_back(m); });
    RecordingIdentity identity;
    identity.name = "tablet";
    recorder.Begin(identity, 0, std::chrono::system_clock::from_time_t(0));
    const uint8_t report[12] = {8, 0x81, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    recorder.Report(report, 12, 1'000'000);
    recorder.End(2'000'000, "disconnected");
  }
  return {told.empty(), told.empty() ? "" : told.front()};
}

// The recordings folder names its file by the start (here 1970), the R&D
// code and the serial: the target is put at that name.
Outcome WriteIntoRecordingsFolder(const std::string& path) {
  RecordingFolder folder(path.substr(0, path.rfind('/')), RecordingLimits{});
  std::vector<std::string> told;
  {
    Recorder recorder(folder, {}, [&told](const std::string& m) { told.push_back(m); });
    RecordingIdentity identity;
    identity.info = DeviceInfo{};
    identity.info->rdCode = u"V1k2";
    recorder.Begin(identity, 0, std::chrono::system_clock::from_time_t(0));
    const uint8_t report[12] = {8, 0x81, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    recorder.Report(report, 12, 1'000'000);
    recorder.End(2'000'000, "disconnected");
  }
  return {told.empty(), told.empty() ? "" : told.front()};
}

Outcome WriteLog(const std::string& path) {
  CLogFile::ResetForTesting({"/nonexistent/ostrelix", "", {}});
  const bool opened = CLogFile::Open(path, false, true);
  if (opened) CLogFile::Write(u"a line");
  CLogFile::ResetForTesting(CLogFile::SystemEnvironment());
  return {opened, ""};
}

// The exports read a store with one result.
const std::string& OneResultStore() {
  static const QTemporaryDir folder;
  static const std::string path = [] {
    const std::string database = folder.filePath("results.sqlite").toStdString();
    CheckResult r;
    r.resultId = "00000000-0000-4000-8000-000000000001";
    r.verdict = Verdict::Pass;
    SqliteResultStore store(database);
    EXPECT_TRUE(store.Open().ok() && store.Put(std::span(&r, 1)).ok());
    return database;
  }();
  return path;
}

Outcome WriteExport(const std::string& path) {
  const ExportOutcome outcome = ExportResults(OneResultStore(), path, {});
  return {outcome.ok, outcome.message};
}

// The results recorder's fallback file: a store that cannot be opened (a
// folder at its name) sends the result there.
Outcome WriteFallback(const std::string& path) {
  QTemporaryDir folder;
  EXPECT_TRUE(QDir(folder.path()).mkdir("results.sqlite"));
  ResultRecorder::Options options;
  options.databasePath = folder.filePath("results.sqlite").toStdString();
  options.fallbackPath = path;
  std::vector<std::string> told;
  ResultRecorder recorder(options, [&told](const std::string& m) { told.push_back(m); });
  CheckResult r;
  r.resultId = "00000000-0000-4000-8000-00000000000f";
  r.verdict = Verdict::Fail;
  recorder.Record(r);
  recorder.Stop();
  std::string all;
  for (const std::string& m : told) all += m + "\n";
  return {recorder.unkeptCount() == 0, all};
}

Outcome WriteReport(const std::string& path) {
  QString why;
  if (SaveReport(QByteArray("%PDF-1.4\n%%EOF\n"), QString::fromStdString(path), &why)) return {true, ""};
  return {false, why.toStdString()};
}

const Writer kWriters[] = {
    {"trace", "trace.jsonl", true, false, 0644, true, WriteTrace,
     [](const std::string& b) { return b == "{\"kind\":\"disconnected\"}\n"; }},
    {"screenshot (PNG)", "shot.png", false, false, 0644, true, WriteScreenshot,
     [](const std::string& b) { return b.starts_with("\x89PNG"); }},
    {"screenshot (JPEG)", "shot.JPG", false, false, 0644, true, WriteScreenshot,
     [](const std::string& b) { return b.starts_with("\xFF\xD8\xFF"); }},
    {"probe's recording", "probe.hid", false, false, 0600, true, WriteRecording,
     [](const std::string& b) {
       std::string error;
       const auto r = ParseHidRecording(b, &error);
       return r && r->reports.size() == 1 && r->endReason == "disconnected";
     }},
    {"export (CSV)", "results.csv", false, false, 0644, true, WriteExport,
     [](const std::string& b) { return b.starts_with("result_id,") && b.ends_with(",[],,waiting\r\n"); }},
    {"export (JSON)", "results.JSON", false, false, 0644, true, WriteExport,
     [](const std::string& b) { return b.starts_with("[\n{\"result_id\":") && b.ends_with("}\n]\n"); }},
    {"test report", "report.pdf", false, false, 0644, true, WriteReport,
     [](const std::string& b) { return b == "%PDF-1.4\n%%EOF\n"; }},
    {"recordings folder", "1970-01-01T00-00-00Z_V1k2.hid", false, false, 0600, true, WriteIntoRecordingsFolder,
     [](const std::string& b) {
       std::string error;
       const auto r = ParseHidRecording(b, &error);
       return r && r->reports.size() == 1 && r->endReason == "disconnected";
     },
     true},
    // Its refusal goes into the store's message, in its own words ("...
    // cannot be written either (it is a FIFO)"); an append to a file that
    // does not end its last line starts on a line of its own.
    {"fallback file", "unstored-results.jsonl", true, true, 0600, false, WriteFallback,
     [](const std::string& b) {
       const std::string line = b.starts_with("\n") ? b.substr(1) : b;
       return line.starts_with("{") && line.find("00000000-0000-4000-8000-00000000000f") != std::string::npos &&
              line.ends_with("}\n") && std::count(line.begin(), line.end(), '\n') == 1;
     }},
    // The log tells that it is off through the folder notices.
    {"log", "run.txt", true, true, 0600, false, WriteLog,
     [](const std::string& b) { return b.ends_with(":a line\r\n"); }},
};

TEST(OutputFiles, EveryWriterOverEveryTarget) {
  const mode_t saved = umask(022);
  for (const Writer& writer : kWriters) {
    for (const TargetKind kind : kEveryTargetKind) {
      SCOPED_TRACE(std::string(writer.name) + ", " + TargetKindName(kind));
      QTemporaryDir dir;
      const TargetSetup target = MakeTarget(dir.path().toStdString(), kind, writer.fileName);
      if (!target.made) {
        std::printf("[ SKIPPED  ] %s: %s\n", TargetKindName(kind), target.why.c_str());
        continue;
      }
      if (writer.newNamesOnly) {
        if (kind == TargetKind::LongName) continue;  // its names are its own
        // Written at its name when free, else beside it under the next one.
        const Outcome outcome = writer.write(target.path);
        EXPECT_TRUE(outcome.written) << outcome.message;
        const bool free = kind == TargetKind::Missing;
        const std::string name = free ? target.name : target.name.substr(0, target.name.size() - 4) + "-2.hid";
        EXPECT_TRUE(writer.holdsItsOutput(ReadWholeFile(target.folder + "/" + name)));
        EXPECT_EQ(ModeOf(target.folder + "/" + name), writer.newMode);
        ExpectUntouchedUnlessWritten(target, free);
        std::vector<std::string> entries = ExpectedEntries(target, free);
        if (!free) entries.push_back(name);
        std::sort(entries.begin(), entries.end());
        EXPECT_EQ(EntriesIn(target.folder), entries);
        continue;
      }
      const bool writable = TargetIsWritable(kind, writer.inPlace);
      const Outcome outcome = writer.write(target.path);
      EXPECT_EQ(outcome.written, writable) << outcome.message;
      if (writable) {
        const std::string bytes = ReadWholeFile(target.path);
        const bool appended = writer.appends && target.existed;
        EXPECT_EQ(bytes.starts_with(kOldContent), appended);
        EXPECT_TRUE(writer.holdsItsOutput(appended ? bytes.substr(std::string(kOldContent).size()) : bytes)) << bytes;
        if (!target.existed) {
          EXPECT_EQ(ModeOf(target.path), writer.newMode);
        }
      } else if (writer.tellsReason) {
        EXPECT_NE(outcome.message.find(target.path + ": " + TargetRefusal(kind)), std::string::npos) << outcome.message;
      }
      ExpectUntouchedUnlessWritten(target, writable);
      EXPECT_EQ(EntriesIn(target.folder), ExpectedEntries(target, writable));
    }
  }
  umask(saved);
}

// The files the options name are looked at before the run starts, with the
// reason the writer would give; two options naming one file are refused.
TEST(OutputFiles, StartChecksOfTheNamedFiles) {
  QTemporaryDir dir;
  const std::string folder = dir.path().toStdString();
  const TargetSetup link = MakeTarget(folder, TargetKind::LinkToFile, "link.png");
  const TargetSetup fifo = MakeTarget(folder, TargetKind::Fifo, "fifo.hid");
  WriteWholeFile(folder + "/results.sqlite", "");
  WriteWholeFile(folder + "/run.hid", "");
  const auto at = [&dir](const char* name) { return dir.filePath(QLatin1String(name)); };
  const struct {
    QStringList args;
    QString message;  // empty: can be written
  } cases[] = {
      {{"--trace", at("t.jsonl"), "--screenshot", at("s.png")}, ""},
      {{"--trace", "-", "--screenshot", at("s.png")}, ""},
      {{"--screenshot", at("link.png")}, "cannot write the screenshot " + at("link.png") + ": it is a symbolic link"},
      {{"--probe", "--record", at("fifo.hid")}, "cannot write the recording " + at("fifo.hid") + ": it is a FIFO"},
      {{"--trace", at("t.png"), "--screenshot", at("t.png")},
       "--trace and --screenshot name the same file " + at("t.png")},
      {{"--window-screenshot", at("link.png")},
       "cannot write the window screenshot " + at("link.png") + ": it is a symbolic link"},
      {{"--screenshot", at("w.png"), "--window-screenshot", at("w.png")},
       "--screenshot and --window-screenshot name the same file " + at("w.png")},
      {{"--trace", at("results.sqlite"), "--results", at("results.sqlite")},
       "--trace and --results name the same file " + at("results.sqlite")},
      {{"--probe", "--simulate", at("run.hid"), "--record", at("run.hid")},
       "--record and --simulate name the same file " + at("run.hid")},
      {{"--export", at("sub/../r.csv"), "--results", at("r.csv")},
       "--export and --results name the same file " + at("sub/../r.csv")},
  };
  QDir(dir.path()).mkdir("sub");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QString error;
    const auto options = CommandLine::Parse(c.args, &error);
    ASSERT_TRUE(options) << error.toStdString();
    EXPECT_EQ(CheckOutputFiles(*options), c.message);
  }
  ExpectUntouchedUnlessWritten(link, false);
  ExpectUntouchedUnlessWritten(fifo, false);
}

}  // namespace
