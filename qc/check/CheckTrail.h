#pragma once

#include <array>
#include <cstdint>

#include "config/QcModels.h"
#include "device/ReportFields.h"
#include "qc/check/TimingFigures.h"

class PenTiming;

// The corner targets of a golden model's active area: a square of
// cornerPercent of each axis in each corner. One definition for the pen
// corners item and the pictures.
struct CornerTargets {
  uint32_t maxX = 0;
  uint32_t maxY = 0;
  int64_t cornerX = 0;  // the target's width and height, tablet units
  int64_t cornerY = 0;

  static CornerTargets Of(const GoldenModel& model);
  // The corners a point lies in: bit 0 top left, 1 top right, 2 bottom
  // right, 3 bottom left.
  unsigned At(int32_t x, int32_t y) const;
  bool operator==(const CornerTargets&) const = default;
};

// What the pictures of a check show, taken from the check (Qt-free, plain
// values, a few kilobytes): the tablet's report intervals as a histogram
// with their limits, the pen's peak pressure against what it needs, and
// where the pen went over the active area with the corner targets.
struct CheckPictureData {
  bool hasModel = false;  // without a golden model there are no limits to draw

  // The report intervals: kBuckets buckets of bucketNs from 0 (together
  // kRangeFactor x the median at the last update, or the p99 limit's reach
  // when that lies further), and those beyond the last bucket.
  static constexpr int kBuckets = 60;
  static constexpr double kRangeFactor = 3.0;
  TimingFigures timing;
  int64_t bucketNs = 0;  // 0: no intervals yet
  std::array<uint64_t, kBuckets> buckets{};
  uint64_t overflow = 0;
  double p99Factor = 0;  // the p99 limit is p99Factor x the median
  double maxGapMs = 0;   // no interval longer than this

  // The pen's pressure.
  int32_t peakPressure = 0;
  int32_t neededPressure = 0;
  uint32_t maxPressure = 0;

  // Where the pen went while in proximity: a coarse grid over the active
  // area, kGridColumns x kGridRows cells, bit c of rows[r] set when the pen
  // was in cell (c, r); the corners reached (bits as CornerTargets::At).
  static constexpr int kGridColumns = 64;
  static constexpr int kGridRows = 40;
  std::array<uint64_t, kGridRows> rows{};
  CornerTargets corners;
  unsigned cornersReached = 0;

  bool visited(int column, int row) const {
    return column >= 0 && column < kGridColumns && row >= 0 && row < kGridRows &&
           ((rows[static_cast<std::size_t>(row)] >> column) & 1u) != 0;
  }
  bool operator==(const CheckPictureData&) const = default;
};

// Collects, report by report, what the pictures need beyond the timing: the
// peak pressure, the grid of where the pen went and the corners reached.
// Constant cost per report (a few comparisons and one bit set) and fixed
// memory.
//
// Not thread-safe: one owner (UnitCheck's).
class CheckTrail {
 public:
  // A check begins against model (nullptr: none).
  void Begin(const GoldenModel* model);
  // A pen report as decoded for the check.
  void OnPen(const PenSample& pen);
  // The pictures' data now, the histogram taken from timing.
  CheckPictureData Data(const PenTiming& timing) const;

 private:
  CheckPictureData m_data;
  double m_columnScale = 0;  // grid cells per tablet unit
  double m_rowScale = 0;
};
