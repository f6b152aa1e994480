/*
 * Computes the two calibration offsets and sends them through the caller's SetOffset, X before Y,
 * stopping at the first result that is not exactly "SUCCESS".
 */
#include "app/ScreenCalibration.h"

namespace {
const QString kSuccess = QStringLiteral("SUCCESS");
}

// With maxX 1000, the pen at 480 and an extra of 5, the X offset is 500 - 480 + 5 = 25. The sums
// are done unsigned because signed overflow is undefined in C++, while unsigned arithmetic wraps.
QPoint ScreenCalibration::Offsets(uint32_t maxX, uint32_t maxY, QPoint lastPenPos, int32_t extraX, int32_t extraY) {
  // Signed 32-bit arithmetic, wrapping as the tablet's registers would.
  const auto x = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(maxX) / 2) -
                                      static_cast<uint32_t>(lastPenPos.x()) + static_cast<uint32_t>(extraX));
  const auto y = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int32_t>(maxY) / 2) -
                                      static_cast<uint32_t>(lastPenPos.y()) + static_cast<uint32_t>(extraY));
  return QPoint(x, y);
}

QString ScreenCalibration::WriteCalibration(const SetOffset& set, uint32_t maxX, uint32_t maxY, QPoint lastPenPos,
                                            int32_t extraX, int32_t extraY) {
  const QPoint offsets = Offsets(maxX, maxY, lastPenPos, extraX, extraY);
  QString x = set(0, offsets.x());
  if (x != kSuccess) {
    return x;
  }
  // An X already sent is not taken back when this one fails.
  return set(1, offsets.y());
}

QString ScreenCalibration::ClearCalibration(const SetOffset& set) {
  QString x = set(0, 0);
  if (x != kSuccess) {
    return x;
  }
  const QString y = set(1, 0);
  return y == kSuccess ? QStringLiteral("清理完毕") : y;
}
