#pragma once

#include <QPoint>
#include <optional>

#include "qc/DrawingStyle.h"

class ICanvas;
struct DeviceInfo;
struct PenSample;

// Draws pen samples as strokes. Keeps the stroke state (last stroke point and
// the pressure of the last sample drawn) for the life of the process: it is
// not reset when the ink is cleared or a tablet reconnects.
class StrokeDrawer {
 public:
  // Maps the sample from the tablet's range onto the canvas and draws it in
  // the given style. Returns the canvas point, or nothing when the tablet's
  // range is unknown (maxX or maxY 0); nothing is drawn then.
  std::optional<QPoint> DrawStroke(ICanvas& canvas, const PenSample& sample, const DeviceInfo& info,
                                   const DrawingStyle& style);

  // (0, 0) while no stroke is open.
  QPoint lastStrokePoint() const { return m_lastPoint; }
  int lastPressure() const { return m_lastPressure; }

 private:
  // A point starts or continues the stroke; nothing ends it.
  void SetStrokePoint(std::optional<QPoint> point);

  // The line brushes set the last stroke point, or reset it to (0, 0) when
  // the stroke ends. Reset, it is no point the pen drew: when a line brush
  // is chosen while the pen presses (dots drawn after a stroke ended, or
  // from the start), its first sample starts the stroke instead of joining
  // the canvas's corner to the pen.
  QPoint m_lastPoint{0, 0};
  bool m_strokeOpen = false;
  int m_lastPressure = 0;
};

// The pressure bar: a 5-pixel column at 63/64 of the width, orange from the
// bottom in proportion to pressure / maxPressure.
void DrawPressureBar(ICanvas& canvas, const PenSample& sample, const DeviceInfo& info);

// value * size / range with a 64-bit product and truncating division, kept
// within int range. range must not be 0.
int ScaleToPixels(int64_t value, int64_t size, int64_t range);
