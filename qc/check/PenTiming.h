#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <span>
#include <vector>

#include "qc/check/SparseBins.h"
#include "qc/check/TimingFigures.h"

// The timing of a tablet's pen reports, from the times the station read them
// (a monotonic clock, nanoseconds): the one engine behind the checklist's
// timing items and the probe's figures.
//
// An interval counts when both reports are pen reports and the earlier one
// had the pen in proximity (status 8), so the time the pen is away (from its
// leaving report, status 12, to its return) is not a gap. Other reports
// (keys, touch, slider, dial) do not take part.
//
// The station's own delays are told apart from the tablet's. While the
// station's reader is held up (load, a busy machine), the kernel queues the
// tablet's reports; when the reader runs again it reads them back to back.
// So a long interval followed by a read much closer than the tablet's
// period (under a tenth of it: queued reports are read some ten
// microseconds apart, while a tablet's own reports, even a jittery one's,
// come at least a polling interval apart) is a hold-up of the station. The
// back-to-back read may come a few reads late (at most 8, each under three
// quarters of the period or another long wait): a reader on a busy machine
// can be put aside in the middle of emptying the queue. For the same reason
// a long wait while the reads are still behind the tablet's pace does not
// end the hold-up; a read at the tablet's pace does. Such a hold-up's long
// interval and the catching-up ones after it are left out of the tablet's
// figures and counted as the station's (TimingFigures::held*). The reports read back to back pay
// the hold-up back, a period each; a hold-up they do not pay back (the
// kernel dropped reports, or the tablet was also silent for a while) is
// unclear: the station cannot tell whether the tablet sent in that time
// (TimingFigures::unclear*). A long interval followed by reads at the
// tablet's pace is the tablet's: it sent nothing meanwhile.
//
// The tablet's period for this is the median of its last 32 intervals; with
// fewer than 8 every interval is the tablet's. Memory is bounded whatever
// the check's length: a histogram of the intervals in 4 KiB blocks
// (SparseBins), allocated as intervals fall into them: a steady pen takes
// one or two, and no check more than the whole range (512 KiB for all
// intervals, as much again for the late reads).
//
// Not thread-safe: one owner feeds it and asks it.
class PenTiming {
 public:
  // Figures about every report read, for the probe.
  struct ReadCounts {
    uint64_t reports = 0;  // reports of any kind read
    // The read times of the first and the latest report (0 without reports).
    int64_t firstReportNs = 0;
    int64_t lastReportNs = 0;
    // Reports per second: the median count of the last (up to ten) complete
    // seconds in which reports came; 0 before the first such second ends.
    double reportsPerSecond = 0;
    int ratedSeconds = 0;
    // The reports the tablet did not send in the tablet's gaps (intervals
    // longer than three times the median), estimated as interval / median - 1
    // each.
    uint64_t missedEstimate = 0;
  };
  static constexpr int kRateSeconds = 10;

  PenTiming() = default;

  // One report of any kind as read at readNs.
  void OnRead(int64_t readNs, const uint8_t* bytes, int32_t length);
  // The next report starts a new run: no interval across the break (the
  // tablet was reconnected).
  void Break();
  // The figures so far. A stretch still open (a long interval whose next
  // read has not come, a hold-up still being paid back) is left out until it
  // is closed by a later read or by Settle().
  TimingFigures Figures() const;
  // The figures so far with every open stretch closed as it stands (at the
  // end of a check).
  void Settle();
  // nowNs: the second that holds nowNs is not complete yet.
  ReadCounts Counts(int64_t nowNs) const;
  void Clear() { *this = PenTiming(); }
  // The tablet's intervals so far counted into counts.size() buckets of
  // bucketNs from 0 (each by its histogram value, as the median is); the
  // number of longer ones is returned. One pass over the histogram up to the
  // last bucket's end: for a picture about once a second, not per report.
  uint64_t Histogram(int64_t bucketNs, std::span<uint64_t> counts) const;

  // The histogram's resolution: 1 us below 65.536 ms, 64 us up to 4.19 s
  // (longer intervals count as 4.19 s); the median and the 99th percentile
  // are exact to that.
  static constexpr uint32_t kFineBins = 65536;
  static constexpr uint32_t kCoarseWidth = 64;
  static constexpr uint32_t kCoarseBins = (kFineBins * kCoarseWidth - kFineBins) / kCoarseWidth;

 private:
  static uint32_t Bin(int64_t ns);
  static int64_t BinValueNs(uint32_t bin);
  void Interval(int64_t ns);  // one measured interval, through the hold-up detection
  void Commit(int64_t ns);    // one interval of the tablet
  void CloseStretch();        // a pending long interval or a hold-up, as it stands
  void FlushLong();           // the long interval and the reads after it are the tablet's
  void EndHoldUp();
  int64_t Period() const { return m_period; }
  // Nearest rank over the tablet's intervals, optionally without the single
  // late reads' pairs.
  int64_t QuantileNs(double q, bool withoutLate = false) const;

  // The tablet's intervals.
  SparseBins m_bins{kFineBins + kCoarseBins};
  uint64_t m_intervals = 0;
  int64_t m_minNs = 0;
  int64_t m_maxNs = 0;
  double m_mean = 0;  // Welford's running mean and sum of squared deviations, ns
  double m_m2 = 0;
  // The last 32 of them, for the period.
  std::array<int64_t, 32> m_recent{};
  uint64_t m_recentCount = 0;
  int64_t m_period = 0;  // 0 until 8 intervals are known

  // The stretch under judgement.
  bool m_haveLong = false;  // a long interval whose next reads decide
  int64_t m_longNs = 0;
  // The fast reads after it, while none has come back to back yet: a busy
  // reader may be put aside for a moment in the middle of emptying a queue.
  static constexpr std::size_t kProbeReads = 8;
  std::array<int64_t, kProbeReads> m_probe{};
  std::size_t m_probeCount = 0;
  // Intervals of single late reads (both of each pair), also in m_bins.
  SparseBins m_lateBins{kFineBins + kCoarseBins};
  uint64_t m_lateReads = 0;      // stretches
  uint64_t m_lateIntervals = 0;  // their intervals, in m_lateBins
  bool m_inHoldUp = false;
  int64_t m_holdUpLongNs = 0;  // the interval that began it
  int64_t m_holdUpDebtNs = 0;  // how much of it the reads after it have not paid back
  uint64_t m_holdUpIntervals = 0;

  // The station's hold-ups.
  uint64_t m_heldEpisodes = 0;
  uint64_t m_heldIntervals = 0;
  int64_t m_heldMaxNs = 0;
  uint64_t m_unclearEpisodes = 0;
  int64_t m_unclearMaxNs = 0;

  // The previous pen report.
  bool m_havePrevious = false;
  bool m_previousInProximity = false;
  int64_t m_previousNs = 0;

  // Every report, for the rate per second.
  uint64_t m_reports = 0;
  bool m_hasOrigin = false;
  int64_t m_originNs = 0;
  int64_t m_latestNs = 0;
  int64_t m_second = 0;
  uint32_t m_secondCount = 0;
  std::deque<uint32_t> m_secondCounts;
};
