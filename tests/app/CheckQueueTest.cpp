// The probe's way from the worker to its check: everything the worker read
// reaches the reading thread in order (the connection's facts, each report
// with its read time and the connection's report kind, the close and why); a
// reader that falls far behind gets the reports past the bound counted in
// their place, never silently dropped.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <thread>
#include <vector>

#include "app/CheckQueue.h"
#include "device/TabletProtocol.h"
#include "support/Reports.h"

namespace {

struct Seen {
  std::vector<std::string> events;  // in order
  std::vector<int64_t> readTimes;
  CheckQueue::Sink Sink() {
    CheckQueue::Sink sink;
    sink.opened = [this](const ConnectionFacts& f) { events.push_back("opened " + f.serialNumber); };
    sink.report = [this](const uint8_t* bytes, int length, uint32_t kind, int64_t readNs) {
      events.push_back("report " + std::to_string(bytes[0]) + "/" + std::to_string(length) + " kind " +
                       std::to_string(kind));
      readTimes.push_back(readNs);
    };
    sink.lost = [this](uint64_t count) { events.push_back("lost " + std::to_string(count)); };
    sink.closed = [this](bool byProgram) { events.push_back(byProgram ? "closed by program" : "unit gone"); };
    return sink;
  }
};

TEST(CheckQueue, DeliversEverythingInOrderFromTheWorker) {
  CheckQueue queue;
  Seen seen;
  const auto pen = PenBytes(7, 0x80, 100, 100, 0);
  const std::array<uint8_t, 20> key{0x80, 1};
  std::thread worker([&] {
    ConnectionFacts first;
    first.serialNumber = "A1";
    first.info.reportKind = ReportKind::kPen;
    queue.OnConnectionOpened(first, 0);
    queue.OnReportRead(pen.data(), 12, 5);
    queue.OnReportRead(nullptr, 12, 6);  // nothing read: not a report
    queue.OnConnectionClosed(7, "disconnected");
    ConnectionFacts second;
    second.serialNumber = "B2";
    second.info.reportKind = 1;
    queue.OnConnectionOpened(second, 8);
    queue.OnReportRead(key.data(), 20, 9);  // longer than the check reads: cut
    queue.OnConnectionClosed(10, "closed");
  });
  worker.join();
  queue.Drain(seen.Sink());
  EXPECT_EQ(seen.events, (std::vector<std::string>{"opened A1", "report 7/12 kind 0", "unit gone", "opened B2",
                                                   "report 128/16 kind 1", "closed by program"}));
  EXPECT_EQ(seen.readTimes, (std::vector<int64_t>{5, 9}));
  queue.Drain(seen.Sink());  // drained: nothing twice
  EXPECT_EQ(seen.events.size(), 6u);
}

TEST(CheckQueue, AnOverflowIsCountedInItsPlaceAndTheQueueStaysBounded) {
  CheckQueue queue;
  Seen seen;
  const auto pen = PenBytes(7, 0x80, 1, 1, 0);
  const int64_t total = static_cast<int64_t>(CheckQueue::kMaxQueued) + 25;
  std::thread worker([&] {
    for (int64_t i = 0; i < total; ++i) queue.OnReportRead(pen.data(), 12, i);
    queue.OnConnectionClosed(total, "disconnected");
  });
  worker.join();
  queue.Drain(seen.Sink());
  ASSERT_EQ(seen.readTimes.size(), CheckQueue::kMaxQueued);
  EXPECT_EQ(seen.readTimes.back(), static_cast<int64_t>(CheckQueue::kMaxQueued) - 1);
  ASSERT_EQ(seen.events.size(), CheckQueue::kMaxQueued + 2);
  EXPECT_EQ(seen.events[CheckQueue::kMaxQueued], "lost 25");
  EXPECT_EQ(seen.events.back(), "unit gone");  // what follows the loss is not lost

  queue.OnReportRead(pen.data(), 12, total + 1);  // the bound is the queue's, not the run's
  queue.Drain(seen.Sink());
  EXPECT_EQ(seen.readTimes.back(), total + 1);
}

}  // namespace
