#include "qc/check/PenTiming.h"

#include <algorithm>
#include <cmath>

#include "device/ReportFields.h"
#include "device/TabletProtocol.h"

namespace {

constexpr int64_t kSecondNs = 1'000'000'000;
// With fewer intervals than this the period is not known yet and every
// interval is the tablet's.
constexpr uint64_t kPeriodAfter = 8;
// A hold-up runs at most this many intervals; a longer run of fast reads is
// not a queue being emptied.
constexpr uint64_t kMaxHoldUpIntervals = 4096;

}  // namespace

uint32_t PenTiming::Bin(int64_t ns) {
  const auto us = static_cast<uint64_t>((std::max<int64_t>(ns, 0) + 500) / 1000);
  if (us < kFineBins) return static_cast<uint32_t>(us);
  const uint64_t coarse = (us - kFineBins) / kCoarseWidth;
  return kFineBins + static_cast<uint32_t>(std::min<uint64_t>(coarse, kCoarseBins - 1));
}

int64_t PenTiming::BinValueNs(uint32_t bin) {
  if (bin < kFineBins) return int64_t{bin} * 1000;
  return (int64_t{kFineBins} + int64_t{bin - kFineBins} * kCoarseWidth + kCoarseWidth / 2) * 1000;
}

void PenTiming::OnRead(int64_t readNs, const uint8_t* bytes, int32_t length) {
  ++m_reports;
  if (!m_hasOrigin) {
    m_hasOrigin = true;
    m_originNs = readNs;
  }
  const int64_t second = readNs >= m_originNs ? (readNs - m_originNs) / kSecondNs : m_second;
  if (second != m_second) {
    if (m_secondCount != 0) {
      m_secondCounts.push_back(m_secondCount);
      if (m_secondCounts.size() > kRateSeconds) m_secondCounts.pop_front();
    }
    m_second = std::max(second, m_second);
    m_secondCount = 0;
  }
  ++m_secondCount;
  m_latestNs = readNs;

  if (bytes == nullptr || length < 2 || (bytes[0] != ReportId::kPen && bytes[0] != ReportId::kPenWide) ||
      !ReportType::IsPen(bytes[1])) {
    return;
  }
  if (m_havePrevious && m_previousInProximity) {
    Interval(std::max<int64_t>(readNs - m_previousNs, 0));
  } else {
    CloseStretch();  // the pen came back: nothing is measured across its absence
  }
  m_havePrevious = true;
  m_previousInProximity = IsPenInProximity(bytes[1]);
  m_previousNs = readNs;
}

void PenTiming::Break() {
  CloseStretch();
  m_havePrevious = false;
  m_previousInProximity = false;
}

void PenTiming::Interval(int64_t ns) {
  const int64_t period = Period();
  if (m_inHoldUp) {
    // Still catching up: this read was queued too. A long wait while the
    // reads are still behind the tablet's pace is the reader (or whatever
    // queues the reports) put aside again in the middle of the queue; it
    // adds to what the reads after it must pay back. Only a read at the
    // tablet's own pace ends the stretch.
    const bool fast = ns * 4 < period * 3;
    const bool putAside = ns * 2 > period * 3 && m_holdUpDebtNs * 2 > period;
    if ((fast || putAside) && m_holdUpIntervals < kMaxHoldUpIntervals) {
      ++m_holdUpIntervals;
      m_holdUpDebtNs -= period - ns;
      return;
    }
    EndHoldUp();
  } else if (m_haveLong) {
    if (ns * 10 < period) {
      // Read back to back after a long wait (the reads between, if any, came
      // fast too): the station held the reads up and is emptying the queue.
      m_haveLong = false;
      m_inHoldUp = true;
      m_holdUpLongNs = m_longNs;
      m_holdUpDebtNs = (m_longNs - period) - (period - ns);
      for (std::size_t i = 0; i < m_probeCount; ++i) m_holdUpDebtNs -= period - m_probe[i];
      m_holdUpIntervals = 2 + m_probeCount;
      m_probeCount = 0;
      return;
    }
    if ((ns * 4 < period * 3 || ns * 2 > period * 3) && m_probeCount < kProbeReads) {
      // Fast, not yet back to back, or another long wait: the next reads
      // decide. Only a read at the tablet's pace says the stretch was the
      // tablet's.
      m_probe[m_probeCount++] = ns;
      return;
    }
    FlushLong();
  }
  if (period > 0 && ns * 2 > period * 3) {
    m_haveLong = true;  // the next read tells whose it was
    m_longNs = ns;
    return;
  }
  Commit(ns);
}

void PenTiming::FlushLong() {
  // No queue was emptied after it: the long interval and the reads after it
  // are the tablet's, as read.
  m_haveLong = false;
  const int64_t period = Period();
  int64_t payback = 0;
  for (std::size_t i = 0; i < m_probeCount; ++i) payback += period - m_probe[i];
  if (m_probeCount > 0 && payback >= (m_longNs - period) - period / 4) {
    // Made up for by the fast reads after it, with no queue emptied: reads
    // late (or reports late) that kept the pace over the stretch.
    m_lateBins.Add(Bin(m_longNs));
    for (std::size_t i = 0; i < m_probeCount; ++i) m_lateBins.Add(Bin(m_probe[i]));
    ++m_lateReads;
    m_lateIntervals += 1 + m_probeCount;
  }
  Commit(m_longNs);
  for (std::size_t i = 0; i < m_probeCount; ++i) Commit(m_probe[i]);
  m_probeCount = 0;
}

void PenTiming::EndHoldUp() {
  m_inHoldUp = false;
  ++m_heldEpisodes;
  m_heldIntervals += m_holdUpIntervals;
  m_heldMaxNs = std::max(m_heldMaxNs, m_holdUpLongNs - Period());
  // Paid back to within half a period: the tablet kept its pace.
  if (m_holdUpDebtNs * 2 > Period()) {
    ++m_unclearEpisodes;
    m_unclearMaxNs = std::max(m_unclearMaxNs, m_holdUpLongNs);
  }
}

void PenTiming::CloseStretch() {
  if (m_inHoldUp) {
    EndHoldUp();
  }
  if (m_haveLong) {
    FlushLong();
  }
}

void PenTiming::Settle() {
  CloseStretch();
}

void PenTiming::Commit(int64_t ns) {
  m_bins.Add(Bin(ns));
  ++m_intervals;
  m_minNs = m_intervals == 1 ? ns : std::min(m_minNs, ns);
  m_maxNs = m_intervals == 1 ? ns : std::max(m_maxNs, ns);
  const double x = static_cast<double>(ns);
  const double delta = x - m_mean;
  m_mean += delta / static_cast<double>(m_intervals);
  m_m2 += delta * (x - m_mean);

  m_recent[m_recentCount % m_recent.size()] = ns;
  ++m_recentCount;
  if (m_recentCount >= kPeriodAfter && (m_recentCount < m_recent.size() || m_recentCount % 8 == 0)) {
    const std::size_t n = std::min<std::size_t>(m_recentCount, m_recent.size());
    std::array<int64_t, 32> sorted = m_recent;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(n / 2),
                     sorted.begin() + static_cast<std::ptrdiff_t>(n));
    m_period = sorted[n / 2];
  }
}

int64_t PenTiming::QuantileNs(double q, bool withoutLate) const {
  const bool subtract = withoutLate && !m_lateBins.empty();
  const uint64_t count = subtract ? m_intervals - m_lateIntervals : m_intervals;
  if (count == 0) return 0;
  const auto rank = std::max<uint64_t>(1, static_cast<uint64_t>(std::ceil(q * static_cast<double>(count))));
  uint64_t seen = 0;
  for (uint32_t bin = m_bins.NextCounted(0); bin < m_bins.size(); bin = m_bins.NextCounted(bin + 1)) {
    seen += m_bins[bin] - (subtract ? m_lateBins[bin] : 0);
    if (seen >= rank) return BinValueNs(bin);
  }
  return 0;
}

uint64_t PenTiming::Histogram(int64_t bucketNs, std::span<uint64_t> counts) const {
  std::fill(counts.begin(), counts.end(), 0);
  if (m_intervals == 0 || bucketNs <= 0 || counts.empty()) return m_intervals;
  const int64_t endNs = bucketNs * static_cast<int64_t>(counts.size());
  uint64_t inside = 0;
  const uint32_t last = std::min<uint32_t>(Bin(endNs), m_bins.size() - 1);
  for (uint32_t bin = m_bins.NextCounted(0); bin <= last; bin = m_bins.NextCounted(bin + 1)) {
    if (m_bins[bin] == 0) continue;
    const int64_t value = BinValueNs(bin);
    if (value >= endNs) break;
    counts[static_cast<std::size_t>(value / bucketNs)] += m_bins[bin];
    inside += m_bins[bin];
  }
  return m_intervals - inside;
}

TimingFigures PenTiming::Figures() const {
  TimingFigures f;
  f.heldEpisodes = m_heldEpisodes;
  f.heldIntervals = m_heldIntervals;
  f.heldMaxNs = m_heldMaxNs;
  f.unclearEpisodes = m_unclearEpisodes;
  f.unclearMaxNs = m_unclearMaxNs;
  f.intervals = m_intervals;
  if (m_intervals == 0) return f;
  f.minNs = m_minNs;
  f.maxNs = m_maxNs;
  f.medianNs = QuantileNs(0.5, false);
  f.p99Ns = QuantileNs(0.99, false);
  f.lateReads = m_lateReads;
  f.p99WithoutLateNs = QuantileNs(0.99, true);
  f.jitterNs = std::sqrt(m_m2 / static_cast<double>(m_intervals));
  if (f.medianNs > 0) {
    for (uint32_t bin = m_bins.NextCounted(Bin(3 * f.medianNs)); bin < m_bins.size();
         bin = m_bins.NextCounted(bin + 1)) {
      if (m_bins[bin] != 0 && BinValueNs(bin) > 3 * f.medianNs) f.gaps += m_bins[bin];
    }
  }
  return f;
}

PenTiming::ReadCounts PenTiming::Counts(int64_t nowNs) const {
  ReadCounts c;
  c.reports = m_reports;
  if (m_hasOrigin) {
    c.firstReportNs = m_originNs;
    c.lastReportNs = m_latestNs;
  }
  std::vector<uint32_t> counts(m_secondCounts.begin(), m_secondCounts.end());
  const bool currentComplete = m_hasOrigin && nowNs >= m_originNs && (nowNs - m_originNs) / kSecondNs > m_second;
  if (currentComplete && m_secondCount != 0) {
    counts.push_back(m_secondCount);
    if (counts.size() > kRateSeconds) counts.erase(counts.begin());
  }
  if (!counts.empty()) {
    std::sort(counts.begin(), counts.end());
    const std::size_t n = counts.size();
    c.reportsPerSecond = n % 2 == 1 ? counts[n / 2] : (counts[n / 2 - 1] + counts[n / 2]) / 2.0;
    c.ratedSeconds = static_cast<int>(n);
  }
  if (m_intervals > 0) {
    const int64_t median = QuantileNs(0.5);
    if (median > 0) {
      for (uint32_t bin = m_bins.NextCounted(Bin(3 * median)); bin < m_bins.size(); bin = m_bins.NextCounted(bin + 1)) {
        const int64_t value = BinValueNs(bin);
        if (m_bins[bin] == 0 || value <= 3 * median) continue;
        c.missedEstimate +=
            m_bins[bin] *
            static_cast<uint64_t>(std::llround(static_cast<double>(value) / static_cast<double>(median)) - 1);
      }
    }
  }
  return c;
}
