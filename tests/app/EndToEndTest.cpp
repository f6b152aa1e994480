// The program itself, run offscreen with a virtual tablet: what it showed
// (the trace) and what the canvas looked like when it quit (the PNG).
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>
#include <json/writer.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <map>
#include <sstream>

#include "tests/support/ProgramRun.h"
#include "tests/support/ProgramWithModels.h"

namespace {

// The program with a trace, a screenshot and a results store in the test's
// folder, and settings from that folder only.
ProgramRun RunWindow(const QStringList& arguments, const QTemporaryDir& dir,
                     const QString& program = QStringLiteral(OSTRELIX_BINARY), const QString& configHome = QString(),
                     const QString& stateHome = QString()) {
  ProgramLaunch launch;
  launch.program = program;
  launch.arguments = QStringList{"--results", dir.filePath("results.sqlite")} + arguments;
  launch.set = {{"QT_QPA_PLATFORM", "offscreen"},
                {"XDG_CONFIG_HOME", configHome.isEmpty() ? dir.filePath("no-config") : configHome},
                {"XDG_STATE_HOME", stateHome.isEmpty() ? dir.filePath("state") : stateHome}};
  launch.traceFile = dir.filePath("trace.jsonl");
  launch.screenshotFile = dir.filePath("shot.png");
  return RunProgram(launch);
}

// The program run as it is, with nothing added to its command line; its
// standard error's lines without Qt's own notes about the environment.
struct PlainRun : ProgramRun {
  QStringList errorLines;
};

// outputFile: where standard output goes (read back into output when empty).
// fileSizeLimit: the largest file the program may write (a full disk for its
// files, not for its standard output or error); below 0: none.
PlainRun RunPlain(const QStringList& arguments, const QMap<QString, QString>& environment = {},
                  const QStringList& unset = {}, const QString& outputFile = {}, long fileSizeLimit = -1) {
  ProgramLaunch launch;
  launch.program = QStringLiteral(OSTRELIX_BINARY);
  launch.arguments = arguments;
  launch.set = {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", "/nonexistent"}};
  for (const QString& name : unset) launch.set.remove(name);
  launch.set.insert(environment);
  launch.unset = unset;
  launch.outputFile = outputFile;
  if (fileSizeLimit >= 0) {
    launch.inChild = [fileSizeLimit] {
      std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails with EFBIG instead
      const rlimit limit{static_cast<rlim_t>(fileSizeLimit), RLIM_INFINITY};
      setrlimit(RLIMIT_FSIZE, &limit);
    };
  }
  PlainRun run;
  static_cast<ProgramRun&>(run) = RunProgram(launch);
  for (const QString& line : run.errors.split(u'\n', Qt::SkipEmptyParts)) {
    // Qt's own notes about the environment are not the program's.
    if (!line.startsWith("QStandardPaths:") && !line.contains("propagateSizeHints")) run.errorLines << line;
  }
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

  const ProgramRun run = RunWindow({"--simulate=" + dir.filePath("scenario.json"), "--run-for", "2.6"}, dir);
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
  const ProgramRun run = RunWindow({"--simulate=" + dir.filePath("replug.json"), "--run-for", "3.5"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

  // connected, disconnected, connected; the panel of each connection (a
  // panel drawn again in the same colour, as after the canvas is resized
  // on a slow start, counts once).
  std::vector<std::string> sequence;
  for (const auto& e : run.trace) {
    const std::string kind = e["kind"].asString();
    if (kind == "connected" || kind == "disconnected") sequence.push_back(kind);
    if (kind == "text" && e["x"] == 50 && e["y"] == 200 &&
        (sequence.empty() || sequence.back() != e["color"].asString())) {
      sequence.push_back(e["color"].asString());
    }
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

  const ProgramRun run = RunWindow({"--simulate=" + dir.filePath("other-vendor.json"), "--run-for", "1"}, dir, program,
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

// QC.cfg's ShiftStart reaches the window's day panel: it counts since the
// latest shift start (an hour ago here), not since midnight.
TEST(EndToEnd, TheDayPanelCountsSinceTheShiftStart) {
  QTemporaryDir dir;
  QDir(dir.path()).mkpath("config/ostrelix");
  const QDateTime start = QDateTime::currentDateTime().addSecs(-3600);
  const QDateTime shift(start.date(), QTime(start.time().hour(), start.time().minute()));
  QFile qcCfg(dir.filePath("config/ostrelix/QC.cfg"));
  ASSERT_TRUE(qcCfg.open(QIODevice::WriteOnly));
  qcCfg.write(QStringLiteral(R"({"ShiftStart": "%1"})").arg(shift.time().toString("HH:mm")).toUtf8());
  qcCfg.close();

  const ProgramRun run = RunWindow({"--run-for", "1"}, dir, QStringLiteral(OSTRELIX_BINARY), dir.filePath("config"));
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  EXPECT_EQ(First(run, "dayCounts")["since"].asString(), shift.toUTC().toString(Qt::ISODateWithMs).toStdString());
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
        RunWindow({"--simulate", "--run-for", "1.5"}, dir, QStringLiteral(OSTRELIX_BINARY), dir.filePath("config"));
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
      RunWindow({"--simulate", "--run-for", "1.5"}, dir, program, QString(), dir.filePath("state-file"));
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
  const ProgramRun run = RunWindow({"--run-for", "1.5"}, dir);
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
  const ProgramRun run = RunWindow({"--simulate=" + dir.filePath("dialogs.json"), "--run-for", "1.5"}, dir);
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
  const ProgramRun run = RunWindow({"--simulate=" + dir.filePath("bad.json"), "--run-for", "1"}, dir);
  EXPECT_EQ(run.exitCode, 2);
  EXPECT_TRUE(run.errors.contains("steps[0].do")) << run.errors.toStdString();
}

// --version needs no display: it works where Qt could not open one.
TEST(EndToEnd, VersionWithoutADisplay) {
  ProgramLaunch launch;
  launch.program = QStringLiteral(OSTRELIX_BINARY);
  launch.arguments = {"--version"};
  launch.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  launch.set = {{"QT_QPA_PLATFORM", "xcb"}};
  const ProgramRun run = RunProgram(launch);
  EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
  const QString& out = run.output;
  EXPECT_TRUE(QRegularExpression("^ostrelix " + QRegularExpression::escape(OSTRELIX_PROJECT_VERSION) +
                                 R"(( \([0-9A-Za-z._+~-]+\))?\n$)")
                  .match(out)
                  .hasMatch())
      << out.toStdString();
}

TEST(EndToEnd, BuiltInDemoRuns) {
  QTemporaryDir dir;
  const ProgramRun run = RunWindow({"--simulate", "--run-for", "1.5"}, dir);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  EXPECT_EQ(First(run, "connected")["rdCode"], "V1k2");
  EXPECT_FALSE(run.screenshot.isNull());
}

// A screenshot is written in the format its name says (every other run here
// writes PNG).
TEST(EndToEnd, ScreenshotInTheFormatItsNameSays) {
  QTemporaryDir dir;
  const PlainRun run = RunPlain({"--simulate", "--run-for", "1", "--screenshot", dir.filePath("shot.JPEG")});
  ASSERT_EQ(run.exitCode, 0) << run.errorLines.join('\n').toStdString();
  QFile shot(dir.filePath("shot.JPEG"));
  ASSERT_TRUE(shot.open(QIODevice::ReadOnly));
  EXPECT_TRUE(shot.read(3) == QByteArray("\xFF\xD8\xFF", 3));  // a JPEG's start of image
  EXPECT_FALSE(QImage(dir.filePath("shot.JPEG")).isNull());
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
  const ProgramRun run = RunWindow({"--simulate=" + dir.filePath("stall.json"), "--run-for", "1.5"}, dir);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  // 1.5 s of run, up to two seconds of shut-down, start-up and a margin.
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_TRUE(First(run, "connected").isNull());
}

// Mistakes on the command line and files that cannot be written end the
// program at once with status 2 and one line saying why; a mistake in the
// options adds the pointer to --help.
TEST(EndToEnd, MistakesEndAtOnceWithOneLine) {
  QTemporaryDir dir;
  const struct {
    QStringList args;
    QString message;
    bool pointsToHelp;
  } cases[] = {
      {{"--frobnicate"}, "ostrelix: unknown option: --frobnicate", true},
      {{"--simulate", "--run-for", "nan"}, "ostrelix: --run-for needs a number of seconds", true},
      {{"--trace", "--simulate", "--run-for", "1"},
       "ostrelix: --trace needs a value (FILE), not the option --simulate",
       true},
      {{"--probe-seconds", "1"}, "ostrelix: --probe-seconds works only with --probe", true},
      {{"--run-for", "1", "--run-for", "2"}, "ostrelix: --run-for is given more than once", true},
      {{"--simulate", "--run-for", "1", "--screenshot", dir.filePath("missing/shot.png")},
       "ostrelix: cannot write the screenshot",
       false},
      {{"--simulate", "--run-for", "1", "--screenshot", dir.filePath("folder.png")},
       "ostrelix: cannot write the screenshot " + dir.filePath("folder.png") + ": it is a folder",
       false},
      {{"--simulate", "--run-for", "1", "--screenshot", dir.filePath("shot.bmp")},
       "ostrelix: --screenshot needs a file name ending in .png, .jpg or .jpeg",
       true},
      {{"--simulate", "--replay-speed", "2", "--run-for", "1"},
       "ostrelix: --replay-speed works only with a HID recording given to --simulate, not the built-in demo",
       true},
      {{"--simulate", dir.filePath("scenario.json"), "--replay-speed", "2", "--run-for", "1"},
       "ostrelix: --replay-speed works only with a HID recording: " + dir.filePath("scenario.json") +
           " is a scenario (JSON)",
       false},
      {{"--simulate", "--run-for", "1", "--trace", dir.filePath("missing/t.jsonl")},
       "ostrelix: cannot write the trace file",
       false},
      // Only regular files are written (docs/trace-format.md).
      {{"--simulate", "--run-for", "1", "--trace", "/dev/full"},
       "ostrelix: cannot write the trace file /dev/full: it is a device",
       false},
      {{"--probe", "--simulate", "--trace", "/dev/full"},
       "ostrelix: cannot write the trace file /dev/full: it is a device",
       false},
  };
  QDir(dir.path()).mkdir("folder.png");
  QFile scenario(dir.filePath("scenario.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(R"({"steps": [{"do": "plug"}]})");
  scenario.close();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const auto start = std::chrono::steady_clock::now();
    const PlainRun run = RunPlain(c.args);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
    ASSERT_EQ(run.errorLines.size(), c.pointsToHelp ? 2 : 1) << run.errorLines.join('\n').toStdString();
    EXPECT_TRUE(run.errorLines[0].startsWith(c.message)) << run.errorLines[0].toStdString();
    if (c.pointsToHelp) {
      EXPECT_EQ(run.errorLines[1], "Try 'ostrelix --help' for more information.");
    }
  }
  EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));
}

// A file or the standard output that cannot be written is told once, and
// the run ends with a status that says it failed instead of 0: 1 for the
// window, 4 for the probe.
TEST(EndToEnd, WriteFaultsAreToldAndEndNonZero) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    QStringList args;
    QString outputFile;  // standard output
    int exitCode;
    std::string error;  // the one line on standard error
    long fileSizeLimit = -1;
  } cases[] = {
      {"window, trace on standard output to a full disk",
       {"--simulate", "--run-for", "1", "--trace", "-"},
       "/dev/full",
       1,
       "ostrelix: cannot write the trace on standard output: No space left on device; what follows is lost"},
      {"probe, trace to a full disk",
       {"--probe", "--simulate", "--probe-seconds", "1", "--trace", dir.filePath("trace.jsonl")},
       {},
       4,
       "ostrelix: cannot write the trace " + dir.filePath("trace.jsonl").toStdString() +
           ": File too large; what follows is lost",
       100},
      {"probe, its lines to a full disk",
       {"--probe", "--simulate", "--probe-seconds", "1"},
       "/dev/full",
       4,
       "ostrelix: cannot write the probe's lines to standard output"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const PlainRun run = RunPlain(c.args, {}, {}, c.outputFile, c.fileSizeLimit);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_EQ(run.errorLines.join('\n').toStdString(), c.error);
  }
}

// "-" writes the trace to standard output.
TEST(EndToEnd, TraceOnStandardOutput) {
  const PlainRun out = RunPlain({"--simulate", "--run-for", "1.5", "--trace", "-"});
  EXPECT_EQ(out.exitCode, 0) << out.errorLines.join('\n').toStdString();
  int connected = 0;
  for (const Json::Value& event : ParseJsonLines(out.output)) connected += event["kind"] == "connected" ? 1 : 0;
  EXPECT_EQ(connected, 1);
}

// Scenario files that are not files, too large or too deep are refused at
// once with one line naming the file; nothing blocks or reads without end.
TEST(EndToEnd, BadScenarioFilesAreRefusedAtOnce) {
  QTemporaryDir dir;
  ASSERT_EQ(mkfifo(QFile::encodeName(dir.filePath("fifo.json")).constData(), 0600), 0);
  QFile large(dir.filePath("large.json"));
  // A JSON object's start, then zeros up to one byte over the bound.
  ASSERT_TRUE(large.open(QIODevice::WriteOnly) && large.write("{") == 1 && large.resize(16 * 1024 * 1024 + 1));
  large.close();
  QFile deep(dir.filePath("deep.json"));
  ASSERT_TRUE(deep.open(QIODevice::WriteOnly));
  deep.write("{\"steps\": " + QByteArray(1000, '[') + QByteArray(1000, ']') + "}");
  deep.close();
  // A recording whose identity line nests 2,000 arrays deep (once an abort).
  QFile deepRecording(dir.filePath("deep.hid"));
  ASSERT_TRUE(deepRecording.open(QIODevice::WriteOnly));
  deepRecording.write("# ostrelix recording 1\n# ostrelix identity {\"maxX\":32767,\"vendorId\":" +
                      QByteArray(2000, '[') + QByteArray(2000, ']') + "}\nR: 0\nN: tablet\nI: 3 256c 006d\n");
  deepRecording.close();
  const struct {
    QString file;
    QString message;
  } cases[] = {
      {"/dev/zero", "ostrelix: /dev/zero is not a regular file"},
      {dir.filePath("fifo.json"), "ostrelix: " + dir.filePath("fifo.json") + " is not a regular file"},
      {dir.path(), "ostrelix: " + dir.path() + " is not a regular file"},
      {dir.filePath("missing.json"),
       "ostrelix: cannot open " + dir.filePath("missing.json") + ": No such file or directory"},
      {dir.filePath("large.json"),
       "ostrelix: scenario " + dir.filePath("large.json") + " is larger than 16777216 bytes"},
      {dir.filePath("deep.json"), "ostrelix: scenario " + dir.filePath("deep.json") +
                                      ": not JSON: line 1, column 74: nested more than 64 levels deep"},
      {dir.filePath("deep.hid"),
       "ostrelix: recording " + dir.filePath("deep.hid") +
           ": line 2: ostrelix identity: not JSON: column 29: nested more than 4 levels deep"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.toStdString());
    const auto start = std::chrono::steady_clock::now();
    const PlainRun run = RunPlain({"--simulate", c.file, "--run-for", "1"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.errorLines.join('\n').toStdString(), c.message.toStdString());
  }
}

// A QC.cfg with a problem is read as far as it goes, and the problem is told
// once: on standard error, in the log and in the trace. --check-config shows
// it and ends with status 1.
TEST(EndToEnd, SettingsProblemsAreToldOnceAndChecked) {
  QTemporaryDir dir;
  const QString program = dir.filePath("ostrelix");
  ASSERT_TRUE(QFile::copy(QStringLiteral(OSTRELIX_BINARY), program));
  // The golden models beside it, as the build has them: not a problem here.
  ASSERT_TRUE(QFile::copy(QFileInfo(QStringLiteral(OSTRELIX_BINARY)).dir().filePath("QcModels.json"),
                          dir.filePath("QcModels.json")));
  QFile(dir.filePath("LogConfig.txt")).open(QIODevice::WriteOnly);
  QFile qcCfg(dir.filePath("QC.cfg"));
  ASSERT_TRUE(qcCfg.open(QIODevice::WriteOnly));
  qcCfg.write(R"({"OffsetX": 3, "OffsetY": -2, "VID": "0x1234"})");
  qcCfg.close();
  const QString problem = "QC.cfg " + dir.filePath("QC.cfg") + ": VID is not an array of texts: no vendor id is read";

  const ProgramRun run = RunWindow({"--simulate", "--run-for", "1"}, dir, program);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  QStringList errors = run.errors.split(u'\n', Qt::SkipEmptyParts);
  errors.removeIf([](const QString& line) { return !line.startsWith("ostrelix"); });
  EXPECT_EQ(errors.join('\n').toStdString(), ("ostrelix: warning: " + problem).toStdString());
  EXPECT_EQ(First(run, "warning")["text"].asString(), problem.toStdString());
  const QStringList logs = QDir(dir.filePath("Log")).entryList({"ostrelix*.txt"}, QDir::Files);
  ASSERT_EQ(logs.size(), 1);
  QFile log(dir.filePath("Log/" + logs[0]));
  ASSERT_TRUE(log.open(QIODevice::ReadOnly));
  EXPECT_EQ(QString::fromUtf8(log.readAll()).count("Warning: " + problem), 1);

  ProgramLaunch check;
  check.program = program;
  check.arguments = {"--check-config"};
  check.set = {{"XDG_CONFIG_HOME", dir.filePath("no-config")}};
  const ProgramRun checked = RunProgram(check);
  EXPECT_EQ(checked.exitCode, 1) << checked.errors.toStdString();
  const QString& report = checked.output;
  EXPECT_TRUE(report.contains("  problem: VID is not an array of texts: no vendor id is read\n"))
      << report.toStdString();
  EXPECT_TRUE(report.contains("  in effect: OffsetX 3, OffsetY -2; vendor ids none;")) << report.toStdString();
  EXPECT_TRUE(report.contains("  in effect: 4 golden models:")) << report.toStdString();
  EXPECT_TRUE(report.endsWith("1 problem found.\n")) << report.toStdString();
}

// Without a display the window does not start: one line with the hint and
// status 2, at once, instead of Qt's abort. Help and the probe need none.
TEST(EndToEnd, NoDisplayEndsWithAHint) {
  const QStringList noDisplay{"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"};
  const struct {
    QStringList args;
    QMap<QString, QString> environment;
    int exitCode = 0;
    const char* firstError = nullptr;  // nullptr: none
  } cases[] = {
      {{"--simulate", "--run-for", "1"}, {}, 2, "ostrelix: no display (DISPLAY is not set); run with -platform"},
      {{"--simulate", "--run-for", "1"}, {{"DISPLAY", ":97"}}, 2, "ostrelix: cannot open the display :97; run with"},
      {{"-platform", "offscreen", "--simulate", "--run-for", "1"}, {}, 0, nullptr},
      {{"--help"}, {}, 0, nullptr},
      {{"--probe", "--simulate", "--probe-seconds", "1"}, {}, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const PlainRun run = RunPlain(c.args, c.environment, noDisplay);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errorLines.join('\n').toStdString();
    if (c.firstError != nullptr) {
      ASSERT_EQ(run.errorLines.size(), 1) << run.errorLines.join('\n').toStdString();
      EXPECT_TRUE(run.errorLines[0].startsWith(c.firstError)) << run.errorLines[0].toStdString();
      EXPECT_TRUE(run.errorLines[0].endsWith("or under xvfb-run")) << run.errorLines[0].toStdString();
    }
  }
}

// --- The check of each unit: verdicts in the trace, results in the store ---

// A run of ostrelix --export and the file it wrote.
struct Exported : ProgramRun {
  QString file;
};

// ostrelix --export, headless, from the store of a run.
Exported RunExport(const QTemporaryDir& dir, const QString& name, const QStringList& filters = {}) {
  ProgramLaunch launch;
  launch.program = QStringLiteral(OSTRELIX_BINARY);
  launch.arguments = QStringList{"--export", dir.filePath(name), "--results", dir.filePath("results.sqlite")} + filters;
  launch.unset = {"DISPLAY", "WAYLAND_DISPLAY"};
  launch.set = {{"XDG_CONFIG_HOME", dir.filePath("no-config")}, {"XDG_STATE_HOME", dir.filePath("state")}};
  launch.limit = std::chrono::seconds(30);
  Exported e;
  static_cast<ProgramRun&>(e) = RunProgram(launch);
  QFile file(dir.filePath(name));
  if (file.open(QIODevice::ReadOnly)) e.file = QString::fromUtf8(file.readAll());
  return e;
}

std::vector<Json::Value> All(const ProgramRun& run, const char* kind) {
  std::vector<Json::Value> out;
  for (const auto& e : run.trace) {
    if (e["kind"] == kind) out.push_back(e);
  }
  return out;
}

std::vector<std::string> Strings(const Json::Value& array) {
  std::vector<std::string> out;
  for (const auto& v : array) out.push_back(v.asString());
  return out;
}

// The README's first command: the built-in demo reaches PASS on screen and in
// the trace, its result is stored, and --export writes it out (filtered by
// verdict and date too).
TEST(EndToEndCheck, TheDemoPassesAndItsResultIsStoredAndExported) {
  QTemporaryDir dir;
  const QString program = ProgramWithModels(dir);
  ASSERT_FALSE(program.isEmpty());
  // A 1920 x 1080 screen: the checklist's dock starts unfolded (on narrow
  // screens it starts as a slim strip, without the pictures).
  QFile screens(dir.filePath("screens.json"));
  ASSERT_TRUE(screens.open(QIODevice::WriteOnly));
  screens.write(R"({"screens": [{"name": "wide", "x": 0, "y": 0, "width": 1920, "height": 1080,
                                 "logicalDpi": 96, "logicalBaseDpi": 96, "dpr": 1}]})");
  screens.close();
  const ProgramRun run = RunWindow({"-platform", "offscreen:configfile=" + dir.filePath("screens.json"), "--simulate",
                                    "--run-for", "19", "--window-screenshot", dir.filePath("window.png")},
                                   dir, program);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();

  // The whole window as evidence: the canvas and beside it the checklist
  // with PASS in its colour (the panel's #1b7f35) and the pictures (the
  // histogram's median line, #1565c0).
  QImage window(dir.filePath("window.png"));
  ASSERT_FALSE(window.isNull());
  ASSERT_FALSE(run.screenshot.isNull());
  EXPECT_GT(window.width(), run.screenshot.width());
  EXPECT_GE(window.height(), run.screenshot.height());
  int passPixels = 0;
  int medianPixels = 0;
  for (int y = 0; y < window.height(); ++y) {
    for (int x = 0; x < window.width(); ++x) {
      const QRgb rgb = window.pixel(x, y) & 0xFFFFFF;
      passPixels += rgb == 0x1b7f35 ? 1 : 0;
      medianPixels += rgb == 0x1565c0 ? 1 : 0;
    }
  }
  EXPECT_GT(passPixels, 5000);  // the verdict's box
  EXPECT_GT(medianPixels, 40);  // a line two pixels wide

  const auto verdicts = All(run, "verdict");
  ASSERT_EQ(verdicts.size(), 1u);
  const Json::Value& verdict = verdicts[0];
  EXPECT_EQ(verdict["verdict"], "PASS");
  EXPECT_EQ(verdict["rdCode"], "V1k2");
  EXPECT_TRUE(verdict["failed"].isArray() && verdict["failed"].empty());
  // Every item appeared pending, and every one passed.
  std::map<std::string, std::vector<std::string>> states;
  for (const auto& e : All(run, "check")) states[e["item"].asString()].push_back(e["state"].asString());
  EXPECT_EQ(states.size(), 20u);
  for (const auto& [item, seen] : states) {
    EXPECT_EQ(seen.front(), "pending") << item;
    EXPECT_EQ(seen.back(), "pass") << item;
  }

  const Exported all = RunExport(dir, "all.csv");
  ASSERT_EQ(all.exitCode, 0) << all.errors.toStdString();
  EXPECT_EQ(all.output.trimmed(), "1 results exported to " + dir.filePath("all.csv"));
  const QStringList lines = all.file.split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << all.file.toStdString();
  EXPECT_TRUE(lines[1].startsWith(QString::fromStdString(verdict["resultId"].asString()) + ","))
      << lines[1].toStdString();
  EXPECT_TRUE(lines[1].contains(",PASS,")) << lines[1].toStdString();

  const struct {
    QStringList filters;
    int results = 0;
  } cases[] = {{{"--verdict", "pass"}, 1},
               {{"--verdict", "fail"}, 0},
               {{"--since", "2000-01-01"}, 1},
               {{"--since", "2999-01-01"}, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.filters.join(' ').toStdString());
    const Exported e = RunExport(dir, "some.json", c.filters);
    ASSERT_EQ(e.exitCode, 0) << e.errors.toStdString();
    Json::Value array;
    std::istringstream in(e.file.toStdString());
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &array, &errors)) << errors;
    ASSERT_EQ(array.size(), static_cast<Json::ArrayIndex>(c.results));
    if (c.results == 1) {
      EXPECT_EQ(array[0]["result_id"], verdict["resultId"]);
    }
  }
}

// The faulty unit (a dead express key, a slow report rate) is unplugged with
// its check in progress: FAIL naming both, and the result is kept.
TEST(EndToEndCheck, TheFaultyUnitFailsNamingItsDeadKeyAndItsRateAndIsKept) {
  QTemporaryDir dir;
  const QString program = ProgramWithModels(dir);
  ASSERT_FALSE(program.isEmpty());
  const ProgramRun run =
      RunWindow({"--simulate=" OSTRELIX_SOURCE_DIR "/docs/faulty-unit-scenario.json", "--run-for", "16"}, dir, program);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  const auto verdicts = All(run, "verdict");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0]["verdict"], "FAIL");
  std::string figures;  // the items' last figures, to tell a failure's story
  for (const auto& e : All(run, "check")) figures += e["item"].asString() + ": " + e["figure"].asString() + "\n";
  EXPECT_EQ(Strings(verdicts[0]["failed"]), (std::vector<std::string>{"express key 5", "report rate"})) << figures;
  // The verdict came with the unplugging, not with the end of the run
  // (which would have made it ABORTED).

  const Exported failed = RunExport(dir, "failed.csv", {"--verdict", "fail"});
  ASSERT_EQ(failed.exitCode, 0) << failed.errors.toStdString();
  const QStringList lines = failed.file.split("\r\n", Qt::SkipEmptyParts);
  ASSERT_EQ(lines.size(), 2) << failed.file.toStdString();
  EXPECT_TRUE(lines[1].contains("express key 5; report rate")) << lines[1].toStdString();
}

// A unit whose check never ends by itself: the operator's End check (the
// menu command) fails its pending items by name, and the result carries the
// unit's USB serial number (quoted in the CSV); a unit with no golden model
// fails its identity at once. Both stored.
TEST(EndToEndCheck, EndCheckCommandAndUnknownModel) {
  QTemporaryDir dir;
  const QString program = ProgramWithModels(dir);
  ASSERT_FALSE(program.isEmpty());
  QFile scenario(dir.filePath("end.json"));
  ASSERT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(R"({"identity": {"serialNumber": "VS-0001, \"A\""}, "steps": [
      {"do": "connect"},
      {"do": "wait", "ms": 600},
      {"do": "menu", "command": 32810},
      {"do": "wait", "ms": 300},
      {"do": "disconnect"},
      {"do": "wait", "ms": 300}]})");
  scenario.close();
  const ProgramRun run = RunWindow({"--simulate=" + dir.filePath("end.json"), "--run-for", "2.5"}, dir, program);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  const auto verdicts = All(run, "verdict");
  ASSERT_EQ(verdicts.size(), 1u);  // the unplugging after the command ends nothing more
  EXPECT_EQ(verdicts[0]["verdict"], "FAIL");
  EXPECT_EQ(verdicts[0]["serial"], "VS-0001, \"A\"");  // the unit's USB serial number
  const std::vector<std::string> failed = Strings(verdicts[0]["failed"]);
  EXPECT_EQ(failed.size(), 19u);  // all but the identity
  EXPECT_NE(std::find(failed.begin(), failed.end(), "express key 8"), failed.end());
  EXPECT_EQ(std::find(failed.begin(), failed.end(), "identity"), failed.end());

  QFile unknown(dir.filePath("unknown.json"));
  ASSERT_TRUE(unknown.open(QIODevice::WriteOnly));
  unknown.write(R"({"identity": {"rdCode": "Zz99"}, "steps": [{"do": "connect"}, {"do": "wait", "ms": 500}]})");
  unknown.close();
  const ProgramRun second = RunWindow({"--simulate=" + dir.filePath("unknown.json"), "--run-for", "1.2"}, dir, program);
  ASSERT_EQ(second.exitCode, 0) << second.errors.toStdString();
  const auto checks = All(second, "check");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back()["item"], "identity");
  EXPECT_EQ(checks.back()["state"], "fail");
  EXPECT_EQ(checks.back()["figure"], "unknown model Zz99");

  const Exported both = RunExport(dir, "both.csv");
  ASSERT_EQ(both.exitCode, 0) << both.errors.toStdString();
  EXPECT_EQ(both.output.trimmed(), "2 results exported to " + dir.filePath("both.csv"));
  EXPECT_TRUE(both.file.contains(R"(,"VS-0001, ""A""",)")) << both.file.toStdString();
}

// A golden-model file with a mistake: told once, naming the place; the
// station runs on and each check says there is no golden model.
TEST(EndToEndCheck, MalformedModelsFileIsToldOnceAndTheStationRuns) {
  QTemporaryDir dir;
  const QString program = dir.filePath("ostrelix");
  ASSERT_TRUE(QFile::copy(QStringLiteral(OSTRELIX_BINARY), program));
  QFile models(dir.filePath("QcModels.json"));
  ASSERT_TRUE(models.open(QIODevice::WriteOnly));
  models.write("{\"version\": 1, \"models\": {\"V1k2\": {\"identity\": {\"maxX\": -4}}}}");
  models.close();
  const ProgramRun run = RunWindow({"--simulate", "--run-for", "1.5"}, dir, program);
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  std::vector<std::string> boxes;
  for (const auto& e : All(run, "messageBox")) boxes.push_back(e["text"].asString());
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("QcModels.json:1:"), std::string::npos) << boxes[0];
  EXPECT_NE(boxes[0].find("models.V1k2.identity"), std::string::npos) << boxes[0];
  EXPECT_EQ(run.errors.count("QcModels.json not used"), 1) << run.errors.toStdString();
  // The station's set-up is at fault, not the unit: ERROR.
  const auto checks = All(run, "check");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back()["state"], "error");
  EXPECT_EQ(checks.back()["figure"].asString().rfind("no golden model: ", 0), 0u) << checks.back()["figure"];
  const auto verdicts = All(run, "verdict");
  ASSERT_EQ(verdicts.size(), 1u);
  EXPECT_EQ(verdicts[0]["verdict"], "ERROR");
}

// --export's mistakes: a store that is not there, a name that is neither CSV
// nor JSON, a bad filter; no file is left behind.
TEST(EndToEndCheck, ExportMistakes) {
  QTemporaryDir dir;
  const struct {
    QString name;
    QStringList filters;
    int exitCode;
    const char* message;
  } cases[] = {{"out.csv", {}, 1, "results.sqlite"},
               {"out.txt", {}, 2, "--export needs a file name ending in .csv or .json"},
               {"out.csv", {"--verdict", "maybe"}, 2, "--verdict needs pass, fail, error or aborted"},
               {"out.csv", {"--since", "yesterday"}, 2, "--since needs a date"},
               {"out.csv", {"--until", "2026-05-28\n"}, 2, "--until needs a date"},
               {"link.csv", {}, 2, "link.csv: it is a symbolic link"}};
  // A symbolic link at the target is never replaced, nor written through.
  ASSERT_TRUE(QFile::link(dir.filePath("elsewhere.csv"), dir.filePath("link.csv")));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    const Exported e = RunExport(dir, c.name, c.filters);
    EXPECT_EQ(e.exitCode, c.exitCode);
    EXPECT_TRUE(e.errors.contains(c.message)) << e.errors.toStdString();
    EXPECT_FALSE(QFile::exists(dir.filePath(c.name)));
  }
  EXPECT_TRUE(QFileInfo(dir.filePath("link.csv")).isSymLink());
  EXPECT_FALSE(QFile::exists(dir.filePath("elsewhere.csv")));
}

// --- Keeping results when the store, the fallback file or the server fail ---

// A listening socket that takes connections and never answers: a server that
// went silent.
class SilentServer {
 public:
  SilentServer() {
    m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(m_fd, 8) == 0 &&
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
      m_port = ntohs(address.sin_port);
    }
  }
  ~SilentServer() { close(m_fd); }
  int port() const { return m_port; }

 private:
  int m_fd = -1;
  int m_port = 0;
};

// The station quits within 2 s of its time whatever holds its store (another
// program's lock) or its fleet server (one that never answers): each run's
// time beside a run with neither, in the same test. The ended check is kept
// all the same (in the fallback file while the store is locked).
TEST(EndToEndResults, QuittingIsBoundedWhateverHoldsTheStoreOrTheServer) {
  SilentServer silent;
  ASSERT_NE(silent.port(), 0);
  const struct Case {
    const char* name;
    bool lockStore;
    bool silentServer;
  } cases[] = {
      {"neither (the reference)", false, false},
      {"the store locked by another program", true, false},
      {"a server that never answers", false, true},
      {"both", true, true},
  };
  double reference = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString config = dir.filePath("config");
    QDir().mkpath(config + "/ostrelix");
    QFile qcCfg(config + "/ostrelix/QC.cfg");
    ASSERT_TRUE(qcCfg.open(QIODevice::WriteOnly));
    if (c.silentServer) {
      qcCfg.write(QStringLiteral(R"({"ResultServer": "host=127.0.0.1 port=%1 dbname=qc user=station7"})")
                      .arg(silent.port())
                      .toUtf8());
    } else {
      qcCfg.write("{}");
    }
    qcCfg.close();
    int lockFd = -1;
    if (c.lockStore) {
      // SQLite's own locks are fcntl locks on the file: one over all of it
      // keeps every SQLite connection of another process out.
      lockFd = open(dir.filePath("results.sqlite").toLocal8Bit().constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
      struct flock whole {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      ASSERT_EQ(fcntl(lockFd, F_SETLK, &whole), 0);
    }
    const auto before = std::chrono::steady_clock::now();
    const ProgramRun run = RunWindow({"--simulate", "--run-for", "3"}, dir, QStringLiteral(OSTRELIX_BINARY), config);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
    if (lockFd >= 0) close(lockFd);
    EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const std::size_t checks = All(run, "verdict").size();
    EXPECT_GE(checks, 1u);
    if (c.lockStore) {
      QFile fallback(dir.filePath("state/ostrelix/unstored-results.jsonl"));
      ASSERT_TRUE(fallback.open(QIODevice::ReadOnly));
      EXPECT_EQ(static_cast<std::size_t>(fallback.readAll().count('\n')), checks);
    }
    if (reference == 0) {
      reference = took;
    } else {
      EXPECT_LT(took - reference, 2.0) << took << " s against " << reference << " s";
    }
  }
}

// Neither the store nor the fallback file can be written: the run tells how
// many results it could keep nowhere, in its trace and on standard error, and
// ends with status 1.
TEST(EndToEndResults, ResultsKeptNowhereEndTheRunWithStatus1) {
  QTemporaryDir dir;
  ASSERT_TRUE(QDir().mkpath(dir.filePath("results.sqlite")));  // a folder where the store should be
  QFile stateFile(dir.filePath("state-file"));
  ASSERT_TRUE(stateFile.open(QIODevice::WriteOnly));  // a file where the state folder should be
  stateFile.close();
  const ProgramRun run =
      RunWindow({"--simulate", "--run-for", "3"}, dir, QStringLiteral(OSTRELIX_BINARY), {}, dir.filePath("state-file"));
  EXPECT_EQ(run.exitCode, 1) << run.errors.toStdString();
  const std::size_t checks = All(run, "verdict").size();
  ASSERT_GE(checks, 1u);
  const auto told = All(run, "unkeptResults");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0]["count"].asUInt64(), checks);
  EXPECT_EQ(told[0]["left"].asUInt64(), checks);
  EXPECT_TRUE(run.errors.contains(
      QStringLiteral("%1 result%2 of this run could not be stored anywhere").arg(checks).arg(checks == 1 ? "" : "s")))
      << run.errors.toStdString();
}

}  // namespace
