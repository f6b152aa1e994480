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
#include "device/ReportFields.h"
#include "device/TabletProtocol.h"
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
  std::string reads;  // the pen reads around the longest interval, for a failure's message
};

// A pen report as read: when, and whether the pen was in proximity.
struct PenRead {
  int64_t ns;
  bool inProximity;
};

// The read times (microseconds apart) around each long interval (over 20
// ms, the first four) the pen was in proximity for: whether the reader was
// held up and emptied a queue, or the tablet itself went quiet.
std::string AroundLongIntervals(const std::vector<PenRead>& reads) {
  const auto interval = [&](std::size_t i) { return reads[i].ns - reads[i - 1].ns; };
  std::string text;
  int shown = 0;
  for (std::size_t i = 1; i < reads.size() && shown < 4; ++i) {
    if (!reads[i - 1].inProximity || interval(i) <= 20'000'000) continue;
    ++shown;
    text += "intervals (us) around one of " + std::to_string(interval(i) / 1000) + " us, " +
            std::to_string((reads[i].ns - reads[0].ns) / 1'000'000) + " ms after the first pen read:";
    for (std::size_t k = i > 2 ? i - 2 : 1; k < std::min(reads.size(), i + 40); ++k) {
      text += (k == i ? " [" : " ") + std::to_string(interval(k) / 1000) + (k == i ? "]" : "");
    }
    text += "\n";
  }
  return text;
}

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
  std::vector<PenRead> penReads;
  feedSink.report = [&](const uint8_t* bytes, int length, uint32_t kind, int64_t readNs) {
    if (length >= 2 && (bytes[0] == ReportId::kPen || bytes[0] == ReportId::kPenWide) && ReportType::IsPen(bytes[1]))
      penReads.push_back({readNs, IsPenInProximity(bytes[1])});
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
  if (ended.empty()) return {check.verdict(), {}, check.items(), AroundLongIntervals(penReads)};
  return {ended[0].verdict, ended[0].FailedItems(), ended[0].items, AroundLongIntervals(penReads)};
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
    GTEST_SKIP() << "the station was too busy to judge the timing:\n" << Describe(played.items) << played.reads;
  }
  EXPECT_EQ(played.verdict, Verdict::Pass) << Describe(played.items) << played.reads;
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
