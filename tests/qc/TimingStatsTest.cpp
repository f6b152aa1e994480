/*
 * Checks how report timing is measured, in two layers. IntervalStats is fed whole sequences of
 * nanosecond intervals, and its figures are held against those Exact works out by sorting, with a
 * tolerance only where a histogram bin or rounding blurs them. PenReportTiming is fed raw reports
 * with their read times, to show which pairs of reports make an interval at all. Both must start
 * again from nothing after Clear.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "qc/TimingStats.h"

namespace {

constexpr int64_t kMs = 1'000'000;

// The figures computed exactly from the sorted intervals.
TimingFigures Exact(std::vector<int64_t> v) {
  TimingFigures f;
  if (v.empty()) return f;
  std::sort(v.begin(), v.end());
  const auto rank = [&v](double q) {
    // Nearest rank, counted from 1: 302 intervals put p99 at ceil(298.98) = 299, which is v[298].
    // The minimum of 1 keeps k - 1 from wrapping around if q is 0.
    const auto k = std::max<std::size_t>(1, static_cast<std::size_t>(std::ceil(q * static_cast<double>(v.size()))));
    return v[k - 1];
  };
  f.intervals = v.size();
  f.minNs = v.front();
  f.maxNs = v.back();
  f.medianNs = rank(0.5);
  f.p99Ns = rank(0.99);
  double mean = 0;
  for (const int64_t x : v) mean += static_cast<double>(x);
  mean /= static_cast<double>(v.size());
  double sq = 0;
  for (const int64_t x : v) sq += (static_cast<double>(x) - mean) * (static_cast<double>(x) - mean);
  // Divided by the count, not the count less one: the spread of these very intervals, not an
  // estimate from a sample.
  f.jitterNs = std::sqrt(sq / static_cast<double>(v.size()));
  // Needs the median set above. The limit is strict: with a median of 4 ms, 12 ms is no gap and 13
  // ms is one.
  for (const int64_t x : v) f.gaps += x > 3 * f.medianNs ? 1 : 0;
  return f;
}

std::vector<int64_t> Steady(int n, int64_t period) {
  return std::vector<int64_t>(static_cast<std::size_t>(n), period);
}

TEST(IntervalStats, FiguresAgreeWithExactOnesToHalfABin) {
  std::mt19937 random(7);
  std::vector<int64_t> jittered;
  std::uniform_int_distribution<int64_t> around4ms(3'500'000, 4'500'000);
  for (int i = 0; i < 5000; ++i) jittered.push_back(around4ms(random));
  std::vector<int64_t> withGaps = Steady(1000, 4 * kMs);
  withGaps[100] = 100 * kMs;
  withGaps[500] = 30 * kMs;
  withGaps[900] = 13 * kMs;  // over three times the median: a gap
  // The two long intervals pull the mean to about 10.8 ms, or 93 Hz, while the median stays at 5
  // ms. The case expects 200 Hz, so the rate must not follow the mean.
  std::vector<int64_t> beyondHistogram = Steady(300, 5 * kMs);
  beyondHistogram.push_back(1500 * kMs);
  beyondHistogram.push_back(250 * kMs);
  std::vector<int64_t> slowTablet = Steady(400, 16'666'667);  // 60 Hz

  struct Case {
    const char* name;
    std::vector<int64_t> intervals;
    double rateHz;
    uint64_t gaps;
  };
  const std::vector<Case> cases = {
      {"steady 250 Hz", Steady(2000, 4 * kMs), 250.0, 0},
      {"jittered around 4 ms", jittered, 250.0, 0},
      {"steady with three gaps", withGaps, 250.0, 3},
      {"longer than the histogram", beyondHistogram, 200.0, 2},
      {"slow tablet", slowTablet, 60.0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IntervalStats stats;
    for (const int64_t x : c.intervals) stats.Add(x);
    const TimingFigures got = stats.Figures();
    const TimingFigures want = Exact(c.intervals);
    EXPECT_EQ(got.intervals, want.intervals);
    EXPECT_EQ(got.minNs, want.minNs);
    EXPECT_EQ(got.maxNs, want.maxNs);
    // Median and p99 may be off by half a bin; the count, minimum and maximum above must be exact.
    EXPECT_LE(std::llabs(got.medianNs - want.medianNs), IntervalStats::kBinNs / 2);
    EXPECT_LE(std::llabs(got.p99Ns - want.p99Ns), IntervalStats::kBinNs / 2);
    EXPECT_NEAR(got.jitterNs, want.jitterNs, 1e-6 * want.jitterNs + 1e-3);
    EXPECT_EQ(got.gaps, c.gaps);
    // Exact is held to the hand-counted gaps too, so a mistake shared by both computations cannot
    // pass.
    EXPECT_EQ(want.gaps, c.gaps);
    EXPECT_NEAR(got.rateHz(), c.rateHz, c.rateHz * 0.005 + 0.2);
  }
}

TEST(IntervalStats, EmptyAndClearedGiveZeros) {
  IntervalStats stats;
  EXPECT_EQ(stats.Figures(), TimingFigures{});
  EXPECT_EQ(stats.Figures().rateHz(), 0.0);
  stats.Add(4 * kMs);
  stats.Add(-5);  // a clock that went back counts as 0, never as a huge interval
  EXPECT_EQ(stats.Figures().minNs, 0);
  stats.Clear();
  EXPECT_EQ(stats.Figures(), TimingFigures{});
}

// Reports as (time in ms, byte 0, byte 1).
struct Read {
  int64_t ms;
  uint8_t id;
  uint8_t kind;
};

TEST(PenReportTiming, CountsIntervalsOnlyWhileThePenIsInProximity) {
  struct Case {
    const char* name;
    std::vector<Read> reads;
    uint64_t intervals;
    int64_t maxMs;
  };
  // A leaving report (0xC0) closes the interval before it but starts none: in the second case 0-4,
  // 4-8 and 5000-5004 count, 8-5000 does not. Reports that take no part leave the earlier pen
  // report as the start, so 0 to 4 stays one interval of 4 ms.
  const Case cases[] = {
      {"hovering and drawing", {{0, 8, 0x80}, {4, 8, 0x81}, {8, 8, 0x83}, {12, 7, 0x80}}, 3, 4},
      {"the pen leaves and returns: no gap",
       {{0, 8, 0x80}, {4, 8, 0x80}, {8, 8, 0xC0}, {5000, 8, 0x80}, {5004, 8, 0x80}},
       3,
       4},
      {"a stall in proximity is a gap", {{0, 8, 0x80}, {4, 8, 0x80}, {84, 8, 0x80}}, 2, 80},
      {"keys, touch, slider and dial reports take no part",
       {{0, 8, 0x80}, {1, 8, 0xE0}, {2, 8, 0x90}, {3, 8, 0xF0}, {3, 8, 0xF1}, {4, 8, 0x80}},
       1,
       4},
      {"other report ids take no part", {{0, 8, 0x80}, {2, 0x80, 0x80}, {3, 9, 0x80}, {4, 8, 0x80}}, 1, 4},
      {"only leaving reports: nothing", {{0, 8, 0xC0}, {10, 8, 0xC0}}, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PenReportTiming timing;
    for (const Read& r : c.reads) {
      const uint8_t bytes[12] = {r.id, r.kind};
      timing.OnRead(r.ms * kMs, bytes, 12);
    }
    EXPECT_EQ(timing.Figures().intervals, c.intervals);
    EXPECT_EQ(timing.Figures().maxNs, c.maxMs * kMs);
  }
}

TEST(PenReportTiming, ShortReportsAndClearStartAfresh) {
  PenReportTiming timing;
  const uint8_t pen[2] = {8, 0x80};
  timing.OnRead(0, pen, 1);  // too short to tell its kind
  timing.OnRead(0, nullptr, 12);
  EXPECT_EQ(timing.Figures().intervals, 0u);
  // Had either call above set a start time, this read at the same time would close an interval of
  // 0 and the count below would no longer be 1.
  timing.OnRead(0, pen, 2);
  timing.OnRead(4 * kMs, pen, 2);
  EXPECT_EQ(timing.Figures().intervals, 1u);
  // Clear must drop the last read time along with the figures, or the next report would add an
  // interval of 896 ms.
  timing.Clear();
  timing.OnRead(900 * kMs, pen, 2);  // the first report after Clear has no interval
  EXPECT_EQ(timing.Figures().intervals, 0u);
}

}  // namespace
