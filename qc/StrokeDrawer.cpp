/*
 * Turns pen samples into canvas drawing: each sample is scaled to a canvas point, and the brush
 * type decides whether a line joins it to the last point or a dot is drawn. The line brushes
 * depend on the previous pressure and stroke point, so samples must arrive in order. The pressure
 * bar keeps no state.
 */
#include "qc/StrokeDrawer.h"

#include <QRect>
#include <algorithm>
#include <limits>

#include "device/DeviceInfo.h"
#include "device/ReportFields.h"
#include "qc/ICanvas.h"
#include "qc/TextItem.h"

namespace {
constexpr QRgb kOrange = 0xFFFFA500;
}

// Clamping to half the int range leaves callers room to add small offsets without overflow.
// Example: 5000 * 1000 / 20000 = 250.
int ScaleToPixels(int64_t value, int64_t size, int64_t range) {
  const int64_t scaled = value * size / range;
  return static_cast<int>(
      std::clamp<int64_t>(scaled, std::numeric_limits<int>::min() / 2, std::numeric_limits<int>::max() / 2));
}

std::optional<QPoint> StrokeDrawer::DrawStroke(ICanvas& canvas, const PenSample& sample, const DeviceInfo& info,
                                               const DrawingStyle& style) {
  // Leaves before any state changes, so a sample without a range does not disturb the open stroke.
  if (info.maxX == 0 || info.maxY == 0) {
    return std::nullopt;
  }
  const QPoint point(ScaleToPixels(sample.x, canvas.width(), info.maxX),
                     ScaleToPixels(sample.y, canvas.height(), info.maxY));
  const int p = sample.pressure;
  const int q = m_lastPressure;
  // A segment joins the last stroke point to the pen, when there is one.
  const bool join = q > 0 && p > 0 && m_strokeOpen;

  switch (style.brushType) {
    case BrushType::FixedLine:
      if (join) {
        canvas.drawLine(m_lastPoint, point, style.penColor, 2);
      }
      // The first sample without pressure still moves the point; a second one in a row closes the
      // stroke.
      SetStrokePoint((q > 0 || p > 0) ? std::optional<QPoint>(point) : std::nullopt);
      break;
    case BrushType::PressureLine:
      if (join) {
        canvas.drawLine(m_lastPoint, point, style.penColor, p / 256);
        SetStrokePoint(point);
      } else if (q > 0 && p <= 0) {
        SetStrokePoint(std::nullopt);
      } else {
        // Reached on first contact: the point is set without a line, and the next pressed sample
        // joins to it.
        SetStrokePoint(point);
      }
      break;
    case BrushType::PressureDots: {
      const int r = p / 256;
      canvas.drawEllipse(QRect(QPoint(point.x() - r, point.y() - r), QPoint(point.x() + r - 1, point.y() + r - 1)),
                         style.penColor);
      break;
    }
    default:
      break;
  }
  // Updated for dots too, although they leave the stroke point alone.
  m_lastPressure = p;
  return point;
}

void StrokeDrawer::SetStrokePoint(std::optional<QPoint> point) {
  m_strokeOpen = point.has_value();
  m_lastPoint = point.value_or(QPoint(0, 0));
}

void DrawPressureBar(ICanvas& canvas, const PenSample& sample, const DeviceInfo& info) {
  const int w = canvas.width();
  const int h = canvas.height();
  const int left = static_cast<int>(static_cast<int64_t>(w) * 63 / 64);
  canvas.fillRect(QRect(left, 0, 5, h), QcColors::kWhite);
  if (info.maxPressure == 0) {
    return;
  }
  // Pressure above maxPressure would put the top above the canvas, hence the max. At half pressure
  // and h = 768, top is 384.
  const int top = std::max(0, h - ScaleToPixels(sample.pressure, h, info.maxPressure));
  canvas.fillRect(QRect(left, top, 5, h - top), kOrange);
}
