#pragma once

#include <cstdint>

// The timing of a tablet's pen reports over a check: figures about the tablet
// (its intervals, in proximity only) and, apart, about the station (how long
// its reader was held up). Nanoseconds of a monotonic clock; all zero when
// nothing was measured.
struct TimingFigures {
  uint64_t intervals = 0;  // intervals of the tablet measured
  int64_t minNs = 0;
  int64_t medianNs = 0;
  int64_t p99Ns = 0;  // 99th percentile (nearest rank)
  int64_t maxNs = 0;
  double jitterNs = 0;  // standard deviation of the interval
  uint64_t gaps = 0;    // intervals longer than three times the median

  // The station's own delays. A read held up by the station (its load) is
  // followed by reads of reports the kernel queued meanwhile, back to back;
  // such stretches say nothing about the tablet and are left out above.
  uint64_t heldEpisodes = 0;   // stretches in which the reader was held up
  uint64_t heldIntervals = 0;  // intervals left out for them
  int64_t heldMaxNs = 0;       // the longest hold-up: how late the reader was
  // Hold-ups the reports did not fully make up for: the tablet may or may
  // not have been silent for part of them (the station cannot tell).
  uint64_t unclearEpisodes = 0;
  int64_t unclearMaxNs = 0;  // the longest such stretch, as read
  // Late reads: a long interval followed by fast reads that make up for it
  // (the pace kept over the stretch), no queue emptied. A late read of the
  // station and a late report of the tablet look alike; they stay in the
  // figures above, and the 99th percentile without them says whether they
  // alone decide the intervals item (in memory only, not stored).
  uint64_t lateReads = 0;  // such stretches
  int64_t p99WithoutLateNs = 0;

  // Reports per second at the median interval; 0 without intervals.
  double rateHz() const { return medianNs > 0 ? 1e9 / static_cast<double>(medianNs) : 0.0; }

  bool operator==(const TimingFigures&) const = default;
};
