#pragma once

#include <cstdint>
#include <deque>
#include <vector>

// The timing of a tablet's reports, from the times the worker read them
// (steady clock, nanoseconds).
struct ReportTimingFigures {
  uint64_t reports = 0;  // reports timed
  // The read times of the first and the latest report (0 without reports),
  // on the clock the reports were timed with.
  int64_t firstReportNs = 0;
  int64_t lastReportNs = 0;
  uint64_t intervals = 0;  // intervals measured (between reports of one run)
  // Reports per second: the median count of the last (up to ten) complete
  // seconds in which reports came; 0 before the first such second ends.
  double reportsPerSecond = 0;
  int ratedSeconds = 0;  // the seconds that median is over
  // Intervals in microseconds; all 0 without intervals. The median and the
  // 99th percentile are nearest-rank values, exact to the microsecond below
  // 65.5 ms and to 64 us up to 4.19 s (longer intervals count as 4.19 s).
  double intervalMinUs = 0;
  double intervalMedianUs = 0;
  double intervalP99Us = 0;
  double intervalMaxUs = 0;
  double jitterUs = 0;  // standard deviation of the intervals
  // Intervals longer than three times the median, and the reports the
  // tablet did not send in them, estimated as interval / median - 1 each.
  uint64_t gaps = 0;
  uint64_t missedEstimate = 0;
  // Reports that were read but dropped by the hand-off to the window: the
  // tablet sent them, the screen did not draw them.
  uint64_t handoffDrops = 0;
};

// Collects report times and gives the figures at any moment. Memory is
// fixed (a histogram of the intervals, about half a megabyte), so a check of
// any length costs the same.
//
// Threads: not shared; the thread that owns it feeds it and asks it.
class ReportTiming {
 public:
  static constexpr int kRateSeconds = 10;

  ReportTiming();

  void AddReport(int64_t readNs);
  // The next report starts a new run: no interval is measured across the
  // break (the pen left the tablet, the tablet was reconnected).
  void Break() { m_hasLast = false; }
  void AddHandoffDrops(uint64_t count) { m_handoffDrops += count; }
  // nowNs: the second that holds nowNs is not complete yet.
  ReportTimingFigures Figures(int64_t nowNs) const;
  void Reset();

 private:
  static constexpr uint32_t kFineBins = 65536;  // 1 us each
  static constexpr uint32_t kCoarseWidth = 64;  // us
  static constexpr uint32_t kCoarseBins = (kFineBins * kCoarseWidth - kFineBins) / kCoarseWidth;
  static uint32_t Bin(uint64_t us);
  static double BinValue(uint32_t bin);
  double Quantile(double q) const;

  std::vector<uint32_t> m_bins;
  uint64_t m_reports = 0;
  uint64_t m_intervals = 0;
  int64_t m_minNs = 0;
  int64_t m_maxNs = 0;
  double m_mean = 0;  // Welford's running mean and sum of squared deviations, us
  double m_m2 = 0;
  bool m_hasLast = false;
  int64_t m_lastNs = 0;    // the run's last report, for the next interval
  int64_t m_latestNs = 0;  // the latest report, across breaks
  uint64_t m_handoffDrops = 0;

  // Whole seconds since the first report: the one being counted, and the
  // counts of the last complete ones that had reports.
  bool m_hasOrigin = false;
  int64_t m_originNs = 0;
  int64_t m_second = 0;
  uint32_t m_secondCount = 0;
  std::deque<uint32_t> m_secondCounts;
};
