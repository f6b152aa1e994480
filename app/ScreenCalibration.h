#pragma once

#include <QPoint>
#include <QString>
#include <cstdint>
#include <functional>

// Writing the tablet's screen-calibration offsets: the offset of each axis
// moves the last pen position onto the middle of the tablet's range, plus the
// extra offset of QC.cfg. X is written first; Y only when X succeeded.
class ScreenCalibration {
 public:
  // Sends one axis (0: X, 1: Y) and returns the device's result text.
  using SetOffset = std::function<QString(int axis, int32_t value)>;

  // The offsets WriteCalibration sends.
  static QPoint Offsets(uint32_t maxX, uint32_t maxY, QPoint lastPenPos, int32_t extraX, int32_t extraY);

  // Returns the text to show: the failing result, or the Y result.
  static QString WriteCalibration(const SetOffset& set, uint32_t maxX, uint32_t maxY, QPoint lastPenPos, int32_t extraX,
                                  int32_t extraY);
  // Writes 0 to both axes; returns "清理完毕" on success, else the failing result.
  static QString ClearCalibration(const SetOffset& set);
};
