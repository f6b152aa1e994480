// The program itself, run offscreen with a virtual tablet: what it showed
// (the trace) and what the canvas looked like when it quit (the PNG).
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <chrono>
#include <sstream>

namespace {

struct ProgramRun {
  int exitCode = -1;
  QString errors;
  std::vector<Json::Value> trace;
  QImage screenshot;
};

ProgramRun RunProgram(const QStringList& arguments, const QTemporaryDir& dir,
                      const QString& program = QStringLiteral(OSTRELIX_BINARY), const QString& configHome = QString(),
                      const QString& stateHome = QString()) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert("QT_QPA_PLATFORM", "offscreen");
  // Settings from the test's own folder only.
  env.insert("XDG_CONFIG_HOME", configHome.isEmpty() ? dir.filePath("no-config") : configHome);
  env.insert("XDG_STATE_HOME", stateHome.isEmpty() ? dir.filePath("state") : stateHome);
  process.setProcessEnvironment(env);
  process.start(program, QStringList{"--trace", dir.filePath("trace.jsonl"), "--screenshot", dir.filePath("shot.png")} +
                             arguments);
  ProgramRun run;
  if (!process.waitForFinished(60000)) {
    process.kill();
    return run;
  }
  run.exitCode = process.exitCode();
  run.errors = QString::fromUtf8(process.readAllStandardError());
  QFile trace(dir.filePath("trace.jsonl"));
  if (trace.open(QIODevice::ReadOnly)) {
    while (!trace.atEnd()) {
      const std::string line = trace.readLine().toStdString();
      Json::Value event;
      std::istringstream in(line);
      std::string errors;
      if (Json::parseFromStream(Json::CharReaderBuilder(), in, &event, &errors)) run.trace.push_back(event);
    }
  }
  run.screenshot.load(dir.filePath("shot.png"));
  return run;
}

// The first event of the kind, or null.
Json::Value First(const ProgramRun& run, const char* kind) {
  for (const auto& e : run.trace) {
    if (e["kind"] == kind) return e;
  }
  return Json::Value();
}

std::vector<Json::Value> TextsAt(const ProgramRun& run, int x, int y) {
  std::vector<Json::Value> out;
  for (const auto& e : run.trace) {
    if (e["kind"] == "text" && e["x"].asInt() == x && e["y"].asInt() == y) out.push_back(e);
  }
  return out;
}

TEST(EndToEnd, VirtualTabletDrawsPanelAndStrokes) {
  QTemporaryDir dir;
  QFile scenario(dir.filePath("scenario.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(R"({
    "identity": {"maxX": 1000, "maxY": 1000, "maxPressure": 1024, "lpi": 2540, "penButtonCount": 2,
                 "rdCode": "E2e1", "firmwareDate": "261215", "secondaryFirmwareDate": "260301",
                 "vendorId": "0x256c", "productId": "0x6d", "battery": 60},
    "steps": [
      {"do": "connect"},
      {"do": "wait", "ms": 300},
      {"do": "stroke", "points": [[100, 500], [900, 500]], "durationMs": 400, "rateHz": 200,
       "pressure": 1024},
      {"do": "wait", "ms": 1500}
    ]})");
  scenario.close();

  const ProgramRun run = RunProgram({"--simulate=" + dir.filePath("scenario.json"), "--run-for", "2.6"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

  // The tablet was asked for its identity over HID before the window heard of it.
  std::vector<int> asked;
  for (const auto& e : run.trace) {
    if (e["kind"] == "connected") break;
    if (e["kind"] == "request" && e["type"] == "string") asked.push_back(e["index"].asInt());
  }
  EXPECT_EQ(asked, (std::vector<int>{202, 200, 201, 223, 209}));
  const Json::Value connected = First(run, "connected");
  EXPECT_EQ(connected["rdCode"], "E2e1");
  EXPECT_EQ(connected["battery"], 62);  // 60 % travels in eighths: 5 of 8
  const auto range = TextsAt(run, 50, 50);
  ASSERT_FALSE(range.empty());
  EXPECT_EQ(range.front()["text"], "X-Y range:1000 * 1000");
  EXPECT_EQ(range.front()["color"], "#ff0000");  // first tablet since start: new model
  ASSERT_FALSE(TextsAt(run, 250, 0).empty());
  EXPECT_EQ(TextsAt(run, 250, 0).front()["text"], "VID=256c   PID=006d");
  EXPECT_EQ(TextsAt(run, 500, 90).front()["text"], "Battery(%):62% ");

  // The report-rate line showed the stroke's reports at least once.
  int bestRate = 0;
  for (const auto& e : TextsAt(run, 120, 720)) bestRate = std::max(bestRate, std::stoi(e["text"].asString()));
  EXPECT_GE(bestRate, 40);
  for (const auto& e : run.trace) EXPECT_NE(e["kind"], "messageBox");

  // The stroke, red, across the middle of the canvas.
  ASSERT_FALSE(run.screenshot.isNull());
  const int w = run.screenshot.width();
  const int h = run.screenshot.height();
  int red = 0;
  for (int x = w * 3 / 10; x < w * 7 / 10; ++x) {
    red += (run.screenshot.pixel(x, h / 2) & 0xFFFFFF) == 0xFF0000 ? 1 : 0;
  }
  EXPECT_GT(red, (w * 4 / 10) * 9 / 10);
  // No ink 40 rows below it (the panel's red lines are further left).
  for (int x = w * 3 / 10; x < w * 7 / 10; ++x) {
    ASSERT_NE(run.screenshot.pixel(x, h / 2 + 40) & 0xFFFFFF, 0xFF0000u) << "ink away from the stroke at x=" << x;
  }
}

TEST(EndToEnd, UnpluggedAndPluggedInAgain) {
  QTemporaryDir dir;
  QFile scenario(dir.filePath("replug.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(R"({
    "model": "usb-vendor",
    "steps": [
      {"do": "plug"}, {"do": "wait", "ms": 700},
      {"do": "unplug"}, {"do": "wait", "ms": 700},
      {"do": "plug"}, {"do": "wait", "ms": 700}
    ]})");
  scenario.close();
  // Generous waits: the steps must each be seen on a loaded machine too.
  const ProgramRun run = RunProgram({"--simulate=" + dir.filePath("replug.json"), "--run-for", "3.5"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

  // connected, disconnected, connected; the panel of each connection.
  std::vector<std::string> sequence;
  for (const auto& e : run.trace) {
    const std::string kind = e["kind"].asString();
    if (kind == "connected" || kind == "disconnected") sequence.push_back(kind);
    if (kind == "text" && e["x"] == 50 && e["y"] == 200) sequence.push_back(e["color"].asString());
  }
  // First connection: a new model, red. Back again: the same tablet, grey.
  EXPECT_EQ(sequence, (std::vector<std::string>{"connected", "#ff0000", "disconnected", "connected", "#7f7f7f"}));
  // The tablet heard the close request only while it was there: on the
  // unplug it was gone, so the first close never reached it.
  int closes = 0;
  for (const auto& e : run.trace) closes += (e["kind"] == "request" && e["type"] == "close") ? 1 : 0;
  EXPECT_EQ(closes, 1);  // at shut-down
}

// QC.cfg from the user's config folder adds a vendor id; LogConfig.txt beside
// the program turns the log on, which records where the settings came from
// and the connection.
TEST(EndToEnd, SettingsAndLog) {
  QTemporaryDir dir;
  const QString program = dir.filePath("ostrelix");
  ASSERT_TRUE(QFile::copy(QStringLiteral(OSTRELIX_BINARY), program));
  QFile(dir.filePath("LogConfig.txt")).open(QIODevice::WriteOnly);
  QDir(dir.path()).mkpath("config/ostrelix");
  QFile qcCfg(dir.filePath("config/ostrelix/QC.cfg"));
  ASSERT_TRUE(qcCfg.open(QIODevice::WriteOnly));
  qcCfg.write(R"({"OffsetX": 3, "OffsetY": -2, "VID": ["0x1234"]})");
  qcCfg.close();
  QFile scenario(dir.filePath("other-vendor.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(R"({"identity": {"vendorId": "0x1234", "rdCode": "Oth1"},
                     "steps": [{"do": "plug"}, {"do": "wait", "ms": 400}]})");
  scenario.close();

  const ProgramRun run = RunProgram({"--simulate=" + dir.filePath("other-vendor.json"), "--run-for", "1"}, dir, program,
                                    dir.filePath("config"));
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  EXPECT_EQ(First(run, "connected")["vendorId"], 0x1234);

  const QStringList logs = QDir(dir.filePath("Log")).entryList({"ostrelix*.txt"}, QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  QFile log(dir.filePath("Log/" + logs[0]));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  const QString text = QString::fromUtf8(log.readAll());
  // The first line names the program and its version.
  EXPECT_TRUE(QRegularExpression(R"(^[\d-]{19}:ostrelix )" + QRegularExpression::escape(OSTRELIX_PROJECT_VERSION) +
                                 R"(( \([0-9A-Za-z._+~-]+\))?\r\n)")
                  .match(text)
                  .hasMatch())
      << text.toStdString();
  EXPECT_TRUE(text.contains("Settings: QC.cfg in the user's config folder: " + dir.filePath("config/ostrelix/QC.cfg")))
      << text.toStdString();
  EXPECT_TRUE(text.contains(
      QRegularExpression(R"(\d{4}-\d\d-\d\d-\d\d-\d\d-\d\d:Connect_HID  path=hid#vid_1234&pid_006d&mi_00&col01#)")))
      << text.toStdString();
}

// QC.cfg's "Language": the panel's labels in Chinese, or in English when the
// key asks for the system's language and the locale is not Chinese.
TEST(EndToEnd, LanguageKey) {
  const struct {
    const char* language;
    const char* locale;
    const char* rotaryLabel;
  } cases[] = {{"zh", "C.UTF-8", "旋钮:"},
               {"auto", "zh_CN.UTF-8", "旋钮:"},
               {"auto", "C.UTF-8", "Knob:"},
               {"en", "zh_CN.UTF-8", "Knob:"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    QTemporaryDir dir;
    QDir(dir.path()).mkpath("config/ostrelix");
    QFile qcCfg(dir.filePath("config/ostrelix/QC.cfg"));
    ASSERT_TRUE(qcCfg.open(QIODevice::WriteOnly));
    qcCfg.write(QStringLiteral(R"({"Language": "%1"})").arg(c.language).toUtf8());
    qcCfg.close();
    qputenv("LC_ALL", c.locale);
    const ProgramRun run =
        RunProgram({"--simulate", "--run-for", "1.5"}, dir, QStringLiteral(OSTRELIX_BINARY), dir.filePath("config"));
    qunsetenv("LC_ALL");
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const auto texts = TextsAt(run, 500, 50);
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.front()["text"].asString(), c.rotaryLabel);
  }
}

// Logging asked for where no log folder can be made (a file stands where
// each would go): one message on standard error and in a message box, and
// the program goes on without a log.
TEST(EndToEnd, UnusableLogFolderIsToldOnceAndTheRunGoesOn) {
  QTemporaryDir dir;
  const QString program = dir.filePath("ostrelix");
  ASSERT_TRUE(QFile::copy(QStringLiteral(OSTRELIX_BINARY), program));
  QFile(dir.filePath("LogConfig.txt")).open(QIODevice::WriteOnly);
  QFile(dir.filePath("Log")).open(QIODevice::WriteOnly);
  QFile(dir.filePath("state-file")).open(QIODevice::WriteOnly);
  const ProgramRun run =
      RunProgram({"--simulate", "--run-for", "1.5"}, dir, program, QString(), dir.filePath("state-file"));
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  const QString expected = "cannot make or write the folder " + dir.filePath("state-file/ostrelix/Log") +
                           " for the log; going on without it";
  EXPECT_EQ(run.errors.count(expected), 1) << run.errors.toStdString();
  std::vector<std::string> boxes;
  for (const auto& e : run.trace) {
    if (e["kind"] == "messageBox") boxes.push_back(e["text"].asString());
  }
  EXPECT_EQ(boxes, std::vector<std::string>{expected.toStdString()});
  EXPECT_EQ(First(run, "connected")["rdCode"], "V1k2");
}

// Without --simulate the program looks for real tablets through hidraw,
// libusb and udev; on a machine without any it starts, waits and quits
// cleanly, showing nothing.
TEST(EndToEnd, StartsCleanlyWithoutTablets) {
  QTemporaryDir dir;
  const ProgramRun run = RunProgram({"--run-for", "1.5"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  for (const auto& e : run.trace) {
    EXPECT_NE(e["kind"], "connected");
    EXPECT_NE(e["kind"], "messageBox");
    EXPECT_NE(e["kind"], "text");
  }
  EXPECT_FALSE(run.screenshot.isNull());
}

// Dialogs opened by a scenario do not keep an unattended run alive: the run
// ends on time, and the trace shows what was opened.
TEST(EndToEnd, DialogsDoNotHoldAnUnattendedRun) {
  QTemporaryDir dir;
  QFile scenario(dir.filePath("dialogs.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  // Esc closes the main window; the dialogs opened after it stay on screen.
  scenario.write(R"({"steps": [{"do": "plug"}, {"do": "menu", "command": 32778}, {"do": "key", "key": "Esc"},
                               {"do": "menu", "command": 32796}, {"do": "menu", "command": 32798}]})");
  scenario.close();
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram({"--simulate=" + dir.filePath("dialogs.json"), "--run-for", "1.5"}, dir);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  std::vector<std::string> shown;
  for (const auto& e : run.trace) {
    if (e["kind"] == "dialog") shown.push_back(e["title"].asString());
    if (e["kind"] == "messageBox") shown.push_back(e["text"].asString().substr(0, 12));
  }
  EXPECT_EQ(shown, (std::vector<std::string>{"关于", "Dialog", std::string("执行目录")}));
}

TEST(EndToEnd, RefusesABadScenarioWithAMessage) {
  QTemporaryDir dir;
  QFile scenario(dir.filePath("bad.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(R"({"identity": {}, "steps": [{"do": "fly"}]})");
  scenario.close();
  const ProgramRun run = RunProgram({"--simulate=" + dir.filePath("bad.json"), "--run-for", "1"}, dir);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.errors.contains("steps[0].do")) << run.errors.toStdString();
}

// --version needs no display: it works where Qt could not open one.
TEST(EndToEnd, VersionWithoutADisplay) {
  QProcess process;
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.remove("DISPLAY");
  env.remove("WAYLAND_DISPLAY");
  env.insert("QT_QPA_PLATFORM", "xcb");
  process.setProcessEnvironment(env);
  process.start(QStringLiteral(OSTRELIX_BINARY), {"--version"});
  ASSERT_TRUE(process.waitForFinished(30000));
  EXPECT_EQ(process.exitCode(), 0);
  const QString out = QString::fromUtf8(process.readAllStandardOutput());
  EXPECT_TRUE(QRegularExpression("^ostrelix " + QRegularExpression::escape(OSTRELIX_PROJECT_VERSION) +
                                 R"(( \([0-9A-Za-z._+~-]+\))?\n$)")
                  .match(out)
                  .hasMatch())
      << out.toStdString();
}

TEST(EndToEnd, BuiltInDemoRuns) {
  QTemporaryDir dir;
  const ProgramRun run = RunProgram({"--simulate", "--run-for", "1.5"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  EXPECT_EQ(First(run, "connected")["rdCode"], "V1k2");
  EXPECT_FALSE(run.screenshot.isNull());
}

// A tablet that stalls every answer for a minute: the run still ends on time
// (the shut-down waits for one request in flight and the close request).
TEST(EndToEnd, QuitsOnTimeWhileATabletStalls) {
  QTemporaryDir dir;
  QFile scenario(dir.filePath("stall.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(R"({"answerDelayMs": 60000, "steps": [{"do": "connect"}, {"do": "wait", "ms": 60000}]})");
  scenario.close();
  const auto start = std::chrono::steady_clock::now();
  const ProgramRun run = RunProgram({"--simulate=" + dir.filePath("stall.json"), "--run-for", "1.5"}, dir);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  // 1.5 s of run, up to two seconds of shut-down, start-up and a margin.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(First(run, "connected").isNull());
}

}  // namespace
