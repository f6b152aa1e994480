// `ostrelix --probe` on the virtual tablet (--simulate): the lines it prints,
// its exit status and its trace, on each carrier, as it would run against a
// real tablet.
#include <gtest/gtest.h>
#include <json/reader.h>
#include <json/value.h>

#include <QFile>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ProgramRun.h"
#include "tests/support/ProgramWithModels.h"
#include "tests/support/TargetKinds.h"

namespace {

// A probe's run with its standard output as lines.
struct ProbeRun : ProgramRun {
  std::vector<std::string> lines;
};

// The probe with a scenario file (or the built-in demo when scenarioJson is
// empty) and a trace.
// program: the binary to run (a copy with golden models beside it).
ProbeRun RunProbe(const std::string& scenarioJson, const QStringList& extra, const QTemporaryDir& dir,
                  const QString& program = QStringLiteral(OSTRELIX_BINARY)) {
  QStringList arguments{"--probe"};
  if (scenarioJson.empty()) {
    arguments << "--simulate";
  } else {
    QFile scenario(dir.filePath("scenario.json"));
    EXPECT_TRUE(scenario.open(QIODevice::WriteOnly));
    scenario.write(scenarioJson.data(), static_cast<qint64>(scenarioJson.size()));
    scenario.close();
    arguments << "--simulate=" + dir.filePath("scenario.json");
  }
  ProgramLaunch launch;
  launch.program = program;
  launch.arguments = arguments + extra;
  launch.unset = {"DISPLAY", "QT_QPA_PLATFORM"};  // the probe needs none
  launch.set = {{"XDG_CONFIG_HOME", dir.filePath("no-config")}};
  launch.traceFile = dir.filePath("trace.jsonl");
  ProbeRun run;
  static_cast<ProgramRun&>(run) = RunProgram(launch);
  std::istringstream out(run.output.toStdString());
  for (std::string line; std::getline(out, line);) run.lines.push_back(line);
  return run;
}

// Whether lines holds lines starting with each of the prefixes, in that order.
bool InOrder(const std::vector<std::string>& lines, const std::vector<std::string>& prefixes, std::string* missing) {
  std::size_t at = 0;
  for (const std::string& prefix : prefixes) {
    while (at < lines.size() && !lines[at].starts_with(prefix)) ++at;
    if (at == lines.size()) {
      *missing = prefix;
      return false;
    }
    ++at;
  }
  return true;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\n";
  return text;
}

TEST(ProbeEndToEnd, FindsTheVirtualTabletOnEachCarrier) {
  struct Case {
    const char* name;
    std::string scenario;  // empty: the built-in demo
    QStringList extra;
    std::vector<std::string> expected;   // line prefixes, in order
    std::vector<std::string> alsoShown;  // line prefixes, anywhere
    std::vector<std::string> requests;   // the trace's requests (type:index or hex), in order
  };
  const Case cases[] = {
      {"demo over HID",
       "",
       {"--probe-seconds", "2.5", "--probe-feature", "0x0203,258"},
       {"log Settings: no QC.cfg, defaults used", "log Connect_HID  path=hid#vid_256c&pid_006d&mi_00&col01#",
        "node virtual:7&virt&1:hid0 hid#vid_256c&pid_006d&mi_00&col01#7&virt&1&0",
        // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, written in two
        "connected vid=256c pid=006d kind=0 maxX=50800 maxY=31750 pressure=8191 lpi=5080 buttons=2 keys=8 softkeys=0 "
        "p13=0 p14=0 p15=0 oem=OX01 rd=V1k2 fw=261201 fw2=",
        "battery 87", "product Virtual Pen Tablet M", "report 08 8", "rate ", "probe: a tablet was found"},
       {"feature SUCCESS"},
       {"string:202", "string:200", "string:201", "string:223", "string:209", "feature:16 03 02 00 02 01 00 00",
        "close:205"}},
      {"vendor USB interface",
       R"({"model": "usb-vendor", "steps": [{"do": "connect"}, {"do": "wait", "ms": 300},
           {"do": "stroke", "points": [[0, 0], [30000, 30000]], "durationMs": 1000, "rateHz": 200}]})",
       {"--probe-seconds", "2"},
       {"log Connect_USB  path=usb#vid_256c&pid_0070&mi_00#", "node virtual:7&virt&1:usb0 usb#vid_256c&pid_0070&mi_00#",
        "connected vid=256c pid=0070 kind=0", "battery 100", "product Virtual Vendor Tablet", "report 08 8", "rate ",
        "probe: a tablet was found"},
       {},
       {"string:202", "string:200", "string:201", "string:223", "string:209", "close:205"}},
      {"Bluetooth LE beside a USB tablet",
       R"({"model": "ble-pen", "alsoAttached": ["usb-vendor"], "identity": {"rdCode": "Bt01", "battery": 40},
           "steps": [{"do": "wait", "ms": 300}, {"do": "connect"}, {"do": "wait", "ms": 500},
                     {"do": "stroke", "points": [[0, 0], [1000, 1000]], "durationMs": 1000, "rateHz": 100}]})",
       {"--probe-seconds", "2.5"},
       {"node virtual:7&virt&1:gatt hid#vid_256c&pid_0090#", "connected vid=256c pid=0090 kind=0", "battery 40",
        "report 08 8", "rate ", "ble BLE UnregisterEvent m_commandEventHandle",
        "ble BLE UnregisterEvent m_penDataEventHandle", "probe: a tablet was found"},
       {},
       {"command:cd c8 00 00 00 00 00 00", "command:cd c9 00 00 00 00 00 00", "command:cd d1 00 00 00 00 00 00",
        "close:cd cd 00 00 00 00 00 00"}},
      {"a tablet plugged in and pulled out",
       R"({"steps": [{"do": "wait", "ms": 300}, {"do": "connect"}, {"do": "wait", "ms": 700}, {"do": "disconnect"}]})",
       {"--probe-seconds", "2"},
       {"connected vid=256c pid=006d", "log 1 DoReadData failed. Err=19", "disconnected", "probe: a tablet was found"},
       {},
       {"string:202", "string:200", "string:201", "string:223", "string:209"}},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const ProbeRun run = RunProbe(c.scenario, c.extra, dir);
    ASSERT_EQ(run.exitCode, 0) << c.name << "\n" << Joined(run.lines) << run.errors.toStdString();
    std::string missing;
    EXPECT_TRUE(InOrder(run.lines, c.expected, &missing)) << c.name << ": no \"" << missing << "\" in\n"
                                                          << Joined(run.lines);
    for (const std::string& prefix : c.alsoShown) {
      EXPECT_TRUE(InOrder(run.lines, {prefix}, &missing)) << c.name << ": no \"" << prefix << "\"";
    }
    EXPECT_EQ(run.lines.back(), "probe: a tablet was found") << c.name;

    std::vector<std::string> requests;
    int connected = 0;
    for (const auto& e : run.trace) {
      if (e["kind"] == "connected") ++connected;
      if (e["kind"] != "request") continue;
      const std::string detail = e.isMember("hex") ? e["hex"].asString() : std::to_string(e["index"].asInt());
      requests.push_back(e["type"].asString() + ":" + detail);
    }
    EXPECT_EQ(requests, c.requests) << c.name;
    EXPECT_EQ(connected, 1) << c.name;
  }
}

TEST(ProbeEndToEnd, SaysWhenNoTabletWasFound) {
  QTemporaryDir dir;
  const ProbeRun run = RunProbe(R"({"steps": [{"do": "wait", "ms": 100}]})", {"--probe-seconds", "1"}, dir);
  EXPECT_EQ(run.exitCode, 1);
  // The version first, then the settings and the verdict.
  ASSERT_FALSE(run.lines.empty());
  EXPECT_TRUE(run.lines.front() == "ostrelix " OSTRELIX_PROJECT_VERSION ||
              run.lines.front().starts_with("ostrelix " OSTRELIX_PROJECT_VERSION " ("))
      << run.lines.front();
  EXPECT_EQ(std::vector<std::string>(run.lines.begin() + 1, run.lines.end()),
            (std::vector<std::string>{"log Settings: no QC.cfg, defaults used", "probe: no tablet found"}));
  EXPECT_TRUE(run.trace.empty());
}

// A tablet whose nodes cannot be opened is told apart from no tablet: the
// node, the reason and the way to mend it, and exit status 3.
TEST(ProbeEndToEnd, SaysWhichNodeCannotBeOpenedAndWhy) {
  struct Case {
    const char* name;
    std::string scenario;
    int exitCode;
    std::vector<std::string> expected;  // line prefixes, in order
  };
  const Case cases[] = {
      {"no access to the HID node",
       R"({"refuseOpen": "permission", "steps": [{"do": "connect"}, {"do": "wait", "ms": 3000}]})",
       3,
       {"cannot open virtual:7&virt&1:hid0 (hid#vid_256c&pid_006d&mi_00&col01#7&virt&1&0): no access rights",
        "probe: a tablet is there but cannot be opened: virtual:7&virt&1:hid0: no access rights "
        "(Permission denied); see docs/real-tablet.md"}},
      {"vendor USB interface held by another program",
       R"({"model": "usb-vendor", "refuseOpen": "busy", "steps": [{"do": "connect"}, {"do": "wait", "ms": 3000}]})",
       3,
       {"cannot open virtual:7&virt&1:usb0 (usb#vid_256c&pid_0070&mi_00#7&virt&1): busy: another program holds it",
        "probe: a tablet is there but cannot be opened: virtual:7&virt&1:usb0: busy"}},
      {"another vendor's node that cannot be opened does not count",
       R"({"identity": {"vendorId": "0x1234"}, "refuseOpen": "permission",
           "steps": [{"do": "connect"}, {"do": "wait", "ms": 3000}]})",
       1,
       {"probe: no tablet found"}},
  };
  for (const Case& c : cases) {
    QTemporaryDir dir;
    const ProbeRun run = RunProbe(c.scenario, {"--probe-seconds", "1.5"}, dir);
    EXPECT_EQ(run.exitCode, c.exitCode) << c.name << "\n" << Joined(run.lines) << run.errors.toStdString();
    std::string missing;
    EXPECT_TRUE(InOrder(run.lines, c.expected, &missing)) << c.name << ": no \"" << missing << "\" in\n"
                                                          << Joined(run.lines);
    int refusedLines = 0;
    for (const auto& line : run.lines) refusedLines += line.starts_with("cannot open ") ? 1 : 0;
    EXPECT_EQ(refusedLines, c.exitCode == 3 ? 1 : 0) << c.name << ": said once, not every second";
    int refusedEvents = 0;
    for (const auto& e : run.trace) refusedEvents += e["kind"] == "refused" ? 1 : 0;
    EXPECT_EQ(refusedEvents, refusedLines) << c.name;
  }
}

}  // namespace

namespace {

// A run through bash and how long it took.
struct ShellRun : ProgramRun {
  double seconds = 0;
};

// The program through bash: command is a pipeline in which OSTRELIX stands
// for the program; the program's own exit status is the run's. fullDisk: no
// file the run writes may grow (its standard output and error may).
ShellRun RunShell(const QString& command, const QTemporaryDir& dir, bool fullDisk = false) {
  QString script = command;
  script.replace("OSTRELIX", QStringLiteral(OSTRELIX_BINARY));
  if (fullDisk) script = QStringLiteral("trap '' XFSZ; ulimit -f 0; ") + script;
  script += QStringLiteral("; exit ${PIPESTATUS[0]}");
  ProgramLaunch launch;
  launch.program = "bash";
  launch.arguments = {"-c", script};
  launch.unset = {"DISPLAY", "QT_QPA_PLATFORM"};
  launch.set = {{"XDG_CONFIG_HOME", dir.filePath("no-config")}};
  launch.limit = std::chrono::seconds(90);
  const auto start = std::chrono::steady_clock::now();
  ShellRun run;
  static_cast<ProgramRun&>(run) = RunProgram(launch);
  run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return run;
}

// The probe stops at the first line it cannot write: a reader that went away
// after the first line ends a 30-second probe at once, with status 4.
TEST(ProbeEndToEnd, StopsAtTheFirstOutputItCannotWrite) {
  QTemporaryDir dir;
  const struct {
    const char* name;
    QString command;
  } cases[] = {
      {"JSON lines, a tablet", "OSTRELIX --probe --json --simulate --probe-seconds 30 | head -1"},
      {"plain lines, a tablet", "OSTRELIX --probe --simulate --probe-seconds 30 | head -1"},
      {"nothing more to print",
       "OSTRELIX --probe --probe-seconds 30 --simulate=" + dir.filePath("empty.json") + " | { head -1; sleep 1; }"},
  };
  QFile empty(dir.filePath("empty.json"));
  ASSERT_TRUE(empty.open(QIODevice::WriteOnly));
  empty.write(R"({"steps": [{"do": "wait", "ms": 60000}]})");
  empty.close();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const ShellRun run = RunShell(c.command, dir);
    EXPECT_EQ(run.exitCode, 4) << run.errors.toStdString();
    EXPECT_LT(run.seconds, 15) << "the probe ran on without a reader";
    EXPECT_EQ(run.errors.toStdString(), "ostrelix: cannot write the probe's lines to standard output\n");
    EXPECT_TRUE(run.output.startsWith(c.name[0] == 'J' ? "{\"kind\":\"version\"" : "ostrelix "))
        << run.output.toStdString();
  }
}

// --record never unlinks or writes through what is at its name: a device
// node, a link or a FIFO is refused before the probe starts (status 2); a
// recording that cannot be written (a full disk) stops the probe with status
// 4 and leaves the file that was there as it was.
TEST(ProbeEndToEnd, TheRecordingsFileIsNeverUnlinkedAndItsFaultsEndNonZero) {
  const struct {
    const char* name;
    TargetKind kind;
    bool fullDisk;
    int exitCode;
    std::string error;  // on standard error, after the target's path
  } cases[] = {
      {"device node", TargetKind::Device, false, 2, ": it is a device\n"},
      {"link to a file", TargetKind::LinkToFile, false, 2, ": it is a symbolic link\n"},
      {"FIFO", TargetKind::Fifo, false, 2, ": it is a FIFO\n"},
      {"full disk over a file that is there", TargetKind::Regular, true, 4, " could not be written in full"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const TargetSetup target = MakeTarget(dir.path().toStdString(), c.kind, "probe.hid");
    if (!target.made) {
      std::printf("[ SKIPPED  ] %s: %s\n", c.name, target.why.c_str());
      continue;
    }
    const ShellRun run =
        RunShell("OSTRELIX --probe --simulate --probe-seconds 30 --record " + QString::fromStdString(target.path), dir,
                 c.fullDisk);
    EXPECT_EQ(run.exitCode, c.exitCode) << run.errors.toStdString();
    EXPECT_LT(run.seconds, 15) << "the probe ran on past the fault";
    EXPECT_TRUE(run.errors.contains(QString::fromStdString(target.path + c.error))) << run.errors.toStdString();
    ExpectUntouchedUnlessWritten(target, false);
    EXPECT_EQ(EntriesIn(target.folder), ExpectedEntries(target, false));
  }
}

// --- The check without a window (--probe --check) ---

std::string ReadText(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Json::Value ParseLine(const std::string& line) {
  std::istringstream in(line);
  Json::Value object;
  std::string errors;
  Json::parseFromStream(Json::CharReaderBuilder(), in, &object, &errors);
  return object;
}

// The results a portable program kept beside itself, read back by --export.
Json::Value StoredResults(const QTemporaryDir& dir) {
  ProgramLaunch launch;
  launch.program = QStringLiteral(OSTRELIX_BINARY);
  launch.arguments = {"--export", dir.filePath("stored.json"), "--results", dir.filePath("results.sqlite")};
  launch.limit = std::chrono::seconds(30);
  const ProgramRun run = RunProgram(launch);
  EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
  QFile file(dir.filePath("stored.json"));
  Json::Value array;
  if (file.open(QIODevice::ReadOnly)) {
    std::istringstream in(file.readAll().toStdString());
    std::string errors;
    Json::parseFromStream(Json::CharReaderBuilder(), in, &array, &errors);
  }
  return array;
}

// A unit with a USB serial number, plugged in for half a second.
const std::string kUnitWithSerial =
    R"({"identity": {"serialNumber": "VS-0001\u001b[2J"}, "steps": [{"do": "connect"}, {"do": "wait", "ms": 500},
        {"do": "disconnect"}, {"do": "wait", "ms": 300}]})";

// The verdicts a fixture script reads from the exit status and the last line:
// the demo passes (and the probe stops at once), the faulty unit fails naming
// its dead key and its rate when it is unplugged, the time limit ends the
// check as the operator's End check (pending items fail), and a unit without
// a golden model is the station's ERROR. Each result is stored as the
// window's, from the simulated source; the serial number is printed without
// the control characters the unit sent.
TEST(ProbeCheckEndToEnd, EndsWithTheVerdictsStatusAndKeepsTheResult) {
  struct Case {
    const char* name;
    std::string scenario;  // empty: the built-in demo
    const char* models;    // QcModels.json beside the program; nullptr: the shipped ones
    QStringList extra;
    int exitCode;
    const char* verdictLine;
    const char* serialLine;
  };
  const Case cases[] = {
      {"the demo passes", "", nullptr, {}, 0, "verdict PASS", "serial (none)"},
      {"the faulty unit fails",
       ReadText(OSTRELIX_SOURCE_DIR "/docs/faulty-unit-scenario.json"),
       nullptr,
       {},
       1,
       "verdict FAIL: express key 5, report rate",
       "serial (none)"},
      {"the time limit fails what is pending",
       "",
       nullptr,
       {"--probe-seconds", "1.5"},
       1,
       "verdict FAIL: ",
       "serial (none)"},
      {"no golden model is an error", kUnitWithSerial, "", {}, 3, "verdict ERROR: identity", "serial VS-0001[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    QString program = ProgramWithModels(dir);
    ASSERT_FALSE(program.isEmpty());
    if (c.models != nullptr) {
      QFile models(dir.filePath("QcModels.json"));
      ASSERT_TRUE(models.open(QIODevice::WriteOnly | QIODevice::Truncate));
      models.write(c.models);
    }
    const auto started = std::chrono::steady_clock::now();
    const ProbeRun run = RunProbe(c.scenario, QStringList{"--check"} + c.extra, dir, program);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_EQ(run.exitCode, c.exitCode) << Joined(run.lines) << run.errors.toStdString();
    std::string missing;
    EXPECT_TRUE(InOrder(run.lines,
                        {"connected ", c.serialLine, "check identity: ", c.verdictLine, "result ",
                         std::string("probe: ") + std::string(c.verdictLine).substr(8)},
                        &missing))
        << missing << "\n"
        << Joined(run.lines);
    EXPECT_EQ(run.lines.back().rfind("probe: ", 0), 0u) << Joined(run.lines);
    if (c.exitCode == 0) {
      // A PASS ends the run at once, not at the time limit (60 s).
      EXPECT_LT(took, std::chrono::seconds(40));
    }
    // The trace's verdict says where the result is; the store holds it.
    std::string kept;
    for (const Json::Value& event : run.trace) {
      if (event["kind"] == "verdict") kept = event["kept"].asString();
    }
    EXPECT_EQ(kept, "store");
    const Json::Value stored = StoredResults(dir);
    ASSERT_EQ(stored.size(), 1u) << stored.toStyledString();
    const std::string verdict = std::string(c.verdictLine).substr(8);
    EXPECT_EQ(stored[0]["verdict"].asString(), verdict.substr(0, verdict.find(':')));
    EXPECT_EQ(stored[0]["source"], "simulated");
    if (c.scenario == kUnitWithSerial) {
      EXPECT_EQ(stored[0]["serial"], "VS-0001[2J");
    }
  }
}

// With --json: the serial in the connection's object, each item's change,
// the verdict and the end carry what a script needs; --results names the
// store.
TEST(ProbeCheckEndToEnd, JsonLinesAndAStoreOfItsOwn) {
  QTemporaryDir dir;
  const QString program = ProgramWithModels(dir);
  ASSERT_FALSE(program.isEmpty());
  const ProbeRun run = RunProbe(ReadText(OSTRELIX_SOURCE_DIR "/docs/faulty-unit-scenario.json"),
                                {"--check", "--json", "--results", dir.filePath("own.sqlite")}, dir, program);
  ASSERT_EQ(run.exitCode, 1) << Joined(run.lines) << run.errors.toStdString();
  std::map<std::string, Json::Value> last;  // the last object of each kind
  std::map<std::string, std::string> states;
  for (const std::string& line : run.lines) {
    const Json::Value object = ParseLine(line);
    ASSERT_TRUE(object.isObject()) << line;
    last[object["kind"].asString()] = object;
    if (object["kind"] == "check") states[object["item"].asString()] = object["state"].asString();
  }
  EXPECT_EQ(last["connected"]["serial"], "");
  EXPECT_EQ(states["express key 5"], "fail");
  EXPECT_EQ(states["identity"], "pass");
  EXPECT_EQ(last["verdict"]["verdict"], "FAIL");
  Json::Value failed(Json::arrayValue);
  failed.append("express key 5");
  failed.append("report rate");
  EXPECT_EQ(last["verdict"]["failed"], failed);
  EXPECT_EQ(last["kept"]["where"], "store");
  EXPECT_EQ(last["kept"]["resultId"], last["verdict"]["resultId"]);
  EXPECT_EQ(last["end"]["verdict"], "FAIL");
  EXPECT_EQ(last["end"]["status"], 1);
  EXPECT_TRUE(QFile::exists(dir.filePath("own.sqlite")));
  EXPECT_FALSE(QFile::exists(dir.filePath("results.sqlite")));

  // The serial number without a check, in both forms.
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json ? "json" : "text");
    QTemporaryDir plain;
    const QStringList extra{"--probe-seconds", "1.5"};
    const ProbeRun probe = RunProbe(kUnitWithSerial, json ? extra + QStringList{"--json"} : extra, plain);
    ASSERT_EQ(probe.exitCode, 0) << Joined(probe.lines) << probe.errors.toStdString();
    bool seen = false;
    for (const std::string& line : probe.lines) {
      seen = seen || (json ? ParseLine(line)["serial"] == "VS-0001[2J" : line == "serial VS-0001[2J");
    }
    EXPECT_TRUE(seen) << Joined(probe.lines);
  }
}

}  // namespace
