// The program with a Bluetooth LE virtual tablet, offscreen: connected
// before any USB path, identified over the command characteristic, its pen
// data drawn, and closed with the close command.
#include <gtest/gtest.h>
#include <json/value.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include "tests/support/ProgramRun.h"

namespace {

// Leaves the scenario, trace and screenshot in the caller's folder, which must outlive the call.
// EXPECT_TRUE is used because ASSERT_TRUE cannot stand in a function that returns a value.
ProgramRun RunScenario(const char* scenarioJson, const QTemporaryDir& dir) {
  QFile scenario(dir.filePath("scenario.json"));
  EXPECT_TRUE(scenario.open(QIODevice::WriteOnly));
  scenario.write(scenarioJson);
  // Closing flushes the text to disk before the program starts and reads it.
  scenario.close();
  ProgramLaunch launch;
  launch.program = QStringLiteral(OSTRELIX_BINARY);
  launch.arguments = {"--simulate=" + dir.filePath("scenario.json"), "--run-for=4"};
  launch.set = {{"QT_QPA_PLATFORM", "offscreen"}, {"XDG_CONFIG_HOME", dir.filePath("no-config")}};
  launch.traceFile = dir.filePath("trace.jsonl");
  launch.screenshotFile = dir.filePath("shot.png");
  return RunProgram(launch);
}

// The stroke runs at y 500 of maxY 1000, which is why the pixel check at the end reads the row at
// half the screenshot's height.
TEST(BleEndToEnd, BluetoothTabletBesideAUsbOneIsConnectedIdentifiedAndDrawn) {
  QTemporaryDir dir;
  const ProgramRun run = RunScenario(R"({
    "model": "ble-pen", "alsoAttached": ["usb-vendor"],
    "identity": {"maxX": 1000, "maxY": 1000, "rdCode": "Bt01", "battery": 40},
    "steps": [{"do": "connect"}, {"do": "wait", "ms": 1000},
              {"do": "stroke", "points": [[100, 500], [900, 500]], "durationMs": 800, "rateHz": 200},
              {"do": "wait", "ms": 500}]})",
                                     dir);
  ASSERT_EQ(run.exitCode, 0);
  std::vector<std::string> commands;
  Json::Value connected;
  for (const auto& e : run.trace) {
    // Keeps the first connected event only: once assigned, the value is no longer null.
    if (e["kind"] == "connected" && connected.isNull()) connected = e;
    if (e["kind"] == "request") {
      EXPECT_EQ(e["device"], "ble-pen") << "the USB tablet is never asked";
      commands.push_back(e["hex"].asString());
    }
  }
  ASSERT_FALSE(connected.isNull());
  EXPECT_EQ(connected["rdCode"], "Bt01");
  EXPECT_EQ(connected["vendorId"], 0x256C);
  EXPECT_EQ(connected["productId"], 0x0090);
  EXPECT_EQ(connected["reportKind"], 0);
  EXPECT_EQ(connected["battery"], 40);
  // Four commands at least, so that the first three exist for the iterators below and the closing
  // one is not among them. Whatever comes between is left unchecked.
  ASSERT_GE(commands.size(), 4u);
  EXPECT_EQ(
      std::vector<std::string>(commands.begin(), commands.begin() + 3),
      (std::vector<std::string>{"cd c8 00 00 00 00 00 00", "cd c9 00 00 00 00 00 00", "cd d1 00 00 00 00 00 00"}));
  EXPECT_EQ(commands.back(), "cd cd 00 00 00 00 00 00");
  for (const auto& e : run.trace) EXPECT_NE(e["kind"], "messageBox");
  // Compares the whole output, so an extra line or the two lines in another order fails too.
  EXPECT_EQ(run.output, "BLE UnregisterEvent m_commandEventHandle\nBLE UnregisterEvent m_penDataEventHandle\n");

  // The stroke, red, across the middle of the canvas.
  ASSERT_FALSE(run.screenshot.isNull());
  const int w = run.screenshot.width();
  const int h = run.screenshot.height();
  int red = 0;
  // The mask drops the alpha byte, leaving pure red to compare. Only the middle 40 percent of the
  // row is read, well inside the stroke's ends at 100 and 900 of maxX 1000.
  for (int x = w * 3 / 10; x < w * 7 / 10; ++x) red += (run.screenshot.pixel(x, h / 2) & 0xFFFFFF) == 0xFF0000 ? 1 : 0;
  // At a width of 1000, columns 300 to 699 are read and more than 360 of the 400 must be red,
  // which leaves room for small gaps.
  EXPECT_GT(red, (w * 4 / 10) * 9 / 10);
}

}  // namespace
