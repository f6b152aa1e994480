/*
 * Measures the time between successive pen reports and condenses it into figures. PenReportTiming
 * filters the reports and passes intervals to IntervalStats, which updates a histogram and running
 * values on each Add. Figures derives the median, 99th percentile, jitter and gaps from them on
 * demand, without changing anything.
 */
#include "qc/TimingStats.h"

#include <algorithm>
#include <cmath>

#include "device/TabletProtocol.h"
#include "qc/PenSample.h"

void IntervalStats::Add(int64_t intervalNs) {
  // A clock step backwards counts as 0; a negative value would otherwise give a negative bin
  // index.
  intervalNs = std::max<int64_t>(intervalNs, 0);
  if (m_bins.empty()) {
    m_bins.assign(kBins, 0);
  }
  const int64_t bin = intervalNs / kBinNs;
  if (bin < kBins) {
    ++m_bins[static_cast<std::size_t>(bin)];
  } else {
    ++m_overflow;
  }
  if (m_count == 0) {
    m_min = m_max = intervalNs;
  } else {
    m_min = std::min(m_min, intervalNs);
    m_max = std::max(m_max, intervalNs);
  }
  ++m_count;
  const double x = static_cast<double>(intervalNs);
  const double delta = x - m_mean;
  // The order matters: m_m2 needs the deviation from the old mean (delta) times the deviation from
  // the new one.
  m_mean += delta / static_cast<double>(m_count);
  m_m2 += delta * (x - m_mean);
}

void IntervalStats::Clear() {
  // Zeroes the bins but keeps their memory, so the next Add does not allocate.
  std::fill(m_bins.begin(), m_bins.end(), 0u);
  m_overflow = 0;
  m_count = 0;
  m_min = m_max = 0;
  m_mean = m_m2 = 0;
}

int64_t IntervalStats::Rank(uint64_t k) const {
  uint64_t seen = 0;
  for (std::size_t i = 0; i < m_bins.size(); ++i) {
    seen += m_bins[i];
    if (seen >= k) {
      const int64_t middle = static_cast<int64_t>(i) * kBinNs + kBinNs / 2;
      // The clamp keeps a bin's middle within what was measured: a single interval of 4,001,000 ns
      // is returned exactly, not as 4,002,500.
      return std::clamp(middle, m_min, m_max);
    }
  }
  return m_max;  // in the bin above the histogram: the longest is the best we know
}

TimingFigures IntervalStats::Figures() const {
  TimingFigures f;
  if (m_count == 0) {
    return f;
  }
  f.intervals = m_count;
  f.minNs = m_min;
  f.maxNs = m_max;
  // Nearest rank: the smallest value with at least q of the intervals at or below it.
  const auto rank = [this](double q) {
    // With 10 intervals, q = 0.99 gives ceil(9.9) = 10, the longest.
    return std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(m_count))));
  };
  f.medianNs = Rank(rank(0.5));
  f.p99Ns = Rank(rank(0.99));
  f.jitterNs = m_count > 1 ? std::sqrt(m_m2 / static_cast<double>(m_count)) : 0.0;
  // Gaps: intervals in the bins wholly above three times the median.
  const int64_t gapLimit = 3 * f.medianNs;
  // A median of 4,002,500 ns gives a limit of 12,007,500, which lies in bin 2401, so counting
  // starts at bin 2402 (12,010,000 ns).
  const int64_t firstBin = gapLimit / kBinNs + 1;
  for (int64_t i = firstBin; i < static_cast<int64_t>(m_bins.size()); ++i) {
    f.gaps += m_bins[static_cast<std::size_t>(i)];
  }
  f.gaps += m_overflow;
  return f;
}

void PenReportTiming::OnRead(int64_t readNs, const uint8_t* bytes, int32_t length) {
  // The length is tested before the bytes are read. A report rejected here leaves the previous
  // time alone, so the next interval spans it.
  if (bytes == nullptr || length < 2 || (bytes[0] != ReportId::kPen && bytes[0] != ReportId::kPenWide) ||
      !ReportType::IsPen(bytes[1])) {
    return;
  }
  if (m_havePrevious && m_previousInProximity) {
    m_stats.Add(readNs - m_previousNs);
  }
  m_havePrevious = true;
  m_previousInProximity = IsPenInProximity(bytes[1]);
  m_previousNs = readNs;
}

void PenReportTiming::Clear() {
  m_stats.Clear();
  m_havePrevious = false;
  m_previousInProximity = false;
  m_previousNs = 0;
}
