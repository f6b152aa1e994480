// The demo scenario and the faulty unit's scenario played by the virtual
// tablet through the whole road of a report (discovery, queries, worker,
// hand-off, the screen's decoders) into the checklist, as the window will
// wire them: the demo ends in PASS, the faulty unit in FAIL naming its dead
// key and its slow rate.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <chrono>
#include <memory>

#include "app/ReportHandoff.h"
#include "config/QcModels.h"
#include "device/DeviceManager.h"
#include "platform/virtual/Scenario.h"
#include "platform/virtual/ScenarioPlayer.h"
#include "platform/virtual/VirtualBus.h"
#include "qc/Checklist.h"
#include "support/EventLoop.h"
#include "support/RecordingScreen.h"

namespace {

struct Played {
  Verdict verdict = Verdict::None;
  std::vector<std::string> failed;
  std::vector<CheckItem> items;
};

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
  // Sanitizer builds on a loaded machine wake the virtual tablet late now and
  // then: the spread and gap rules (tested on their own) are relaxed here, the
  // rate's range is not.
  for (auto& [code, model] : load.models->byRdCode) {
    model.p99Factor = 100;
    model.maxGapMs = 5000;
  }
  Checklist checklist;
  checklist.setModels(std::make_shared<QcModels>(*load.models));
  std::vector<CheckResult> ended;
  checklist.setListener({{}, [&ended](const CheckResult& r) { ended.push_back(r); }});

  RecordingScreen rs;
  rs.screen.OnCanvasResized(1280, 800);
  rs.screen.setEventSink(&checklist);
  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [&](const TabletReport& r) { rs.screen.DispatchTabletReport(r); };
  sinks.vendorKeyReport = [&](const TabletReport& r) { rs.screen.DispatchVendorKeyReport(r); };
  sinks.connected = [&](const DeviceInfo& info, int battery) {
    rs.screen.ApplyConnected(info, battery);
    checklist.Begin(info, battery);
  };
  sinks.connectionTiming = [&](const TimingFigures& f) { checklist.OnTiming(f); };
  sinks.disconnected = [&] {
    rs.screen.ApplyDisconnected();
    checklist.End();
  };
  ReportHandoff handoff(sinks);

  VirtualBus bus;
  auto device = bus.Add(scenario->model);
  DeviceManager manager(bus.hidBackend(), bus.usbBackend(), {}, &bus.gattBackend());
  manager.SetHandler(&handoff);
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
          if (const auto timing = handoff.LiveTiming()) checklist.OnTiming(*timing);
          checklist.RefreshFigures();
        }
        return !ended.empty() || (player.Finished() && !manager.tabletConnected());
      },
      std::chrono::seconds(90));
  player.Stop();
  handoff.Close();
  manager.Stop();
  QCoreApplication::processEvents();
  EXPECT_TRUE(decided);
  EXPECT_EQ(ended.size(), 1u);
  if (ended.empty()) return {checklist.verdict(), {}, checklist.items()};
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
