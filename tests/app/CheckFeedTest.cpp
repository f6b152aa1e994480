// The check's own path from the worker to the GUI thread: every report read
// reaches the check, in order, with its read time, whatever the screen
// drops; a queue that overflows says how many it lost, and the check then
// cannot pass.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <thread>
#include <vector>

#include "app/CheckFeed.h"
#include "app/ReportHandoff.h"
#include "device/TabletProtocol.h"
#include "qc/check/UnitCheck.h"
#include "support/EventLoop.h"
#include "support/Reports.h"

namespace {

GoldenModel PenModel() {
  GoldenModel g;
  g.rdCode = "T1p1";
  g.maxX = 10000;
  g.maxY = 5000;
  g.maxPressure = 1000;
  g.lpi = 5080;
  g.productId = 0x6d;
  g.firmwareDates = {"261215"};
  return g;
}

ConnectionFacts PenUnit() {
  ConnectionFacts facts;
  facts.info.rdCode = u"T1p1";
  facts.info.maxX = 10000;
  facts.info.maxY = 5000;
  facts.info.maxPressure = 1000;
  facts.info.lpi = 5080;
  facts.info.productId = 0x6d;
  facts.info.firmwareDate = u"261215";
  facts.info.reportKind = ReportKind::kPen;
  return facts;
}

// The worker's order, as DeviceManager does it: the report taps first, then
// the screen's hand-off. The screen's decoder is slow: it holds the GUI
// thread until the worker has sent everything, so the hand-off drops the
// pen reports that come meanwhile but the newest. One of the dropped ones
// lies beyond the active area: the check still sees it and fails the unit
// by name.
TEST(CheckFeed, EveryReportReachesTheCheckInOrderWhateverTheScreenDrops) {
  auto models = std::make_shared<QcModels>();
  models->byRdCode.emplace("T1p1", PenModel());
  UnitCheck check;
  std::vector<int64_t> readTimes;
  CheckFeed::Sink sink;
  sink.opened = [&](const ConnectionFacts& facts) {
    UnitCheck::Start start;
    start.identity = facts.info;
    start.models = models;
    check.Begin(start);
  };
  sink.report = [&](const uint8_t* bytes, int length, uint32_t kind, int64_t readNs) {
    readTimes.push_back(readNs);
    check.OnReport(bytes, length, kind, readNs);
  };
  CheckFeed feed(sink);

  std::atomic<bool> workerDone{false};
  ReportHandoff::Sinks screen;
  screen.tabletReport = [&](const TabletReport&) {
    while (!workerDone.load()) std::this_thread::yield();
  };
  ReportHandoff handoff(screen);

  const ConnectionFacts unit = PenUnit();
  std::thread worker([&] {
    feed.OnConnectionOpened(unit, 0);
    const auto send = [&](const std::array<uint8_t, 12>& bytes, int64_t readNs) {
      feed.OnReportRead(bytes.data(), 12, readNs);
      handoff.OnTabletData(bytes.data(), 12, ReportKind::kPen);
    };
    send(PenBytes(7, 0x80, 5000, 2500, 0), 1);
    while (!handoff.decoderBusy()) std::this_thread::yield();
    for (int i = 2; i <= 10; ++i) {
      const int x = i == 6 ? 10500 : 5000 + i;  // the sixth beyond maxX
      send(PenBytes(7, 0x80, x, 2500, 0), i);
    }
    // The screen's hand-off drops on the worker as it hands over: of the
    // nine sent while the decode holds the GUI thread, the newest waits for
    // the screen and eight are dropped before the decode ends.
    EXPECT_EQ(handoff.droppedBusyTotal(), 8u);
    workerDone = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return workerDone.load() && !handoff.decoderBusy() && readTimes.size() == 10; }));
  worker.join();

  EXPECT_EQ(handoff.droppedBusyTotal(), 8u);  // the screen did drop
  EXPECT_EQ(readTimes, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  std::optional<CheckItem> corners;
  for (const CheckItem& item : check.result().items) {
    if (item.name == "pen corners") corners = item;
  }
  ASSERT_TRUE(corners);
  EXPECT_EQ(corners->state, ItemState::Fail);
  EXPECT_NE(corners->figure.find("(10500, 2500)"), std::string::npos) << corners->figure;
}

// A GUI thread that does not drain for long: the queue keeps its bound, the
// reports past it are counted in their place in the order, and the check
// is told (it can then end ERROR, never PASS). What comes after the drain
// is delivered again.
TEST(CheckFeed, AnOverflowIsCountedInItsPlaceAndTheQueueStaysBounded) {
  std::vector<int64_t> reports;
  std::vector<std::pair<std::size_t, uint64_t>> lost;  // after how many reports, how many
  CheckFeed::Sink sink;
  sink.report = [&](const uint8_t*, int, uint32_t, int64_t readNs) { reports.push_back(readNs); };
  sink.lost = [&](uint64_t count) { lost.emplace_back(reports.size(), count); };
  CheckFeed feed(sink);
  const auto bytes = PenBytes(7, 0x80, 1, 1, 0);
  const int64_t total = static_cast<int64_t>(CheckFeed::kMaxQueued) + 25;
  std::thread worker([&] {
    for (int64_t i = 0; i < total; ++i) feed.OnReportRead(bytes.data(), 12, i);
  });
  worker.join();
  feed.Drain();
  ASSERT_EQ(reports.size(), CheckFeed::kMaxQueued);
  EXPECT_EQ(reports.back(), static_cast<int64_t>(CheckFeed::kMaxQueued) - 1);
  EXPECT_EQ(lost, (std::vector<std::pair<std::size_t, uint64_t>>{{CheckFeed::kMaxQueued, 25}}));

  feed.OnReportRead(bytes.data(), 12, total);
  feed.Drain();
  EXPECT_EQ(reports.back(), total);
  EXPECT_EQ(lost.size(), 1u);
}

}  // namespace
