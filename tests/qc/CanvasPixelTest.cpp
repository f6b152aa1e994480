// The real canvas: what the operator sees, pixel by pixel.
#include <gtest/gtest.h>

#include <string>
#include <utility>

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

DeviceInfo PixelTablet() {
  DeviceInfo info;
  info.maxX = 1000;  // one tablet unit a pixel on a 1000 x 500 canvas
  info.maxY = 500;
  info.maxPressure = 8191;
  return info;
}

PenSample Sample(int x, int y, int pressure) {
  PenSample s;
  s.x = x;
  s.y = y;
  s.pressure = pressure;
  return s;
}

// The pixels of (left, top, size, size) as rows of '.' white, '#' black,
// 'o' red and '?' anything else.
std::string Picture(const Canvas& canvas, int left, int top, int size) {
  std::string rows;
  for (int y = top; y < top + size; ++y) {
    for (int x = left; x < left + size; ++x) {
      const QRgb p = At(canvas, x, y);
      rows += p == 0xFFFFFFu ? '.' : p == 0u ? '#' : p == 0xFF0000u ? 'o' : '?';
    }
    rows += '\n';
  }
  return rows;
}

// A dot of the pressure brush, r = pressure / 256, lies inside (cx - r, cy -
// r)-(cx + r, cy + r), right and bottom edges excluded: outlined in black,
// filled in the pen colour, symmetric, touching its rectangle's four sides,
// no fill pixel beside a pixel outside the figure. Drawn both ways (stamps
// and the painter), away from the edges and clipped at the corner.
TEST(CanvasPixels, PressureDotLiesInsideItsRectangle) {
  const struct {
    int r;
    const char* picture;  // the 2r x 2r rectangle; nullptr: checked by its properties
  } cases[] = {
      {1, "##\n##\n"},
      {2, ".##.\n#oo#\n#oo#\n.##.\n"},
      {3, ".####.\n#oooo#\n#oooo#\n#oooo#\n#oooo#\n.####.\n"},
      {4, nullptr},
      {5, nullptr},
      {16, nullptr},
      {31, nullptr},  // the widest: pressure 8191
  };
  for (const Canvas::Drawing drawing : {Canvas::Drawing::Quick, Canvas::Drawing::PainterOnly}) {
    for (const auto& c : cases) {
      SCOPED_TRACE("r " + std::to_string(c.r) + (drawing == Canvas::Drawing::Quick ? ", quick" : ", painter"));
      Canvas canvas(1000, 500, CanvasFonts::Create(), drawing);
      StrokeDrawer drawer;
      DrawingStyle style;
      style.brushType = BrushType::PressureDots;
      const int cx = 500;
      const int cy = 250;
      drawer.DrawStroke(canvas, Sample(cx, cy, c.r * 256), PixelTablet(), style);
      const int left = cx - c.r;
      const int top = cy - c.r;
      const int side = 2 * c.r;
      // Nothing outside the rectangle (a margin of 3 around it looked at).
      const std::string around = Picture(canvas, left - 3, top - 3, side + 6);
      for (int y = 0; y < side + 6; ++y) {
        for (int x = 0; x < side + 6; ++x) {
          const bool inside = x >= 3 && x < side + 3 && y >= 3 && y < side + 3;
          if (!inside) {
            ASSERT_EQ(around[static_cast<std::size_t>(y * (side + 7) + x)], '.')
                << "outside at " << left - 3 + x << "," << top - 3 + y << "\n"
                << around;
          }
        }
      }
      const std::string figure = Picture(canvas, left, top, side);
      if (c.picture != nullptr) {
        EXPECT_EQ(figure, c.picture);
      }
      auto at = [&](int x, int y) {
        if (x < 0 || y < 0 || x >= side || y >= side) return '.';
        return figure[static_cast<std::size_t>(y * (side + 1) + x)];
      };
      for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
          const char p = at(x, y);
          ASSERT_NE(p, '?') << x << "," << y << "\n" << figure;
          ASSERT_EQ(p, at(side - 1 - x, y)) << "mirrored left to right at " << x << "," << y << "\n" << figure;
          ASSERT_EQ(p, at(x, side - 1 - y)) << "mirrored top to bottom at " << x << "," << y << "\n" << figure;
          ASSERT_EQ(p, at(y, x)) << "mirrored on the diagonal at " << x << "," << y << "\n" << figure;
          if (p == 'o') {
            for (const auto& [dx, dy] : {std::pair{-1, 0}, std::pair{1, 0}, std::pair{0, -1}, std::pair{0, 1}}) {
              ASSERT_NE(at(x + dx, y + dy), '.') << "fill beside the outside at " << x << "," << y << "\n" << figure;
            }
          }
        }
      }
      // It touches its four sides, and holds the pen colour inside.
      EXPECT_EQ(at(c.r, 0), '#');
      EXPECT_EQ(at(c.r - 1, side - 1), '#');
      EXPECT_EQ(at(0, c.r), '#');
      EXPECT_EQ(at(side - 1, c.r - 1), '#');
      if (c.r >= 2) {
        EXPECT_EQ(at(c.r, c.r), 'o') << figure;
      }
    }
    // At the canvas's corner the figure is clipped, never moved.
    Canvas canvas(1000, 500, CanvasFonts::Create(), drawing);
    canvas.drawEllipse(QRect(-2, -2, 6, 6), 0xFFFF0000);
    EXPECT_EQ(Picture(canvas, 0, 0, 5), "ooo#.\nooo#.\nooo#.\n###..\n.....\n");
  }
  // Hovering (pressure below 256): r = 0, an empty rectangle, nothing drawn.
  Canvas canvas(1000, 500, CanvasFonts::Create());
  StrokeDrawer drawer;
  DrawingStyle style;
  style.brushType = BrushType::PressureDots;
  drawer.DrawStroke(canvas, Sample(500, 250, 255), PixelTablet(), style);
  EXPECT_EQ(Picture(canvas, 497, 247, 6), std::string(6, '.') + "\n" + std::string(6, '.') + "\n" +
                                              std::string(6, '.') + "\n" + std::string(6, '.') + "\n" +
                                              std::string(6, '.') + "\n" + std::string(6, '.') + "\n");
  EXPECT_TRUE(canvas.takeDirty().isEmpty());
}

// A line brush chosen while the pen presses, after a line stroke ended and
// dots were drawn: the new stroke starts at the pen. No pixel of the pen
// colour between the canvas's corner and the pen.
TEST(CanvasPixels, LineAfterDotsNeverStartsAtTheCorner) {
  for (const BrushType line : {BrushType::FixedLine, BrushType::PressureLine}) {
    SCOPED_TRACE(static_cast<int>(line));
    Canvas canvas(1000, 500, CanvasFonts::Create());
    StrokeDrawer drawer;
    DrawingStyle style;
    style.penColor = 0xFF0000FF;  // blue: the dots' outline is black, their fill blue
    const DeviceInfo info = PixelTablet();
    auto draw = [&](BrushType brush, int x, int y, int pressure) {
      style.brushType = brush;
      drawer.DrawStroke(canvas, Sample(x, y, pressure), info, style);
    };
    draw(line, 600, 100, 600);  // a stroke
    draw(line, 650, 100, 600);
    draw(line, 650, 100, 0);  // it ends
    draw(line, 650, 100, 0);
    draw(BrushType::PressureDots, 300, 300, 600);  // pressing with dots
    draw(BrushType::PressureDots, 305, 300, 600);
    draw(line, 400, 300, 600);  // the line brush again, pressing
    draw(line, 450, 300, 600);
    int blue = 0;
    for (int i = 1; i < 300; ++i) {  // the way from the corner to (400, 300)
      const int x = i * 400 / 300;
      blue += At(canvas, x, i) == 0x0000FFu ? 1 : 0;
    }
    EXPECT_EQ(blue, 0) << "a line from the canvas's corner";
    auto blueAcross = [&](int x, int y) {  // a stroke crossing column x near row y
      int n = 0;
      for (int dy = -2; dy <= 2; ++dy) n += At(canvas, x, y + dy) == 0x0000FFu ? 1 : 0;
      return n;
    };
    EXPECT_GT(blueAcross(425, 300), 0);  // the strokes the pen drew
    EXPECT_GT(blueAcross(625, 100), 0);
  }
}

TEST(CanvasFonts, PanelCellsAreTenPixelsWide) {
  const CanvasFonts fonts = CanvasFonts::Create();
  EXPECT_FALSE(CanvasFonts::HeiFamily().isEmpty()) << "install fonts-wqy-zenhei";
  EXPECT_EQ(QFontMetrics(fonts.panel).horizontalAdvance(QStringLiteral("0000000000")), 100);
  EXPECT_EQ(QFontMetrics(fonts.key).horizontalAdvance(QStringLiteral("00")), 40);
}

}  // namespace
