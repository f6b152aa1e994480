// The program maps no Bluetooth library until Bluetooth LE is needed: read
// from the running program's /proc/PID/maps once it has looked for tablets,
// with the virtual tablet (--simulate: connected) and with the system's
// tablets on a machine without a Bluetooth adapter (the day's counts shown:
// read on a thread of the window's once it is up, after the device worker's
// first search began).
#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/WaitUntil.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

TEST(BleModuleEndToEnd, NoBluetoothLibraryIsMappedAfterAStartWithoutBluetoothLe) {
  struct Case {
    const char* name = "";
    QStringList arguments;
    const char* waitFor = "";  // in the trace, before the program's map is read
  };
  const Case cases[] = {
      {"--simulate", {"--simulate", "--run-for", "4"}, R"("kind":"connected")"},
      {"the system's tablets, no adapter", {"--run-for", "4"}, R"("kind":"dayCounts")"},
  };
  if (std::filesystem::exists("/sys/class/bluetooth") && !std::filesystem::is_empty("/sys/class/bluetooth")) {
    GTEST_SKIP() << "this machine has a Bluetooth adapter";
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString trace = dir.filePath("trace.jsonl");
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("XDG_CONFIG_HOME", dir.filePath("config"));
    env.insert("XDG_DATA_HOME", dir.filePath("data"));
    env.insert("XDG_STATE_HOME", dir.filePath("state"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(OSTRELIX_BINARY), QStringList{"--trace", trace} + c.arguments);
    ASSERT_TRUE(program.waitForStarted());
    const std::string maps = "/proc/" + std::to_string(program.processId()) + "/maps";
    const bool ready = WaitUntil([&] { return ReadAll(trace.toStdString()).find(c.waitFor) != std::string::npos; },
                                 std::chrono::seconds(30), std::chrono::milliseconds(20));
    const std::string mapped = ReadAll(maps);
    EXPECT_TRUE(ready) << "no " << c.waitFor << " in the trace";
    EXPECT_NE(mapped.find("libQt6Widgets.so"), std::string::npos) << "the map was read from the running program";
    for (const char* library : {"libQt6Bluetooth.so", "libQt6Network.so", "ostrelix-ble.so"}) {
      EXPECT_EQ(mapped.find(library), std::string::npos) << library << " is mapped";
    }
    ASSERT_TRUE(program.waitForFinished(60000));
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0) << program.readAllStandardError().toStdString();
  }
}

}  // namespace
