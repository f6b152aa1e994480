/*
 * Reduces pen reports to a small picture record: peak pressure, a bit grid of visited cells and
 * the corners touched. Begin must come first, as it clears the record and derives the scales OnPen
 * multiplies by. Data copies the record and adds figures and a histogram from the PenTiming it is
 * given, leaving the trail itself untouched.
 */
#include "qc/check/CheckTrail.h"

#include <algorithm>
#include <cmath>

#include "qc/check/PenTiming.h"

CornerTargets CornerTargets::Of(const GoldenModel& model) {
  CornerTargets t;
  t.maxX = model.maxX;
  t.maxY = model.maxY;
  // Rounded down: 10 percent of a maxX of 1005 gives 100, so At takes x up to 100 as left and from
  // 905 as right.
  t.cornerX = static_cast<int64_t>(std::floor(model.cornerPercent / 100.0 * model.maxX));
  t.cornerY = static_cast<int64_t>(std::floor(model.cornerPercent / 100.0 * model.maxY));
  return t;
}

unsigned CornerTargets::At(int32_t x, int32_t y) const {
  const bool left = x <= cornerX;
  const bool right = x >= static_cast<int64_t>(maxX) - cornerX;
  const bool top = y <= cornerY;
  const bool bottom = y >= static_cast<int64_t>(maxY) - cornerY;
  return (top && left ? 1u : 0u) | (top && right ? 2u : 0u) | (bottom && right ? 4u : 0u) | (bottom && left ? 8u : 0u);
}

void CheckTrail::Begin(const GoldenModel* model) {
  m_data = CheckPictureData{};
  // Without a model the corner ranges stay 0, which makes OnPen stop after the peak pressure.
  if (model == nullptr) return;
  m_data.hasModel = true;
  m_data.p99Factor = model->p99Factor;
  m_data.maxGapMs = model->maxGapMs;
  m_data.maxPressure = model->maxPressure;
  m_data.neededPressure =
      std::max(1, static_cast<int32_t>(std::ceil(model->pressurePercent / 100.0 * model->maxPressure)));
  m_data.corners = CornerTargets::Of(*model);
  // The + 1 keeps the largest coordinate in the last cell: with maxX 6399 the scale is 0.01, and x
  // 6399 gives 63.99, column 63.
  m_columnScale = CheckPictureData::kGridColumns / (static_cast<double>(model->maxX) + 1);
  m_rowScale = CheckPictureData::kGridRows / (static_cast<double>(model->maxY) + 1);
}

void CheckTrail::OnPen(const PenSample& pen) {
  m_data.peakPressure = std::max(m_data.peakPressure, pen.pressure);
  const CornerTargets& c = m_data.corners;
  // A point beyond the range is the corners item's fault, not a place.
  if (!pen.inProximity() || c.maxX == 0 || c.maxY == 0 || pen.x < 0 || pen.y < 0 ||
      static_cast<uint32_t>(pen.x) > c.maxX || static_cast<uint32_t>(pen.y) > c.maxY) {
    return;
  }
  if (m_data.cornersReached != 0xFu) m_data.cornersReached |= c.At(pen.x, pen.y);
  // Scaled by multiplication (set at Begin), not two divisions per report.
  const int column = std::min(static_cast<int>(pen.x * m_columnScale), CheckPictureData::kGridColumns - 1);
  const int row = std::min(static_cast<int>(pen.y * m_rowScale), CheckPictureData::kGridRows - 1);
  m_data.rows[static_cast<std::size_t>(row)] |= uint64_t{1} << column;
}

CheckPictureData CheckTrail::Data(const PenTiming& timing) const {
  CheckPictureData data = m_data;
  data.timing = timing.Figures();
  if (data.timing.medianNs > 0) {
    // Wide enough for the p99 limit with room beside it.
    const double factor = std::max(CheckPictureData::kRangeFactor, data.p99Factor * 1.25);
    // With p99Factor 4 the factor is 5, so a 6 ms median spans 30 ms in 60 buckets of 0.5 ms.
    const double rangeNs = factor * static_cast<double>(data.timing.medianNs);
    data.bucketNs = std::max<int64_t>(1, std::llround(rangeNs / CheckPictureData::kBuckets));
    data.overflow = timing.Histogram(data.bucketNs, data.buckets);
  }
  return data;
}
