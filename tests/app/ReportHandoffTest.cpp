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

// While the decoder is busy, a newer pen report replaces the one waiting for
// it: of ten sent during a slow decode only the last is drawn after it; all
// are counted for the report rate.
TEST(ReportHandoff, PenReportsDuringASlowDecodeAreCountedAndOnlyTheNewestWaits) {
  std::atomic<bool> workerDone{false};
  std::vector<int> decoded;  // GUI thread only
  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [&](const TabletReport& r) {
    decoded.push_back(r[2]);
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
    // The replacing happens in the worker's own hand-off: by the time the
    // ten are handed over, nine have been dropped whatever the scheduling.
    EXPECT_EQ(handoff.droppedBusyTotal(), 9u);
    workerDone = true;
  });
  ASSERT_TRUE(PumpUntil([&] { return decoded.size() == 2 && !handoff.decoderBusy(); }));
  worker.join();
  EXPECT_EQ(decoded, (std::vector<int>{0, 10}));
  EXPECT_EQ(handoff.TakeReportCount(), 11);
  EXPECT_EQ(handoff.droppedBusyTotal(), 9u);
}

// Reports that come while the GUI thread is not decoding (busy elsewhere,
// painting) all wait and are decoded together, in order, none dropped.
TEST(ReportHandoff, ReportsThatWaitWhileTheDecoderIsIdleAreAllDecodedInOrder) {
  std::vector<int> decoded;  // GUI thread only
  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [&](const TabletReport& r) { decoded.push_back(r[2]); };
  ReportHandoff handoff(sinks);
  std::thread worker([&] {
    for (uint8_t i = 0; i < 100; ++i) {
      auto r = Report(8, i);
      handoff.OnTabletData(r.data(), 12, 0);
    }
  });
  worker.join();  // the GUI thread took nothing meanwhile
  ASSERT_TRUE(PumpUntil([&] { return decoded.size() == 100; }));
  for (int i = 0; i < 100; ++i) ASSERT_EQ(decoded[static_cast<std::size_t>(i)], i);
  EXPECT_EQ(handoff.droppedBusyTotal(), 0u);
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

// Reading never waits for the window: with the GUI thread busy elsewhere,
// the worker's hand-offs all return at once; after Close nothing waiting is
// decoded.
TEST(ReportHandoff, ReadingNeverWaitsForTheWindow) {
  int decoded = 0;
  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [&](const TabletReport&) { ++decoded; };
  sinks.vendorKeyReport = [&](const TabletReport&) { ++decoded; };
  ReportHandoff handoff(sinks);
  std::atomic<bool> returned{false};
  std::thread worker([&] {
    auto r = Report(7, 1);
    for (int i = 0; i < 5000; ++i) handoff.OnTabletData(r.data(), 12, 0);
    auto key = Report(0x80, 1);
    for (int i = 0; i < 100; ++i) handoff.OnTabletData(key.data(), 12, 1);
    returned = true;
  });
  worker.join();  // the GUI thread took nothing meanwhile
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(handoff.countedTotal(), 5000u);
  // Beyond the queue's bound pen reports were dropped from the display.
  EXPECT_GE(handoff.droppedBusyTotal(), 5000u - ReportHandoff::kQueueBound - 1);
  handoff.Close();
  QCoreApplication::processEvents();
  EXPECT_EQ(decoded, 0);
}

}  // namespace
