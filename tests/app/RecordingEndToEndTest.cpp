// The program records its connections and replays recordings: a check on
// the demo leaves a recording that replays to the same screen; a recording
// written by hand in the format's common shape replays; the probe speaks
// JSON and records into a named file.
#include <gtest/gtest.h>
#include <json/value.h>
#include <json/writer.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <map>

#include "tests/support/ProgramRun.h"

namespace {

// Runs the program; a copy in the test's folder with the golden models
// beside it, as in the build folder, so its recordings go there (a program
// in a folder of its own keeps its data beside it).
ProgramRun Start(const QStringList& arguments, const QTemporaryDir& dir) {
  const QString program = dir.filePath("ostrelix");
  if (!QFile::exists(program)) {
    EXPECT_TRUE(QFile::copy(QStringLiteral(OSTRELIX_BINARY), program));
    const QString models = QFileInfo(QStringLiteral(OSTRELIX_BINARY)).dir().filePath("QcModels.json");
    EXPECT_TRUE(QFile::copy(models, dir.filePath("QcModels.json")));
  }
  ProgramLaunch launch;
  launch.program = program;
  launch.arguments = arguments;
  launch.set = {{"QT_QPA_PLATFORM", "offscreen"},
                {"XDG_CONFIG_HOME", dir.filePath("no-config")},
                {"XDG_STATE_HOME", dir.filePath("state")}};
  launch.limit = std::chrono::seconds(90);
  return RunProgram(launch);
}

// What the operator sees: the connection events in order, and at each place
// of the screen the texts drawn there in order, a text drawn again over
// itself counted once (the window redraws its panel when it is resized,
// which may come before or after the connection). The report rate's figure
// follows the clock and is left out, as is the id each stored result gets.
struct Screen {
  std::vector<std::string> events;
  // The check's ends, in order (the check hears the reports on a path of
  // its own, so their place among the screen's events may differ).
  std::vector<std::string> verdicts;
  std::map<std::pair<int, int>, std::vector<std::string>> texts;
  // Each checklist item's states in order, with its figure where it does not
  // follow the clock (the report timing's figures do).
  std::map<std::string, std::vector<std::string>> checks;
  bool operator==(const Screen&) const = default;
};

void PrintTo(const Screen& screen, std::ostream* out) {
  for (const auto& e : screen.events) *out << e << "\n";
  for (const auto& v : screen.verdicts) *out << v << "\n";
  for (const auto& [place, texts] : screen.texts) {
    *out << "(" << place.first << "," << place.second << "):";
    for (const auto& t : texts) *out << " [" << t << "]";
    *out << "\n";
  }
  for (const auto& [item, states] : screen.checks) {
    *out << item << ":";
    for (const auto& state : states) *out << " [" << state << "]";
    *out << "\n";
  }
}

Screen Seen(const std::vector<Json::Value>& trace) {
  Screen screen;
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  for (const auto& e : trace) {
    const std::string kind = e["kind"].asString();
    if (kind == "text") {
      const std::pair<int, int> place{e["x"].asInt(), e["y"].asInt()};
      if (place == std::pair<int, int>{120, 720}) continue;  // the rate's figure
      auto& texts = screen.texts[place];
      const std::string text = e["color"].asString() + " " + e["text"].asString();
      if (texts.empty() || texts.back() != text) texts.push_back(text);
    } else if (kind == "check") {
      const std::string item = e["item"].asString();
      const bool clocked = item == "report rate" || item == "report intervals" || item == "report gaps";
      // A clocked item's figure may be traced once more at the end, with its
      // state unchanged: its states are compared without repeats.
      auto& states = screen.checks[item];
      const std::string state = e["state"].asString() + (clocked ? "" : " " + e["figure"].asString());
      if (!clocked || states.empty() || states.back() != state) states.push_back(state);
    } else if (kind == "connected" || kind == "disconnected") {
      screen.events.push_back(Json::writeString(builder, e));
    } else if (kind == "verdict") {
      Json::Value event = e;
      event.removeMember("resultId");  // new for every check
      event.removeMember("source");    // the original came from the virtual tablet, the replay from its recording
      screen.verdicts.push_back(Json::writeString(builder, event));
    }
  }
  return screen;
}

QStringList Recordings(const QTemporaryDir& dir) {
  return QDir(dir.filePath("recordings")).entryList({"*.hid"}, QDir::Files, QDir::Name);
}

TEST(RecordingEndToEnd, TheDemoRecordedReplaysToTheSameScreen) {
  QTemporaryDir dir;
  // The demo runs a loop of about 16.3 s and is quiet from 12.8 to 15.3 s
  // after the connection: the run ends in that quiet, with nothing half
  // shown.
  const ProgramRun original = Start({"--simulate", "--run-for", "14", "--trace", dir.filePath("original.jsonl")}, dir);
  ASSERT_EQ(original.exitCode, 0) << original.errors.toStdString();
  const QStringList files = Recordings(dir);
  ASSERT_EQ(files.size(), 1) << files.join(' ').toStdString();
  EXPECT_TRUE(files[0].contains("_V1k2.hid")) << files[0].toStdString();
  const QString recording = dir.filePath("recordings/" + files[0]);

  const ProgramRun replay =
      Start({"--simulate", recording, "--run-for", "16.5", "--trace", dir.filePath("replay.jsonl")}, dir);
  ASSERT_EQ(replay.exitCode, 0) << replay.errors.toStdString();
  const auto before = Seen(ReadJsonLines(dir.filePath("original.jsonl")));
  const auto after = Seen(ReadJsonLines(dir.filePath("replay.jsonl")));
  ASSERT_GE(before.events.size(), 1u);
  ASSERT_GT(before.texts.size(), 10u);
  const std::pair<int, int> penLine{160, 330};
  ASSERT_TRUE(before.texts.count(penLine));
  ASSERT_GT(before.texts.at(penLine).size(), 10u);  // the pen's events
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
  const auto trace = ReadJsonLines(dir.filePath("t.jsonl"));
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
    {"do": "report", "hex": "08 c0 00 00 00 00 00 00 00 00 00 00"},
    {"do": "wait", "ms": 300}, {"do": "unplug"}]})");
  scenario.close();
  const QString record = dir.filePath("probe.hid");
  const ProgramRun run = Start({"--probe", "--json", "--probe-reports", "--probe-seconds", "3.5", "--simulate",
                                scenario.fileName(), "--record", record},
                               dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  const auto lines = ParseJsonLines(run.output);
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
  // The node before the connection; after the tablet went, the final
  // timing of its connection, then the end.
  const auto node = std::find(kinds.begin(), kinds.end(), "node");
  EXPECT_LT(node, std::find(kinds.begin(), kinds.end(), "connected"));
  ASSERT_GE(kinds.size(), 3u);
  EXPECT_EQ((std::vector<std::string>(kinds.end() - 3, kinds.end())),
            (std::vector<std::string>{"disconnected", "timing", "end"}));
  EXPECT_TRUE(lines.back()["found"].asBool());
  EXPECT_EQ(lines.back()["status"], 0);
  EXPECT_EQ(reports, 301);  // 1.5 s at 200 reports a second, then the pen leaves
  ASSERT_TRUE(lastTiming.isObject());
  EXPECT_TRUE(lastTiming["final"].asBool());
  EXPECT_EQ(lastTiming["reports"].asInt(), reports);
  // Every interval is the tablet's or the station's (a read held up).
  EXPECT_EQ(lastTiming["intervals"].asInt() + lastTiming["heldIntervals"].asInt(), reports - 1);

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
  for (const auto& e : ParseJsonLines(replay.output)) {
    if (e["kind"] == "timing") replayed = e["reports"].asInt();
  }
  EXPECT_EQ(replayed, reports);
}

}  // namespace
