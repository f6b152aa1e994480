// The real canvas: what the operator sees, pixel by pixel.
#include <gtest/gtest.h>

#include "device/DeviceInfo.h"
#include "device/ReportFields.h"
#include "qc/Canvas.h"
#include "qc/CanvasGrid.h"
#include "qc/StrokeDrawer.h"

namespace {

QRgb At(const Canvas& canvas, int x, int y) {
  return canvas.image()->pixel(x, y) & 0xFFFFFF;
}

TEST(CanvasPixels, GridStrokePressureBarAndOpaqueText) {
  Canvas canvas(1920, 1080, CanvasFonts::Create());
  ClearCanvas(canvas);
  EXPECT_EQ(At(canvas, 10, 500), 0xFFFFFFu);    // white background
  EXPECT_EQ(At(canvas, 1000, 135), 0xE0E0E0u);  // coarse line y = 135, 3 px wide
  EXPECT_EQ(At(canvas, 1000, 136), 0xE0E0E0u);
  EXPECT_EQ(At(canvas, 1001, 6), 0xF5F5F5u);   // fine line y = 6
  EXPECT_EQ(At(canvas, 960, 540), 0x7F7F7Fu);  // diagonals cross in the middle
  EXPECT_FALSE(canvas.takeDirty().isEmpty());

  DeviceInfo info;
  info.maxX = 1920;
  info.maxY = 1080;
  info.maxPressure = 8191;
  StrokeDrawer drawer;
  DrawingStyle style;  // red, pressure width
  PenSample a;
  a.x = 100;
  a.y = 300;
  a.pressure = 2560;  // width 10
  PenSample b = a;
  b.x = 300;
  drawer.DrawStroke(canvas, a, info, style);
  drawer.DrawStroke(canvas, b, info, style);
  EXPECT_EQ(At(canvas, 200, 300), 0xFF0000u);
  EXPECT_EQ(At(canvas, 200, 304), 0xFF0000u);
  EXPECT_EQ(At(canvas, 200, 310), 0xFFFFFFu);
  const QRect dirty = canvas.takeDirty();
  EXPECT_TRUE(dirty.contains(QRect(100, 296, 200, 8)));
  EXPECT_LT(dirty.width(), 300);  // only the segment, not the canvas

  b.pressure = 8191;
  DrawPressureBar(canvas, b, info);
  EXPECT_EQ(At(canvas, 1890, 1), 0xFFA500u);  // full pressure reaches the top
  EXPECT_EQ(At(canvas, 1894, 1079), 0xFFA500u);
  EXPECT_EQ(At(canvas, 1895, 1079), 0xFFFFFFu);  // 5 columns wide

  // Text paints its cells white first: blanks erase older text.
  canvas.drawText(100, 100, QStringLiteral("WWWW"), 0xFFFF0000);
  int red = 0;
  for (int x = 100; x < 140; ++x) {
    for (int y = 100; y < 120; ++y) red += At(canvas, x, y) == 0xFF0000u ? 1 : 0;
  }
  EXPECT_GT(red, 20);
  canvas.drawText(100, 100, QStringLiteral("    "), 0xFFFF0000);
  for (int x = 100; x < 140; ++x) {
    for (int y = 100; y < 120; ++y) ASSERT_NE(At(canvas, x, y), 0xFF0000u) << x << "," << y;
  }
}

TEST(CanvasFonts, PanelCellsAreTenPixelsWide) {
  const CanvasFonts fonts = CanvasFonts::Create();
  EXPECT_FALSE(CanvasFonts::HeiFamily().isEmpty()) << "install fonts-wqy-zenhei";
  EXPECT_EQ(QFontMetrics(fonts.panel).horizontalAdvance(QStringLiteral("0000000000")), 100);
  EXPECT_EQ(QFontMetrics(fonts.key).horizontalAdvance(QStringLiteral("00")), 40);
}

}  // namespace
