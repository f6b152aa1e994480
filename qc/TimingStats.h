#pragma once

#include <cstdint>
#include <vector>

#include "qc/check/TimingFigures.h"

// Collects intervals in bounded memory, however long it runs: a histogram of
// 5 µs bins up to 200 ms (longer ones in one bin above), with the exact
// minimum, maximum, mean and variance kept beside it. The median and the 99th
// percentile are therefore exact to half a bin (2.5 µs), which at 1000
// reports a second is 0.25 %.
//
// Not thread-safe: one owner.
class IntervalStats {
 public:
  static constexpr int64_t kBinNs = 5'000;
  static constexpr int kBins = 40'000;  // 200 ms

  void Add(int64_t intervalNs);
  void Clear();
  uint64_t count() const { return m_count; }
  TimingFigures Figures() const;

 private:
  // The value of the k-th smallest interval (1-based), to half a bin.
  int64_t Rank(uint64_t k) const;

  std::vector<uint32_t> m_bins;  // allocated on the first Add
  uint64_t m_overflow = 0;       // intervals of kBins * kBinNs or more
  uint64_t m_count = 0;
  int64_t m_min = 0;
  int64_t m_max = 0;
  double m_mean = 0;  // running mean and sum of squared deviations (Welford)
  double m_m2 = 0;
};

// The intervals between the pen reports of one connection, in the order the
// worker reads them: an interval counts when the earlier report had the pen
// in proximity (status 8), so the time the pen is away from the tablet (from
// its leaving report, status 12, to its return) is not a gap. Other reports
// (keys, touch, slider, dial) do not take part.
//
// Not thread-safe: the owner feeds it on the thread that reads the reports.
class PenReportTiming {
 public:
  // One report of any kind as read, at readNs.
  void OnRead(int64_t readNs, const uint8_t* bytes, int32_t length);
  void Clear();
  const IntervalStats& stats() const { return m_stats; }
  TimingFigures Figures() const { return m_stats.Figures(); }

 private:
  IntervalStats m_stats;
  bool m_havePrevious = false;
  bool m_previousInProximity = false;
  int64_t m_previousNs = 0;
};
