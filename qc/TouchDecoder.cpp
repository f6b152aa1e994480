#include "qc/TouchDecoder.h"

#include <QRect>
#include <algorithm>
#include <array>
#include <utility>

#include "device/DeviceInfo.h"
#include "device/ReportFields.h"
#include "device/TabletReport.h"
#include "qc/ICanvas.h"
#include "qc/StrokeDrawer.h"
#include "qc/TextItem.h"

namespace {

// The gesture names exist in Chinese only and are shown as they are.
const std::array<std::pair<uint16_t, const char*>, 20> kGestures = {{
    {0x01, "单指单击或双击触摸板"},
    {0x11, "双指单击触摸板"},
    {0x12, "双指同时向左"},
    {0x13, "双指同时向右"},
    {0x14, "双指同时向上"},
    {0x15, "双指同时向下"},
    {0x16, "放大"},
    {0x17, "缩小"},
    {0x18, "顺时针旋转"},
    {0x19, "逆时针旋转"},
    {0x21, "三指单击"},
    {0x22, "三指同时上划"},
    {0x23, "三指同时下划"},
    {0x24, "三指同时向左"},
    {0x25, "三指同时向右"},
    {0x26, "三指向左滑动后不离触摸板"},
    {0x27, "三指向右滑动后不离触摸板"},
    {0x28, "三指向上滑动后不离触摸板"},
    {0x29, "三指向下滑动后不离触摸板"},
    {0x31, "四指单击"},
}};

// Cells of the panel's font a text takes: 2 for a wide (CJK) character, 1
// for any other.
int Cells(const QString& text) {
  int cells = 0;
  for (const QChar c : text) {
    cells += c.unicode() >= 0x2E80 ? 2 : 1;
  }
  return cells;
}

// As many blanks as the longest name is wide (12 wide characters: 24), so
// a shorter name drawn over a longer one leaves nothing of it standing.
const QString& GestureBlanks() {
  static const QString blanks = [] {
    int cells = 0;
    for (const auto& gesture : kGestures) {
      cells = std::max(cells, Cells(QString::fromUtf8(gesture.second)));
    }
    return QString(cells, QLatin1Char(' '));
  }();
  return blanks;
}

}  // namespace

QString GestureName(uint16_t code) {
  for (const auto& [known, name] : kGestures) {
    if (known == code) {
      return QString::fromUtf8(name);
    }
  }
  return {};
}

std::optional<QPoint> DrawTouch(ICanvas& canvas, const TabletReport& report, const DeviceInfo& tablet, QRgb penColor) {
  canvas.selectFont(ICanvas::Font::Panel);
  DrawTextItem(canvas, TextItem{PickLanguageText("Touch", "触摸"), QcColors::kRed, 50, 500});
  const PenSample sample = ParsePenReport(report);
  if (tablet.maxX == 0 || tablet.maxY == 0) {
    return std::nullopt;
  }
  const QPoint dot(ScaleToPixels(sample.x, canvas.width(), tablet.maxX),
                   ScaleToPixels(sample.y, canvas.height(), tablet.maxY));
  canvas.fillRect(QRect(dot.x() - 1, dot.y() - 1, 2, 2), penColor);
  return dot;
}

void DrawGesture(ICanvas& canvas, const TabletReport& report) {
  const QString name = GestureName(static_cast<uint16_t>(report[4] | (report[5] << 8)));
  if (name.isEmpty()) {
    return;
  }
  DrawTextItem(canvas, TextItem{GestureBlanks(), QcColors::kRed, 100, 680});
  DrawTextItem(canvas, TextItem{name, QcColors::kRed, 100, 680});
}
