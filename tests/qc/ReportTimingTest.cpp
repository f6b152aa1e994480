/*
 * Checks the figures that ReportTiming works out from the arrival times of reports. A sequence is
 * written as a list of intervals in microseconds, in which a negative entry stands for a pause
 * with a break; Feed turns the list into reports at nanosecond times, starting at 0. Cases pairs
 * such lists with the time of asking and the figures expected. The last two tests cover handoff
 * drops and what is left after a reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "qc/ReportTiming.h"

namespace {

constexpr int64_t kUs = 1000;
constexpr int64_t kSecond = 1'000'000'000;

// A run of n intervals of the given length, in microseconds.
std::vector<int64_t> Steady(int n, int64_t us) {
  return std::vector<int64_t>(static_cast<std::size_t>(n), us);
}

std::vector<int64_t> operator+(std::vector<int64_t> a, const std::vector<int64_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A pause of that many microseconds with a break: no interval across it.
std::vector<int64_t> Break(int64_t us) {
  // The minus sign is the mark that Feed and StdDev look for. The braces make a list of one
  // element; parentheses would ask for a vector of that length.
  return {-us};
}

// The standard deviation of the intervals, computed in two passes.
double StdDev(const std::vector<int64_t>& intervalsUs) {
  // Divides by n, not n - 1: for equal numbers of 4000 and 6000 the mean is 5000 and the result
  // 1000. Breaks are skipped, and at least one interval must remain, or n is 0.
  double sum = 0;
  int n = 0;
  for (const int64_t us : intervalsUs) {
    if (us > 0) sum += static_cast<double>(us), ++n;
  }
  const double mean = sum / n;
  double squares = 0;
  for (const int64_t us : intervalsUs) {
    if (us > 0) squares += (static_cast<double>(us) - mean) * (static_cast<double>(us) - mean);
  }
  return std::sqrt(squares / n);
}

struct Case {
  const char* name;
  std::vector<int64_t> intervalsUs;  // from a first report at time 0
  // The time at which the figures are asked for. It decides which seconds have ended and so count
  // towards the rate.
  int64_t nowNs;
  ReportTimingFigures expected;
};

std::vector<Case> Cases() {
  std::vector<int64_t> alternating;
  for (int i = 0; i < 2000; ++i) alternating.push_back(i % 2 == 0 ? 4000 : 6000);
  std::vector<int64_t> gaps = Steady(300, 5000);
  for (int i = 0; i < 3; ++i) gaps = gaps + std::vector<int64_t>{100'000} + Steady(300, 5000);

  ReportTimingFigures steady;
  steady.reports = 2000;
  steady.intervals = 1999;
  steady.reportsPerSecond = 200;
  steady.ratedSeconds = 10;
  steady.intervalMinUs = steady.intervalMedianUs = steady.intervalP99Us = steady.intervalMaxUs = 5000;

  // The intervals add up to 10 s exactly, so report 2001 opens an eleventh second. The rate looks
  // at the last ten seconds with reports, so ratedSeconds stays 10, and the lone report does not
  // move the median from 200.
  ReportTimingFigures jittered = steady;
  jittered.reports = 2001;
  jittered.intervals = 2000;
  jittered.intervalMinUs = 4000;
  jittered.intervalMedianUs = 4000;  // nearest rank: the 1000th of 2000
  jittered.intervalP99Us = 6000;
  jittered.intervalMaxUs = 6000;
  jittered.jitterUs = 1000;

  ReportTimingFigures gapped;
  gapped.reports = 1204;
  gapped.intervals = 1203;
  // Seconds with a gap hold 181 reports: 200, 181, 200, 181, 181, 200 and
  // 61 in the last (6.0 to 6.3 s).
  gapped.reportsPerSecond = 181;
  // At 7 s the last second has ended and counts, though it holds 61 reports. Sorted, the counts
  // are 61, 181, 181, 181, 200, 200, 200, with 181 in the middle.
  gapped.ratedSeconds = 7;
  gapped.jitterUs = StdDev(gaps);
  gapped.intervalMinUs = gapped.intervalMedianUs = gapped.intervalP99Us = 5000;
  gapped.intervalMaxUs = 100'000;
  gapped.gaps = 3;
  // An interval of 100 ms is 20 times the median of 5 ms; the report that ends it did arrive,
  // which leaves 19 missed.
  gapped.missedEstimate = 3 * 19;

  ReportTimingFigures edge = steady;
  edge.reports = 103;
  edge.intervals = 102;
  edge.reportsPerSecond = 0;  // the first second has not ended
  edge.ratedSeconds = 0;
  // Nearest rank again: 0.99 * 102 = 100.98, so the 101st of 102, which is the 15000 just below
  // the maximum.
  edge.intervalP99Us = 15000;
  edge.intervalMaxUs = 15001;
  edge.gaps = 1;            // 15001 us, not 15000 (three times the median exactly)
  edge.missedEstimate = 2;  // 15001 / 5000 - 1, rounded
  const std::vector<int64_t> edgeIntervals = Steady(100, 5000) + std::vector<int64_t>{15000, 15001};
  edge.jitterUs = StdDev(edgeIntervals);

  ReportTimingFigures broken = steady;
  broken.reports = 400;
  broken.intervals = 398;  // none across the break
  broken.reportsPerSecond = 200;
  // Reports run from 0 to 0.995 s and from 11 to 11.995 s. The empty seconds between them are not
  // rated, or the median would fall to 0.
  broken.ratedSeconds = 2;
  broken.intervalP99Us = 5000;

  ReportTimingFigures slow;  // 10 reports a second
  slow.reports = 31;
  slow.intervals = 30;
  slow.reportsPerSecond = 10;
  // The report at 3.0 s lies in a second that has not ended at 3.5 s, so it is left out of the
  // rate.
  slow.ratedSeconds = 3;
  slow.intervalMinUs = slow.intervalMedianUs = slow.intervalP99Us = slow.intervalMaxUs = 100'000;

  ReportTimingFigures phases;  // 100 a second for 3 s, away for 5 s, 200 a second for 7 s
  phases.reports = 300 + 1400;
  phases.intervals = 299 + 1399;
  phases.reportsPerSecond = 200;  // the median of 100, 100, 100 and seven 200s
  phases.ratedSeconds = 10;
  phases.intervalMinUs = 5000;
  phases.intervalMedianUs = 5000;
  // Rank 1682 of 1698 lies beyond the 1399 short intervals. At twice the median, these 10 ms
  // intervals are not gaps.
  phases.intervalP99Us = 10000;
  phases.intervalMaxUs = 10000;
  const std::vector<int64_t> phaseIntervals = Steady(299, 10000) + Break(5'010'000) + Steady(1399, 5000);
  phases.jitterUs = StdDev(phaseIntervals);

  return {
      {"steady 200 Hz", Steady(1999, 5000), 20 * kSecond, steady},
      {"jittered 4 and 6 ms", alternating, 20 * kSecond, jittered},
      {"three gaps of 100 ms", gaps, 7 * kSecond, gapped},
      {"three times the median is not a gap", edgeIntervals, 500 * kUs * 1000, edge},
      {"no interval across a break", Steady(199, 5000) + Break(10'005'000) + Steady(199, 5000), 30 * kSecond, broken},
      {"slow tablet, intervals above 65 ms", Steady(30, 100'000), 3'500 * kUs * 1000, slow},
      {"rate: the median of the last ten seconds with reports", phaseIntervals, 15'500 * kUs * 1000, phases},
  };
}

ReportTiming Feed(const std::vector<int64_t>& intervalsUs) {
  ReportTiming timing;
  int64_t t = 0;
  timing.AddReport(t);
  for (const int64_t us : intervalsUs) {
    // The break must come before the report that follows the pause, or the pause would be measured
    // as an interval. A list of n entries makes n + 1 reports.
    if (us < 0) timing.Break();
    t += std::abs(us) * kUs;
    timing.AddReport(t);
  }
  return timing;
}

TEST(ReportTiming, FiguresOverSyntheticIntervalSequences) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.name);
    const ReportTimingFigures f = Feed(c.intervalsUs).Figures(c.nowNs);
    const ReportTimingFigures& e = c.expected;
    EXPECT_EQ(f.reports, e.reports);
    EXPECT_EQ(f.intervals, e.intervals);
    // The first report at 0, the last after every interval and break.
    int64_t lastNs = 0;
    for (const int64_t us : c.intervalsUs) lastNs += std::abs(us) * kUs;
    EXPECT_EQ(f.firstReportNs, 0);
    EXPECT_EQ(f.lastReportNs, lastNs);
    EXPECT_DOUBLE_EQ(f.reportsPerSecond, e.reportsPerSecond);
    EXPECT_EQ(f.ratedSeconds, e.ratedSeconds);
    EXPECT_DOUBLE_EQ(f.intervalMinUs, e.intervalMinUs);
    EXPECT_DOUBLE_EQ(f.intervalMedianUs, e.intervalMedianUs);
    EXPECT_DOUBLE_EQ(f.intervalP99Us, e.intervalP99Us);
    EXPECT_DOUBLE_EQ(f.intervalMaxUs, e.intervalMaxUs);
    // The tolerance grows with the jitter, as two ways of summing round differently, and does not
    // shrink below 1e-6 us when the jitter is 0.
    EXPECT_NEAR(f.jitterUs, e.jitterUs, 1e-6 * std::max(1.0, e.jitterUs));
    EXPECT_EQ(f.gaps, e.gaps);
    EXPECT_EQ(f.missedEstimate, e.missedEstimate);
    EXPECT_EQ(f.handoffDrops, 0u);
  }
}

TEST(ReportTiming, HandoffDropsAreNotReportsTheTabletSkipped) {
  ReportTiming timing = Feed(Steady(999, 5000));
  timing.AddHandoffDrops(7);
  timing.AddHandoffDrops(5);
  const ReportTimingFigures f = timing.Figures(10 * kSecond);
  EXPECT_EQ(f.handoffDrops, 12u);
  EXPECT_EQ(f.missedEstimate, 0u);
  EXPECT_EQ(f.gaps, 0u);
  EXPECT_EQ(f.reports, 1000u);
}

TEST(ReportTiming, NothingMeasuredGivesZerosAndResetForgets) {
  ReportTiming timing;
  ReportTimingFigures f = timing.Figures(5 * kSecond);
  EXPECT_EQ(f.reports, 0u);
  EXPECT_EQ(f.intervals, 0u);
  EXPECT_EQ(f.firstReportNs, 0);
  EXPECT_EQ(f.lastReportNs, 0);
  EXPECT_EQ(f.reportsPerSecond, 0);
  EXPECT_EQ(f.intervalMaxUs, 0);
  // Leaves intervals, a gap and drops behind, so that Reset has something of each to forget.
  timing = Feed(Steady(500, 5000) + std::vector<int64_t>{200'000});
  timing.AddHandoffDrops(3);
  timing.Reset();
  timing.AddReport(100 * kSecond);
  timing.AddReport(100 * kSecond + 8 * 1'000'000);
  f = timing.Figures(102 * kSecond);
  EXPECT_EQ(f.reports, 2u);
  EXPECT_EQ(f.intervals, 1u);
  EXPECT_EQ(f.firstReportNs, 100 * kSecond);
  EXPECT_EQ(f.lastReportNs, 100 * kSecond + 8 * 1'000'000);
  EXPECT_DOUBLE_EQ(f.intervalMaxUs, 8000);
  EXPECT_DOUBLE_EQ(f.intervalMedianUs, 8000);
  EXPECT_EQ(f.handoffDrops, 0u);
  EXPECT_EQ(f.gaps, 0u);
  // The second from 100 to 101 s holds both reports; the empty one after it does not lower the
  // rate.
  EXPECT_DOUBLE_EQ(f.reportsPerSecond, 2);
}

}  // namespace
