// The demo scenario and the faulty unit's scenario played by the virtual
// tablet through the whole road of a report (discovery, queries, worker,
// the check's feed) into the check, as the window wires them, with the
// golden models as shipped: the demo ends in PASS, the faulty unit in FAIL
// naming its dead key and its slow rate, and nothing else.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <memory>

#include "app/CheckFeed.h"
#include "app/ReportHandoff.h"
#include "config/QcModels.h"
#include "device/DeviceManager.h"
#include "platform/virtual/Scenario.h"
#include "platform/virtual/ScenarioPlayer.h"
#include "platform/virtual/VirtualBus.h"
#include "qc/check/UnitCheck.h"
#include "support/EventLoop.h"
#include "support/RecordingScreen.h"

namespace {

struct Played {
  Verdict verdict = Verdict::None;
  std::vector<std::string> failed;
  std::vector<CheckItem> items;
};

// Sanitizer builds run several times slower: the station may be too busy to
// judge the timing (an honest ERROR, never a FAIL of the unit).
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
constexpr bool kSlowBuild = true;
#else
constexpr bool kSlowBuild = false;
#endif

Played Play(const std::string& scenarioFile) {
  QFile file(QString::fromStdString(scenarioFile));
  EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << scenarioFile;
  std::string error;
  auto scenario = Scenario::Parse(file.readAll().toStdString(), &error);
  EXPECT_TRUE(scenario) << error;
  if (!scenario) return {};

  QcModelsLoad load = LoadQcModels(OSTRELIX_SOURCE_DIR "/res/QcModels.json");
  EXPECT_TRUE(load.models) << load.error;
  if (!load.models) return {};
  UnitCheck check;
  std::vector<CheckResult> ended;
  check.setListener({{}, {}, [&ended](const CheckResult& r) { ended.push_back(r); }});
  const auto models = std::make_shared<const QcModels>(std::move(*load.models));

  // The screen draws what the hand-off gives it; the check hears every
  // report through its own feed, as in the window.
  RecordingScreen rs;
  rs.screen.OnCanvasResized(1280, 800);
  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [&](const TabletReport& r) { rs.screen.DispatchTabletReport(r); };
  sinks.vendorKeyReport = [&](const TabletReport& r) { rs.screen.DispatchVendorKeyReport(r); };
  sinks.connected = [&](const DeviceInfo& info, int battery) { rs.screen.ApplyConnected(info, battery); };
  sinks.disconnected = [&] { rs.screen.ApplyDisconnected(); };
  ReportHandoff handoff(sinks);
  CheckFeed::Sink feedSink;
  feedSink.opened = [&](const ConnectionFacts& facts) {
    UnitCheck::Start start;
    start.identity = facts.info;
    start.battery = facts.battery;
    start.models = models;
    check.Begin(start);
  };
  feedSink.report = [&](const uint8_t* bytes, int length, uint32_t kind, int64_t readNs) {
    check.OnReport(bytes, length, kind, readNs);
  };
  feedSink.closed = [&](bool byProgram) {
    check.End(byProgram ? UnitCheck::EndReason::Shutdown : UnitCheck::EndReason::Unplugged);
  };
  CheckFeed feed(feedSink);

  VirtualBus bus;
  auto device = bus.Add(scenario->model);
  DeviceManager manager(bus.hidBackend(), bus.usbBackend(), {}, &bus.gattBackend());
  manager.SetHandler(&handoff);
  manager.AddReportTap(&feed);
  ScenarioPlayer player(device, scenario->steps, false, {},
                        [&manager](const VirtualDevice&, bool) { manager.NotifyDeviceChange(); });
  manager.RunWorker();
  player.Start();
  // The window's once-a-second tick, more often here.
  auto lastTick = std::chrono::steady_clock::now();
  const bool decided = PumpUntil(
      [&] {
        if (std::chrono::steady_clock::now() - lastTick > std::chrono::milliseconds(200)) {
          lastTick = std::chrono::steady_clock::now();
          check.Tick();
        }
        return !ended.empty() || (player.Finished() && !manager.tabletConnected());
      },
      std::chrono::seconds(90));
  player.Stop();
  handoff.Close();
  manager.Stop();
  feed.Drain();
  QCoreApplication::processEvents();
  EXPECT_TRUE(decided);
  EXPECT_EQ(ended.size(), 1u);
  if (ended.empty()) return {check.verdict(), {}, check.items()};
  return {ended[0].verdict, ended[0].FailedItems(), ended[0].items};
}

std::string Describe(const std::vector<CheckItem>& items) {
  std::string text;
  for (const CheckItem& item : items) {
    text += item.name + ": " + ItemStateName(item.state) + " (" + item.figure + ")\n";
  }
  return text;
}

TEST(CheckScenario, TheDemoPasses) {
  const Played played = Play(OSTRELIX_SOURCE_DIR "/res/demo-scenario.json");
  if (kSlowBuild && played.verdict == Verdict::Error) {
    GTEST_SKIP() << "the station was too busy to judge the timing:\n" << Describe(played.items);
  }
  EXPECT_EQ(played.verdict, Verdict::Pass) << Describe(played.items);
  EXPECT_EQ(played.items.size(), 20u) << Describe(played.items);
}

TEST(CheckScenario, TheFaultyUnitFailsNamingItsDeadKeyAndItsRate) {
  const Played played = Play(OSTRELIX_SOURCE_DIR "/docs/faulty-unit-scenario.json");
  EXPECT_EQ(played.verdict, Verdict::Fail);
  EXPECT_EQ(played.failed, (std::vector<std::string>{"express key 5", "report rate"})) << Describe(played.items);
  for (const CheckItem& item : played.items) {
    if (item.name == "report rate") {
      EXPECT_NE(item.figure.find("Hz (180..320 Hz)"), std::string::npos);
    }
  }
}

}  // namespace
