#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qc/check/PenTiming.h"
#include "support/Reports.h"

namespace {

constexpr int64_t kUs = 1'000;
constexpr int64_t kMs = 1'000'000;

// Feeds pen reports in proximity at the given intervals (microseconds) after
// a first one at 0.
void Feed(PenTiming& timing, const std::vector<int64_t>& intervalsUs, int64_t startNs = 0) {
  const auto bytes = PenBytes(8, 0x80, 100, 100, 0);
  int64_t t = startNs;
  timing.OnRead(t, bytes.data(), 12);
  for (const int64_t us : intervalsUs) {
    t += us * kUs;
    timing.OnRead(t, bytes.data(), 12);
  }
}

std::vector<int64_t> Steady(int count, int64_t us) {
  return std::vector<int64_t>(static_cast<std::size_t>(count), us);
}

std::vector<int64_t> Join(std::initializer_list<std::vector<int64_t>> parts) {
  std::vector<int64_t> all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// What the tablet did and what the station did are told apart: a hold-up of
// the reader (a long interval, then reads back to back that make up for it)
// is the station's; a long interval followed by the tablet's own pace is the
// tablet's gap.
TEST(PenTiming, TellsTheStationsHoldUpsFromTheTabletsGaps) {
  struct Case {
    const char* name;
    std::vector<int64_t> intervalsUs;
    uint64_t tabletIntervals;
    int64_t tabletMaxMs;  // the longest of the tablet's, rounded
    uint64_t heldEpisodes;
    uint64_t heldIntervals;
    int64_t heldMaxMs;
    uint64_t unclearEpisodes;
    int64_t unclearMaxMs;
  };
  const Case cases[] = {
      {"an even 250 Hz stream", Steady(200, 4000), 200, 4, 0, 0, 0, 0, 0},
      // 118 ms held, then the 29 queued reports read within a millisecond:
      // the tablet kept its pace.
      {"a hold-up made up for", Join({Steady(50, 4000), {118000}, Steady(29, 30), Steady(50, 4000)}), 100, 4, 1, 30,
       114, 0, 0},
      // 117.8 ms held, then only 8 reads back to back: the kernel dropped
      // reports, or the tablet was silent for part of it; nobody can tell.
      {"a hold-up not made up for", Join({Steady(50, 4000), {117800}, Steady(8, 47), Steady(50, 4000)}), 100, 4, 1, 9,
       113, 1, 117},
      {"the tablet silent for 118 ms", Join({Steady(50, 4000), {118000}, Steady(50, 4000)}), 101, 118, 0, 0, 0, 0, 0},
      // The reader put aside twice while emptying the queue: the reads back
      // to back come after two slower ones, and still pay the hold-up back.
      {"a hold-up whose queue is emptied in steps",
       Join({Steady(50, 4000), {118000, 1500, 2500}, Steady(28, 30), Steady(50, 4000)}), 100, 4, 1, 31, 114, 0, 0},
      // The first read after the hold-up waits as well (12.4 ms), then the
      // queue is read back to back and pays both back.
      {"a hold-up whose first read waits too",
       Join({Steady(50, 4000), {107700, 12400}, Steady(28, 30), Steady(50, 4000)}), 100, 4, 1, 30, 103, 0, 0},
      // Put aside for 8.6 ms half-way through the queue, still behind the
      // tablet's pace: one hold-up, paid back.
      {"a hold-up interrupted while the queue is emptied",
       Join({Steady(50, 4000), {104000}, Steady(24, 10), {8600}, Steady(2, 20), Steady(50, 4000)}), 100, 4, 1, 28, 100,
       0, 0},
      // The tablet silent twice in a row, then its own pace: both its gaps.
      {"the tablet silent twice", Join({Steady(50, 4000), {118000, 50000}, Steady(50, 4000)}), 102, 118, 0, 0, 0, 0, 0},
      // Fast reads after a gap, none back to back: the tablet's as read.
      {"a gap then a hurried tablet", Join({Steady(50, 4000), {118000}, Steady(8, 2500), Steady(50, 4000)}), 109, 118,
       0, 0, 0, 0, 0},
      // One read 2.5 ms late: the next comes 1.5 ms after it. No report was
      // queued behind it, so the interval is the tablet's as read.
      {"a slightly late read", Join({Steady(50, 4000), {6500, 1500}, Steady(50, 4000)}), 102, 7, 0, 0, 0, 0, 0},
      // Late by most of a period: the next read comes back to back.
      {"a read late by most of a period", Join({Steady(50, 4000), {7800, 200}, Steady(50, 4000)}), 100, 4, 1, 2, 3, 0,
       0},
      {"too early to know the period", Join({Steady(3, 4000), {118000}, Steady(5, 30)}), 9, 118, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PenTiming timing;
    Feed(timing, c.intervalsUs);
    timing.Settle();
    const TimingFigures f = timing.Figures();
    EXPECT_EQ(f.intervals, c.tabletIntervals);
    EXPECT_EQ((f.maxNs + kMs / 2) / kMs, c.tabletMaxMs);
    EXPECT_EQ(f.heldEpisodes, c.heldEpisodes);
    EXPECT_EQ(f.heldIntervals, c.heldIntervals);
    EXPECT_EQ(f.heldMaxNs / kMs, c.heldMaxMs);
    EXPECT_EQ(f.unclearEpisodes, c.unclearEpisodes);
    EXPECT_EQ(f.unclearMaxNs / kMs, c.unclearMaxMs);
  }
}

// Figures over the tablet's intervals: median and 99th percentile to the
// microsecond, the standard deviation, and gaps (intervals over three times
// the median).
// Late reads that keep the pace over their stretch stay in the figures, and
// the 99th percentile without them is told apart; a tablet's long intervals
// that nothing makes up for are not late reads.
TEST(PenTiming, TellsLateReadsThatKeepThePace) {
  const struct {
    const char* name;
    std::vector<int64_t> intervalsUs;
    uint64_t lateReads;
    int64_t p99Us;
    int64_t p99WithoutLateUs;
  } cases[] = {
      // 3 of 100 reads 4.6 ms late, each made up for by the next two reads.
      {"late reads",
       Join({Steady(30, 4000),
             {8600, 1500, 1900},
             Steady(30, 4000),
             {8600, 1500, 1900},
             Steady(30, 4000),
             {8600, 1500, 1900},
             Steady(30, 4000)}),
       3, 8600, 4000},
      // The same long intervals, the tablet's own: nothing makes up for them.
      {"a tablet's late reports",
       Join({Steady(30, 4000), {8600}, Steady(30, 4000), {8600}, Steady(30, 4000), {8600}, Steady(30, 4000)}), 0, 8600,
       8600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PenTiming timing;
    Feed(timing, c.intervalsUs);
    timing.Settle();
    const TimingFigures f = timing.Figures();
    EXPECT_EQ(f.lateReads, c.lateReads);
    EXPECT_EQ(f.heldEpisodes, 0u);
    EXPECT_EQ(f.p99Ns / 1000, c.p99Us);
    EXPECT_EQ(f.p99WithoutLateNs / 1000, c.p99WithoutLateUs);
  }
}

TEST(PenTiming, FiguresOfTheTabletsIntervals) {
  PenTiming timing;
  std::vector<int64_t> intervals = Steady(980, 4000);
  for (int i = 0; i < 15; ++i) intervals.push_back(9000);
  for (int i = 0; i < 5; ++i) intervals.push_back(13000);
  Feed(timing, intervals);
  timing.Settle();
  const TimingFigures f = timing.Figures();
  EXPECT_EQ(f.intervals, 1000u);
  EXPECT_EQ(f.minNs, 4 * kMs);
  EXPECT_EQ(f.medianNs, 4 * kMs);
  EXPECT_EQ(f.p99Ns, 9 * kMs);
  EXPECT_EQ(f.maxNs, 13 * kMs);
  EXPECT_EQ(f.gaps, 5u);
  EXPECT_NEAR(f.rateHz(), 250.0, 1e-9);
  EXPECT_GT(f.jitterNs, 0.0);
}

// Only pen reports take part, and only while the pen is in proximity: the
// time from the leaving report (status 12) to the pen's return, and reports
// of other kinds, measure nothing. A stretch still open is left out until a
// later read or Settle closes it.
TEST(PenTiming, MeasuresOnlyWhileThePenIsInProximity) {
  PenTiming timing;
  const auto near = PenBytes(8, 0x80, 1, 1, 0);
  const auto leaving = PenBytes(8, 0xC0, 1, 1, 0);
  const TabletReport key = ReportWith(8, 0xE0, {{4, 1}});
  int64_t t = 0;
  for (int i = 0; i < 20; ++i, t += 4 * kMs) timing.OnRead(t, near.data(), 12);
  timing.OnRead(t, key.bytes.data(), 12);  // not a pen report
  timing.OnRead(t + kMs, leaving.data(), 12);
  t += 500 * kMs;  // away for half a second
  for (int i = 0; i < 20; ++i, t += 4 * kMs) timing.OnRead(t, near.data(), 12);
  timing.OnRead(t + 300 * kMs, near.data(), 12);  // a gap whose end is not seen yet
  TimingFigures f = timing.Figures();
  EXPECT_EQ(f.intervals, 19u + 1u + 19u);
  EXPECT_EQ(f.maxNs, 5 * kMs);
  timing.Settle();
  f = timing.Figures();
  EXPECT_EQ(f.intervals, 40u);
  EXPECT_EQ(f.maxNs, 304 * kMs);
  EXPECT_EQ(timing.Counts(t + 400 * kMs).reports, 43u);
}

// The probe's figures: reports per second as the median of complete
// seconds, and the reports missed in gaps.
TEST(PenTiming, CountsReportsPerSecond) {
  PenTiming timing;
  const auto near = PenBytes(8, 0x80, 1, 1, 0);
  int64_t t = 0;
  for (int second = 0; second < 3; ++second) {
    for (int i = 0; i < 200; ++i, t += 5 * kMs) timing.OnRead(t, near.data(), 12);
  }
  t += 20 * kMs;  // four reports missing: 25 ms since the last
  timing.OnRead(t, near.data(), 12);
  EXPECT_EQ(timing.Counts(t).ratedSeconds, 3);
  EXPECT_EQ(timing.Counts(t).reportsPerSecond, 200.0);
  EXPECT_EQ(timing.Counts(t + 1000 * kMs).ratedSeconds, 4);
  EXPECT_EQ(timing.Counts(t + 1000 * kMs).reportsPerSecond, 200.0);  // the partial second's 1 is the lowest
  timing.Settle();
  EXPECT_EQ(timing.Counts(t).missedEstimate, 4u);
}

// The histogram for the pictures: each interval in the bucket that holds
// its value, the longer ones counted apart, none lost or counted twice.
TEST(PenTiming, HistogramBucketsEveryIntervalOnce) {
  struct Case {
    const char* name;
    std::vector<int64_t> intervalsUs;
    int64_t bucketNs;
    std::vector<std::pair<int, uint64_t>> counts;  // bucket, count; the others 0
    uint64_t overflow;
  };
  const Case cases[] = {
      {"a gap beyond the range", Join({Steady(100, 5000), {40000}, Steady(5, 5000)}), 250 * kUs, {{20, 105}}, 1},
      {"bucket edges",
       Join({Steady(20, 5000), {4999, 5250, 14999, 15000}, Steady(3, 5000)}),
       250 * kUs,
       {{19, 1}, {20, 23}, {21, 1}, {59, 1}},
       1},
      {"no buckets: every interval beyond", Steady(10, 5000), 0, {}, 10},
      {"nothing measured", {}, 250 * kUs, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PenTiming timing;
    if (!c.intervalsUs.empty()) Feed(timing, c.intervalsUs);
    timing.Settle();
    std::vector<uint64_t> counts(60, 99);
    EXPECT_EQ(timing.Histogram(c.bucketNs, counts), c.overflow);
    std::vector<uint64_t> expected(60, 0);
    for (const auto& [bucket, n] : c.counts) expected[static_cast<std::size_t>(bucket)] = n;
    EXPECT_EQ(counts, expected);
  }
}

}  // namespace
