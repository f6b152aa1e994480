// The program records its connections and replays recordings: a check on
// the demo leaves a recording that replays to the same screen; a recording
// written by hand in the format's common shape replays; the probe speaks
// JSON and records into a named file.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <sstream>

namespace {

struct ProgramRun {
  int exitCode = -1;
  QString errors;
  QString output;
};

ProgramRun Start(const QStringList& arguments, const QTemporaryDir& dir) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  env.insert("XDG_CONFIG_HOME", dir.filePath("no-config"));
  env.insert("XDG_DATA_HOME", dir.filePath("data"));
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(OSTRELIX_BINARY), arguments);
  ProgramRun run;
  if (!process.waitForFinished(90000)) {
    process.kill();
    return run;
  }
  run.exitCode = process.exitCode();
  run.errors = QString::fromUtf8(process.readAllStandardError());
  run.output = QString::fromUtf8(process.readAllStandardOutput());
  return run;
}

std::vector<Json::Value> JsonLines(const QString& text) {
  std::vector<Json::Value> out;
  for (const QString& line : text.split(u'\n', Qt::SkipEmptyParts)) {
    Json::Value event;
    std::istringstream in(line.toStdString());
    std::string errors;
    EXPECT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &event, &errors))
        << line.toStdString() << ": " << errors;
    out.push_back(event);
  }
  return out;
}

std::vector<Json::Value> Trace(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return JsonLines(QString::fromUtf8(file.readAll()));
}

// What the operator sees: the connection and every text drawn, apart from
// the report rate's figure, which follows the clock.
std::vector<std::string> Seen(const std::vector<Json::Value>& trace) {
  std::vector<std::string> out;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  for (const auto& e : trace) {
    const std::string kind = e["kind"].asString();
    const bool rateFigure = kind == "text" && e["x"].asInt() == 120 && e["y"].asInt() == 720;
    if ((kind == "text" && !rateFigure) || kind == "connected" || kind == "disconnected" || kind == "check" ||
        kind == "verdict") {
      out.push_back(Json::writeString(builder, e));
    }
  }
  return out;
}

QStringList Recordings(const QTemporaryDir& dir) {
  return QDir(dir.filePath("data/ostrelix/recordings")).entryList({"*.hid"}, QDir::Files, QDir::Name);
}

TEST(RecordingEndToEnd, TheDemoRecordedReplaysToTheSameScreen) {
  QTemporaryDir dir;
  // The demo runs a loop of about 12.5 s and is quiet from 9 to 11.5 s after
  // the connection: the run ends in that quiet, with nothing half shown.
  const ProgramRun original =
      Start({"--simulate", "--run-for", "10.5", "--trace", dir.filePath("original.jsonl")}, dir);
  ASSERT_EQ(original.exitCode, 0) << original.errors.toStdString();
  const QStringList files = Recordings(dir);
  ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
  EXPECT_TRUE(files[0].contains("_V1k2.hid")) << files[0].toStdString();
  const QString recording = dir.filePath("data/ostrelix/recordings/" + files[0]);

  const ProgramRun replay =
      Start({"--simulate", recording, "--run-for", "13", "--trace", dir.filePath("replay.jsonl")}, dir);
  ASSERT_EQ(replay.exitCode, 0) << replay.errors.toStdString();
  const auto before = Seen(Trace(dir.filePath("original.jsonl")));
  const auto after = Seen(Trace(dir.filePath("replay.jsonl")));
  ASSERT_GT(before.size(), 20u);
  EXPECT_EQ(after, before);
  // The replay is recorded too, as a connection of its own.
  EXPECT_EQ(Recordings(dir).size(), 2);
}

TEST(RecordingEndToEnd, AHandWrittenRecordingReplays) {
  QTemporaryDir dir;
  QFile file(dir.filePath("by-hand.hid"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(
      "R: 2 05 0d\r\n"
      "N: Hand Made Pen\r\n"
      "I: 3 256c 0042\r\n"
      "E: 000000.100000 12 08 80 10 27 20 4e 00 00 00 00 00 00\r\n"
      "E: 000000.105000 12 08 81 10 27 20 4e 00 10 00 00 00 00\r\n"
      "E: 000000.110000 12 08 80 10 27 20 4e 00 00 00 00 00 00\r\n");
  file.close();
  const ProgramRun run =
      Start({"--simulate=" + file.fileName(), "--run-for", "3", "--trace", dir.filePath("t.jsonl")}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  const auto trace = Trace(dir.filePath("t.jsonl"));
  bool connected = false;
  bool nibShown = false;
  for (const auto& e : trace) {
    if (e["kind"] == "connected") {
      connected = true;
      EXPECT_EQ(e["productId"], 0x42);
      EXPECT_EQ(e["vendorId"], 0x256C);
    }
    if (e["kind"] == "text" && e["text"].asString().find("Pen nib button pressed") != std::string::npos) {
      nibShown = true;
    }
  }
  EXPECT_TRUE(connected);
  EXPECT_TRUE(nibShown);
}

TEST(RecordingEndToEnd, ABrokenRecordingIsRefusedNamingTheLine) {
  QTemporaryDir dir;
  QFile file(dir.filePath("broken.hid"));
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("I: 3 256c 006d\nE: 0.1 12 08 80\n");
  file.close();
  const ProgramRun run = Start({"--simulate=" + file.fileName(), "--run-for", "1"}, dir);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.errors.contains("recording " + file.fileName() + ": line 2: E: 12 bytes announced, 2 given"))
      << run.errors.toStdString();
}

TEST(RecordingEndToEnd, TheProbeSpeaksJsonAndRecords) {
  QTemporaryDir dir;
  QFile scenario(dir.filePath("s.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(R"({"model": "usb-vendor", "steps": [
    {"do": "plug"}, {"do": "wait", "ms": 300},
    {"do": "stroke", "points": [[100, 100], [30000, 30000]], "durationMs": 1500, "rateHz": 200},
    {"do": "wait", "ms": 300}, {"do": "unplug"}]})");
  scenario.close();
  const QString record = dir.filePath("probe.hid");
  const ProgramRun run = Start({"--probe", "--json", "--probe-reports", "--probe-seconds", "3.5", "--simulate",
                                scenario.fileName(), "--record", record},
                               dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  const auto lines = JsonLines(run.output);
  ASSERT_FALSE(lines.empty());
  std::vector<std::string> kinds;
  int reports = 0;
  double lastT = -1;
  Json::Value lastTiming;
  for (const auto& e : lines) {
    ASSERT_TRUE(e.isObject());
    const std::string kind = e["kind"].asString();
    if (kinds.empty() || kinds.back() != kind) kinds.push_back(kind);
    if (kind == "connected") {
      EXPECT_EQ(e["info"]["rdCode"], "U7b3");
      EXPECT_EQ(e["info"]["productId"], 0x70);
      EXPECT_EQ(e["info"]["secondaryFirmwareDate"], "260101");
      EXPECT_EQ(e["product"], "Virtual Vendor Tablet");
      EXPECT_EQ(e["battery"], 100);
    } else if (kind == "report") {
      ++reports;
      EXPECT_EQ(e["hex"].asString().size(), 12u * 3 - 1);
      EXPECT_GE(e["t"].asDouble(), lastT);
      lastT = e["t"].asDouble();
    } else if (kind == "timing") {
      lastTiming = e;
      EXPECT_LE(e["intervalMinUs"].asDouble(), e["intervalMedianUs"].asDouble());
      EXPECT_LE(e["intervalMedianUs"].asDouble(), e["intervalP99Us"].asDouble());
      EXPECT_LE(e["intervalP99Us"].asDouble(), e["intervalMaxUs"].asDouble());
      EXPECT_EQ(e["handoffDrops"], 0);
    }
  }
  EXPECT_EQ(kinds.back(), "end");
  EXPECT_TRUE(lines.back()["found"].asBool());
  EXPECT_NE(std::find(kinds.begin(), kinds.end(), "disconnected"), kinds.end());
  EXPECT_EQ(reports, 300);  // 1.5 s at 200 reports a second
  ASSERT_TRUE(lastTiming.isObject());
  EXPECT_EQ(lastTiming["reports"].asInt(), reports);
  EXPECT_EQ(lastTiming["intervals"].asInt(), reports - 1);

  // The recording holds the same reports and replays.
  QFile recorded(record);
  ASSERT_TRUE(recorded.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(recorded.readAll());
  EXPECT_EQ(text.count(QStringLiteral("\nE: ")), reports);
  EXPECT_TRUE(text.contains("# ostrelix carrier usb\n"));
  EXPECT_TRUE(text.contains("# ostrelix ended ") && text.contains(" disconnected\n"));
  const ProgramRun replay = Start({"--probe", "--json", "--probe-seconds", "4", "--simulate", record}, dir);
  ASSERT_EQ(replay.exitCode, 0) << replay.errors.toStdString();
  int replayed = 0;
  for (const auto& e : JsonLines(replay.output)) {
    if (e["kind"] == "timing") replayed = e["reports"].asInt();
  }
  EXPECT_EQ(replayed, reports);
}

}  // namespace
