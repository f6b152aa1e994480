/*
 * Condenses a stream of report times into a fixed histogram of intervals, a running mean and
 * deviation, and counts for the latest seconds with reports. AddReport updates all of them, and
 * Figures derives medians, jitter and gaps from them without changing anything, so it can be asked
 * repeatedly during a check. Times should come in reading order; an interval that would be
 * negative counts as 0.
 */
#include "qc/ReportTiming.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int64_t kSecondNs = 1'000'000'000;
}

ReportTiming::ReportTiming() : m_bins(kFineBins + kCoarseBins, 0) {}

// Unlike Break, this also forgets the rate window, the time origin and the hand-off drops.
void ReportTiming::Reset() {
  *this = ReportTiming();
}

uint32_t ReportTiming::Bin(uint64_t us) {
  if (us < kFineBins) return static_cast<uint32_t>(us);
  const uint64_t coarse = (us - kFineBins) / kCoarseWidth;
  // Past the fine range, 65700 us falls in coarse bin 2, which BinValue gives back as its middle,
  // 65696 us. Longer intervals than the table covers share the last bin.
  return kFineBins + static_cast<uint32_t>(std::min<uint64_t>(coarse, kCoarseBins - 1));
}

double ReportTiming::BinValue(uint32_t bin) {
  if (bin < kFineBins) return bin;
  return kFineBins + static_cast<double>(bin - kFineBins) * kCoarseWidth + kCoarseWidth / 2.0;
}

void ReportTiming::AddReport(int64_t readNs) {
  ++m_reports;
  if (!m_hasOrigin) {
    m_hasOrigin = true;
    m_originNs = readNs;
  }
  const int64_t second = readNs >= m_originNs ? (readNs - m_originNs) / kSecondNs : m_second;
  if (second != m_second) {
    // Seconds without reports add no entry, so pauses do not pull the median rate down.
    if (m_secondCount != 0) {
      m_secondCounts.push_back(m_secondCount);
      if (m_secondCounts.size() > kRateSeconds) m_secondCounts.pop_front();
    }
    m_second = std::max(second, m_second);
    m_secondCount = 0;
  }
  ++m_secondCount;

  if (m_hasLast) {
    const int64_t ns = std::max<int64_t>(readNs - m_lastNs, 0);
    const uint64_t us = static_cast<uint64_t>((ns + 500) / 1000);
    ++m_bins[Bin(us)];
    ++m_intervals;
    // The first interval seeds both limits, as the initial 0 would otherwise stay the minimum.
    m_minNs = m_intervals == 1 ? ns : std::min(m_minNs, ns);
    m_maxNs = m_intervals == 1 ? ns : std::max(m_maxNs, ns);
    const double x = static_cast<double>(ns) / 1000.0;
    const double delta = x - m_mean;
    m_mean += delta / static_cast<double>(m_intervals);
    // Uses the deviation before and after the mean moved: intervals of 4 and 8 us give mean 6 and
    // sum 4 * 2 = 8, hence a jitter of sqrt(8 / 2) = 2.
    m_m2 += delta * (x - m_mean);
  }
  m_hasLast = true;
  m_lastNs = readNs;
  m_latestNs = readNs;
}

double ReportTiming::Quantile(double q) const {
  // Nearest rank, at least 1: the median of 5 intervals has rank ceil(2.5) = 3, the third
  // shortest.
  const auto rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(m_intervals))));
  uint64_t seen = 0;
  for (uint32_t bin = 0; bin < m_bins.size(); ++bin) {
    seen += m_bins[bin];
    if (seen >= rank) return BinValue(bin);
  }
  return 0;
}

ReportTimingFigures ReportTiming::Figures(int64_t nowNs) const {
  ReportTimingFigures f;
  f.reports = m_reports;
  if (m_hasOrigin) {
    f.firstReportNs = m_originNs;
    f.lastReportNs = m_latestNs;
  }
  f.intervals = m_intervals;
  f.handoffDrops = m_handoffDrops;

  std::vector<uint32_t> counts(m_secondCounts.begin(), m_secondCounts.end());
  // The running second joins the rate only once nowNs lies beyond it, since a partial count would
  // read too low.
  const bool currentComplete = m_hasOrigin && nowNs >= m_originNs && (nowNs - m_originNs) / kSecondNs > m_second;
  if (currentComplete && m_secondCount != 0) {
    counts.push_back(m_secondCount);
    if (counts.size() > kRateSeconds) counts.erase(counts.begin());
  }
  if (!counts.empty()) {
    std::sort(counts.begin(), counts.end());
    const std::size_t n = counts.size();
    // An even number of seconds averages the middle two: 198, 200, 203 and 205 give 201.5.
    f.reportsPerSecond = n % 2 == 1 ? counts[n / 2] : (counts[n / 2 - 1] + counts[n / 2]) / 2.0;
    f.ratedSeconds = static_cast<int>(n);
  }

  if (m_intervals == 0) return f;
  f.intervalMinUs = static_cast<double>(m_minNs) / 1000.0;
  f.intervalMaxUs = static_cast<double>(m_maxNs) / 1000.0;
  f.intervalMedianUs = Quantile(0.5);
  f.intervalP99Us = Quantile(0.99);
  f.jitterUs = std::sqrt(m_m2 / static_cast<double>(m_intervals));
  if (f.intervalMedianUs > 0) {
    for (uint32_t bin = Bin(static_cast<uint64_t>(3 * f.intervalMedianUs)); bin < m_bins.size(); ++bin) {
      const double value = BinValue(bin);
      // The starting bin can also hold values at or under the limit, hence the second test. With a
      // median of 5000 us, an interval of 20000 us is one gap and adds 20000 / 5000 - 1 = 3 missed
      // reports.
      if (m_bins[bin] == 0 || value <= 3 * f.intervalMedianUs) continue;
      f.gaps += m_bins[bin];
      f.missedEstimate += m_bins[bin] * static_cast<uint64_t>(std::llround(value / f.intervalMedianUs) - 1);
    }
  }
  return f;
}
