#include <gtest/gtest.h>

#include <QThread>
#include <atomic>
#include <thread>
#include <vector>

#include "app/ReportHandoff.h"
#include "support/EventLoop.h"
#include "support/Reports.h"

namespace {

// A report whose X carries a sequence number.
std::array<uint8_t, 12> Report(uint8_t id, uint8_t seq) {
  return PenBytes(id, 0x80, seq, 0, 0);
}

TEST(ReportHandoff, FiltersReportsByFirstByteAndKind) {
  std::vector<std::pair<char, int>> seen;  // GUI thread only
  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [&](const TabletReport& r) { seen.emplace_back('t', r[0]); };
  sinks.vendorKeyReport = [&](const TabletReport& r) { seen.emplace_back('k', r[0]); };
  ReportHandoff handoff(sinks);

  std::thread worker([&] {
    const auto send = [&](uint8_t id, uint32_t kind) {
      const auto r = Report(id, 0);
      handoff.OnTabletData(r.data(), 12, kind);
    };
    send(0x80, 0);  // kind 0 with id 0x80: dropped, not counted
    send(7, 1);     // kind 1 with id 7: dropped
    send(9, 0);
    send(7, 0);
    send(8, 0);
    send(0x80, 1);
    handoff.OnTabletData(nullptr, 12, 0);
    const uint8_t one = 8;
    handoff.OnTabletData(&one, 0, 0);  // zero length: nothing
  });
  ASSERT_TRUE(PumpUntil([&] { return seen.size() == 3; }));
  worker.join();
  QCoreApplication::processEvents();
  EXPECT_EQ(seen, (std::vector<std::pair<char, int>>{{'t', 7}, {'t', 8}, {'k', 0x80}}));
  EXPECT_EQ(handoff.TakeReportCount(), 2);
  EXPECT_EQ(handoff.TakeReportCount(), 0);
}

TEST(ReportHandoff, PenReportsDuringASlowDecodeAreCountedAndDropped) {
  std::atomic<bool> workerDone{false};
  std::atomic<int> decoded{0};
  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [&](const TabletReport&) {
    ++decoded;
    // A slow decode: holds the GUI thread until the worker has sent its ten.
    while (!workerDone.load()) std::this_thread::yield();
  };
  ReportHandoff handoff(sinks);

  std::thread worker([&] {
    auto first = Report(7, 0);
    handoff.OnTabletData(first.data(), 12, 0);
    while (!handoff.decoderBusy()) std::this_thread::yield();
    for (uint8_t i = 1; i <= 10; ++i) {
      auto r = Report(7, i);
      handoff.OnTabletData(r.data(), 12, 0);
    }
    workerDone = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return workerDone.load() && !handoff.decoderBusy(); }));
  worker.join();
  EXPECT_EQ(decoded.load(), 1);
  EXPECT_EQ(handoff.TakeReportCount(), 11);
  EXPECT_EQ(handoff.droppedBusyTotal(), 10u);
}

TEST(ReportHandoff, KeyReportsAreNeverDroppedAndStayInOrder) {
  std::vector<int> sequence;
  ReportHandoff::Sinks sinks;
  sinks.vendorKeyReport = [&](const TabletReport& r) {
    sequence.push_back(r[2]);
    QThread::usleep(50);
  };
  ReportHandoff handoff(sinks);
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      auto r = Report(0x80, static_cast<uint8_t>(i));
      handoff.OnTabletData(r.data(), 12, 1);
      r[2] = 0xFF;  // the buffer is the worker's again at once
    }
  });
  ASSERT_TRUE(PumpUntil([&] { return sequence.size() == 200; }));
  worker.join();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(sequence[static_cast<std::size_t>(i)], i);
}

TEST(ReportHandoff, ConnectionEventsArriveOnTheGuiThreadInOrderWithReports) {
  std::vector<std::string> events;
  bool allOnGui = true;
  const QThread* gui = QThread::currentThread();
  ReportHandoff::Sinks sinks;
  const auto note = [&](std::string what) {
    allOnGui = allOnGui && QThread::currentThread() == gui;
    events.push_back(std::move(what));
  };
  sinks.connected = [&](const DeviceInfo& info, int battery) {
    note("connected " + std::to_string(info.maxX) + " " + std::to_string(battery));
  };
  sinks.disconnected = [&] { note("disconnected"); };
  sinks.tabletReport = [&](const TabletReport& r) { note("report " + std::to_string(r[2])); };
  ReportHandoff handoff(sinks);
  handoff.setBatteryReader([] { return 75; });

  std::thread worker([&] {
    DeviceInfo info;
    info.maxX = 123;
    handoff.OnDeviceConnected(info);
    info.maxX = 999;  // the hand-off kept its own copy
    auto r = Report(8, 5);
    handoff.OnTabletData(r.data(), 12, 0);
    handoff.OnDeviceDisconnected(info);
  });
  ASSERT_TRUE(PumpUntil([&] { return events.size() == 3; }));
  worker.join();
  EXPECT_EQ(events, (std::vector<std::string>{"connected 123 75", "report 5", "disconnected"}));
  EXPECT_TRUE(allOnGui);
}

TEST(ReportHandoff, CloseReleasesAWaitingWorkerAndLaterSendsFailAtOnce) {
  int decoded = 0;
  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [&](const TabletReport&) { ++decoded; };
  ReportHandoff handoff(sinks);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    auto r = Report(7, 1);
    handoff.OnTabletData(r.data(), 12, 0);  // the GUI thread never takes it
    returned = true;
    for (int i = 0; i < 100; ++i) handoff.OnTabletData(r.data(), 12, 0);
  });
  QThread::msleep(50);
  EXPECT_FALSE(returned.load());
  handoff.Close();
  worker.join();
  QCoreApplication::processEvents();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(decoded, 0);
}

}  // namespace

namespace {

// The worker stamps every pen report where it hands it over, dropped ones
// included; the stamp travels with a delivered report, the connection's
// figures reach the GUI thread with its end, and a tick never reads the
// figures of a connection the GUI thread has not heard of yet.
TEST(ReportHandoff, TimesEveryPenReportOfTheConnectionDroppedOnesIncluded) {
  std::atomic<int64_t> clockNs{0};
  std::atomic<bool> release{false};
  std::vector<int64_t> delivered;  // GUI thread only
  std::vector<TimingFigures> ends;
  int connections = 0;
  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [&](const TabletReport& r) {
    delivered.push_back(r.readNs);
    while (!release.load()) std::this_thread::yield();  // busy: later reports are dropped
  };
  sinks.connected = [&](const DeviceInfo&, int) { ++connections; };
  sinks.connectionTiming = [&](const TimingFigures& f) { ends.push_back(f); };
  ReportHandoff handoff(sinks);
  handoff.setReadClock([&] { return clockNs.load(); });
  EXPECT_FALSE(handoff.LiveTiming());

  DeviceInfo info;
  info.rdCode = u"T1s2";
  std::atomic<int> phase{0};
  std::thread worker([&] {
    handoff.OnDeviceConnected(info);
    while (phase.load() < 1) std::this_thread::yield();
    const uint8_t pen[12] = {8, 0x80};
    for (int i = 0; i < 50; ++i) {
      clockNs = 1'000'000'000 + i * 4'000'000LL;  // 250 Hz
      handoff.OnTabletData(pen, 12, 0);
      if (i == 0) {
        while (!handoff.decoderBusy()) std::this_thread::yield();
      }
    }
    release = true;
    while (handoff.decoderBusy()) std::this_thread::yield();
    handoff.OnDeviceDisconnected(info);
    phase = 2;
    while (phase.load() < 3) std::this_thread::yield();
    handoff.OnDeviceConnected(info);  // the next unit
    phase = 4;
  });
  ASSERT_TRUE(PumpUntil([&] { return connections == 1; }));
  ASSERT_TRUE(handoff.LiveTiming());
  EXPECT_EQ(handoff.LiveTiming()->intervals, 0u);
  phase = 1;
  ASSERT_TRUE(PumpUntil([&] { return phase.load() == 2 && handoff.droppedBusyTotal() > 0; }));
  // The next connection's event is queued and, with no event processed
  // meanwhile, not yet applied: nothing to read.
  phase = 3;
  while (phase.load() < 4) std::this_thread::yield();
  EXPECT_FALSE(handoff.LiveTiming());
  worker.join();
  ASSERT_TRUE(PumpUntil([&] { return ends.size() == 1 && connections == 2; }));
  ASSERT_FALSE(delivered.empty());
  EXPECT_EQ(delivered[0], 1'000'000'000);
  EXPECT_GT(handoff.droppedBusyTotal(), 0u);
  EXPECT_EQ(ends[0].intervals, 49u);
  EXPECT_EQ(ends[0].maxNs, 4'000'000);
  EXPECT_NEAR(ends[0].rateHz(), 250.0, 1.0);
  ASSERT_TRUE(handoff.LiveTiming());
  EXPECT_EQ(handoff.LiveTiming()->intervals, 0u);  // the second connection starts afresh
}

}  // namespace
