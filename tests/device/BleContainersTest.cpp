// The two containers between the Bluetooth callback threads and the device
// worker: the pen-data notification queue and the command reply table.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "device/NotificationQueue.h"
#include "device/ReplyTable.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Result = NotificationQueue::PopResult;

std::unique_ptr<NotificationBuffer> Buffer(std::initializer_list<uint8_t> bytes) {
  auto b = std::make_unique<NotificationBuffer>();
  b->bytes = bytes;
  return b;
}

std::unique_ptr<NotificationBuffer> Numbered(uint32_t n) {
  auto b = std::make_unique<NotificationBuffer>();
  b->bytes = {static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16)};
  return b;
}

uint32_t NumberOf(const NotificationBuffer& b) {
  return b.bytes[0] | (b.bytes[1] << 8) | (b.bytes[2] << 16);
}

TEST(NotificationQueue, HandsBuffersOverInOrderAndRefusesNull) {
  NotificationQueue queue;
  EXPECT_FALSE(queue.Push(nullptr));
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_TRUE(queue.Push(Buffer({1})));
  EXPECT_TRUE(queue.Push(Buffer({2, 2})));
  EXPECT_TRUE(queue.Push(Buffer({3, 3, 3})));
  for (int32_t expected = 1; expected <= 3; ++expected) {
    std::unique_ptr<NotificationBuffer> out;
    ASSERT_EQ(queue.Pop(&out), Result::Item);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out->length(), expected);
    EXPECT_EQ(out->bytes[0], expected);
  }
}

TEST(NotificationQueue, EmptyQueueTimesOutAfterTheWaitAndHandsNothingOver) {
  NotificationQueue queue;
  std::unique_ptr<NotificationBuffer> out;
  const auto start = Clock::now();
  EXPECT_EQ(queue.Pop(&out), Result::TimedOut);
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 1000ms);
  EXPECT_LT(waited, 1500ms);
  EXPECT_EQ(out, nullptr);
}

TEST(NotificationQueue, NeverStrandsAListedBufferAndDropsTheOldestBeyondTheCap) {
  // More than the cap without a pop: the oldest go, every listed one comes
  // out at once, in order, and then the queue is empty.
  NotificationQueue queue;
  const uint32_t pushed = NotificationQueue::kCapacity + 1;
  for (uint32_t i = 0; i < pushed; ++i) ASSERT_TRUE(queue.Push(Numbered(i)));
  EXPECT_EQ(queue.size(), NotificationQueue::kCapacity);
  EXPECT_EQ(queue.dropped(), 1u);
  for (uint32_t i = 1; i < pushed; ++i) {
    std::unique_ptr<NotificationBuffer> out;
    ASSERT_EQ(queue.Pop(&out, 0ms), Result::Item) << i;
    ASSERT_EQ(NumberOf(*out), i);
  }
  std::unique_ptr<NotificationBuffer> out;
  EXPECT_EQ(queue.Pop(&out, 10ms), Result::TimedOut);
}

TEST(NotificationQueue, AFloodFromAnotherThreadStaysBoundedAndLosesNothingItCounts) {
  NotificationQueue queue;
  constexpr uint32_t kFlood = 1'000'000;
  std::atomic<bool> done{false};
  std::size_t largest = 0;
  std::thread producer([&] {
    for (uint32_t i = 0; i < kFlood; ++i) queue.Push(Numbered(i));
    done = true;
  });
  uint64_t received = 0;
  uint32_t last = 0;
  bool ordered = true;
  while (true) {
    std::unique_ptr<NotificationBuffer> out;
    const Result r = queue.Pop(&out, 50ms);
    largest = std::max(largest, queue.size());
    if (r == Result::Item) {
      const uint32_t n = NumberOf(*out);
      if (received > 0 && n <= last) ordered = false;
      last = n;
      ++received;
    } else if (done) {
      break;
    }
  }
  producer.join();
  EXPECT_TRUE(ordered);
  EXPECT_LE(largest, NotificationQueue::kCapacity);
  EXPECT_EQ(received + queue.dropped(), kFlood);
}

TEST(NotificationQueue, InterruptWakesAWaitingConsumerAtOnce) {
  NotificationQueue queue;
  std::atomic<Result> result{Result::Item};
  std::atomic<int64_t> waitedMs{-1};
  std::thread consumer([&] {
    const auto start = Clock::now();
    std::unique_ptr<NotificationBuffer> out;
    result = queue.Pop(&out, 10s);
    waitedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
  });
  std::this_thread::sleep_for(50ms);
  queue.Interrupt();
  consumer.join();
  EXPECT_EQ(result.load(), Result::Empty);
  EXPECT_LT(waitedMs.load(), 1000);
  // An interrupt with nobody waiting makes the next pop return at once.
  queue.Interrupt();
  const auto start = Clock::now();
  std::unique_ptr<NotificationBuffer> out;
  EXPECT_EQ(queue.Pop(&out, 10s), Result::Empty);
  EXPECT_LT(Clock::now() - start, 1s);
}

TEST(ReplyTable, StoreReplacesFetchKeepsAndCutsAt128) {
  ReplyTable table;
  std::array<uint8_t, 256> out{};
  out.fill(0xEE);
  int length = -1;
  EXPECT_FALSE(table.Fetch(0xC8, out.data(), &length));
  EXPECT_EQ(length, -1);
  EXPECT_EQ(out[0], 0xEE) << "a missing reply leaves the caller's area untouched";

  const std::array<uint8_t, 8> first{0xCD, 0xC8, 1, 2, 3, 4, 5, 6};
  const std::array<uint8_t, 8> second{0xCD, 0xC8, 9, 9, 9, 9, 9, 9};
  table.Store(0xC8, first.data(), 8);
  table.Store(0xC8, second.data(), 8);
  ASSERT_TRUE(table.Fetch(0xC8, out.data(), &length));
  EXPECT_EQ(length, 8);
  EXPECT_TRUE(std::equal(second.begin(), second.end(), out.begin()));

  std::array<uint8_t, 20> longer{};
  longer.fill(0x42);
  table.Store(0xC8, longer.data(), 20);
  ASSERT_TRUE(table.Fetch(0xC8, out.data(), &length));
  EXPECT_EQ(length, 20);
  EXPECT_EQ(out[19], 0x42);
  out.fill(0);
  ASSERT_TRUE(table.Fetch(0xC8, out.data(), &length)) << "fetching again gives the same reply";
  EXPECT_EQ(length, 20);
  EXPECT_EQ(out[19], 0x42);

  std::array<uint8_t, 200> big{};
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i);
  table.Store(0xC9, big.data(), 200);
  out.fill(0xEE);
  ASSERT_TRUE(table.Fetch(0xC9, out.data(), &length));
  EXPECT_EQ(length, 128);
  EXPECT_EQ(out[127], 127);
  EXPECT_EQ(out[128], 0xEE) << "nothing past 128 bytes is written";

  table.Store(0xD1, big.data(), 0);  // nothing to store
  EXPECT_FALSE(table.Fetch(0xD1, out.data(), &length));
  table.Clear();
  EXPECT_FALSE(table.Fetch(0xC8, out.data(), &length));
}

// A command waits for the reply stored after its mark: one stored before
// (same code), or one under another code, does not end the wait; the wait
// ends as soon as the right one comes, and after the bound when none does.
TEST(ReplyTable, WaitForNewerTakesOnlyAReplyStoredAfterTheMark) {
  const std::array<uint8_t, 3> reply{0xCD, 0xC8, 1};
  struct Case {
    const char* what;
    bool storeBefore;  // a reply with the code before the mark
    int laterKey;      // stored 50 ms after the mark (0: nothing)
    bool expected;
  };
  const Case cases[] = {
      {"the reply comes after the mark", false, 0xC8, true},
      {"an older reply with the code and nothing new", true, 0, false},
      {"an older reply, then the new one", true, 0xC8, true},
      {"only another code's reply comes", false, 0xC9, false},
      {"nothing at all", false, 0, false},
  };
  constexpr auto kBound = 400ms;
  for (const Case& c : cases) {
    ReplyTable table;
    if (c.storeBefore) table.Store(0xC8, reply.data(), 3);
    const uint64_t mark = table.Mark();
    std::thread tablet([&] {
      if (c.laterKey == 0) return;
      std::this_thread::sleep_for(50ms);
      table.Store(c.laterKey, reply.data(), 3);
    });
    const auto start = Clock::now();
    EXPECT_EQ(table.WaitForNewer(0xC8, mark, kBound), c.expected) << c.what;
    const auto waited = Clock::now() - start;
    tablet.join();
    if (c.expected) {
      EXPECT_LT(waited, kBound) << c.what << ": returns when the reply is there";
    } else {
      EXPECT_GE(waited, kBound) << c.what << ": waits the whole bound";
    }
  }
  // A reply already there after the mark needs no wait; Clear keeps the
  // count, so a mark taken before it never matches an older reply.
  ReplyTable table;
  const uint64_t mark = table.Mark();
  table.Store(0xC8, reply.data(), 3);
  EXPECT_TRUE(table.WaitForNewer(0xC8, mark, 0ms));
  const uint64_t after = table.Mark();
  EXPECT_GT(after, mark);
  table.Clear();
  EXPECT_EQ(table.Mark(), after);
  EXPECT_FALSE(table.WaitForNewer(0xC8, after, 0ms));
}

}  // namespace
