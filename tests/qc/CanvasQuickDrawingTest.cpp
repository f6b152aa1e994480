// The canvas's quick ways (pixels written directly, shapes copied from
// stamps) against the painter drawing everything: the same pixels, always.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "qc/Canvas.h"
#include "qc/ICanvasView.h"
#include "qc/QcScreen.h"
#include "support/Fakes.h"
#include "support/Reports.h"

namespace {

constexpr QRgb kRed = 0xFFFF0000;

// Two canvases of one size, drawn alike: the quick one and the reference.
struct Pair {
  Pair(int w, int h)
      : quick(w, h, CanvasFonts::Create(), Canvas::Drawing::Quick),
        painter(w, h, CanvasFonts::Create(), Canvas::Drawing::PainterOnly) {}
  template <typename Draw>
  void Both(Draw draw) {
    draw(quick);
    draw(painter);
  }
  // The first pixel that differs inside `area`, as text; empty when none.
  std::string Difference(const QRect& area) const {
    const QRect r = area.intersected(quick.image()->rect());
    for (int y = r.top(); y <= r.bottom(); ++y) {
      for (int x = r.left(); x <= r.right(); ++x) {
        const QRgb a = quick.image()->pixel(x, y);
        const QRgb b = painter.image()->pixel(x, y);
        if (a != b) {
          return std::to_string(x) + "," + std::to_string(y) + ": " + QString::number(a, 16).toStdString() +
                 " instead of " + QString::number(b, 16).toStdString();
        }
      }
    }
    return {};
  }
  Canvas quick;
  Canvas painter;
};

// Every pen segment a pen report can draw between two nearby points, in
// every pen width the brushes use, inside the canvas and across its edges
// (where the painter clips and no stamp is used).
TEST(CanvasQuickDrawing, PenSegmentsAsThePainterDrawsThem) {
  Pair pair(160, 120);
  const int widths[] = {0, 1, 2, 3, 4, 7, 10, 16, 31};
  const QPoint anchors[] = {{60, 50}, {61, 51}, {1, 3}, {158, 118}, {-3, 60}};
  for (const int width : widths) {
    for (const QPoint& from : anchors) {
      for (int dy = -9; dy <= 9; ++dy) {
        for (int dx = -9; dx <= 9; ++dx) {
          const QPoint to = from + QPoint(dx, dy);
          pair.Both([&](Canvas& c) { c.drawLine(from, to, kRed, width); });
          const QRect area = QRect(from, to).normalized().adjusted(-width - 3, -width - 3, width + 3, width + 3);
          const std::string difference = pair.Difference(area);
          ASSERT_EQ(difference, "") << "width " << width << " from " << from.x() << "," << from.y() << " by " << dx
                                    << "," << dy;
          pair.Both([&](Canvas& c) { c.fillRect(area, 0xFFFFFFFF); });
        }
      }
    }
  }
  // Long segments too (beyond what a stamp holds: the painter draws them).
  for (const QPoint& to : {QPoint(150, 5), QPoint(2, 118), QPoint(-400, 900)}) {
    pair.Both([&](Canvas& c) { c.drawLine(QPoint(80, 60), to, kRed, 5); });
  }
  EXPECT_EQ(pair.Difference(pair.quick.image()->rect()), "");
  EXPECT_GT(pair.quick.stampCount(), 1000u) << "the quick way was taken";
  EXPECT_EQ(pair.painter.stampCount(), 0u);
}

// The dots of the pressure brush at every radius, and ellipses of odd sizes.
TEST(CanvasQuickDrawing, DotsAsThePainterDrawsThem) {
  Pair pair(200, 200);
  const QPoint centres[] = {{100, 100}, {101, 98}, {0, 0}, {199, 150}};
  for (int r = 0; r <= 40; ++r) {
    for (const QPoint& p : centres) {
      const QRect bounds(QPoint(p.x() - r, p.y() - r), QPoint(p.x() + r - 1, p.y() + r - 1));
      pair.Both([&](Canvas& c) { c.drawEllipse(bounds, kRed); });
      ASSERT_EQ(pair.Difference(bounds.adjusted(-3, -3, 3, 3)), "")
          << "radius " << r << " at " << p.x() << "," << p.y();
      pair.Both([&](Canvas& c) { c.fillRect(bounds.adjusted(-3, -3, 3, 3), 0xFFFFFFFF); });
    }
  }
  for (const QRect& bounds : {QRect(20, 30, 7, 3), QRect(40, 40, 1, 9), QRect(50, 50, -1, 4), QRect(60, 60, 0, 0)}) {
    pair.Both([&](Canvas& c) { c.drawEllipse(bounds, 0xFF00FF00); });
  }
  EXPECT_EQ(pair.Difference(pair.quick.image()->rect()), "");
  EXPECT_GT(pair.quick.stampCount(), 40u);
}

TEST(CanvasQuickDrawing, RectanglesAsThePainterFillsThem) {
  const struct {
    QRect rect;
    QRgb color = 0;
  } cases[] = {
      {{10, 10, 5, 100}, 0xFFFFA500},  // the pressure bar's column
      {{0, 0, 160, 120}, 0xFFFFFFFF},  // the whole canvas
      {{150, 110, 40, 40}, kRed},      // across the right and bottom edges
      {{-5, -5, 10, 10}, kRed},        // across the left and top edges
      {{20, 20, 0, 10}, kRed},         // empty
      {{30, 30, 5, -3}, kRed},         // negative height: left to the painter
      {{40, 40, 3, 3}, 0x00123456},    // no alpha: drawn opaque all the same
      {{200, 200, 5, 5}, kRed},        // wholly outside
  };
  for (const auto& c : cases) {
    Pair pair(160, 120);
    pair.Both([&](Canvas& canvas) { canvas.fillRect(c.rect, c.color); });
    EXPECT_EQ(pair.Difference(pair.quick.image()->rect()), "")
        << c.rect.x() << "," << c.rect.y() << " " << c.rect.width() << "x" << c.rect.height();
    EXPECT_EQ(pair.quick.takeDirty(), pair.painter.takeDirty());
  }
  // Fills in a row, each over the one before in part (the quick canvas
  // writes the covered rows once), then a line and a dot over them.
  const std::vector<std::pair<QRect, QRgb>> sequences[] = {
      {{{10, 0, 5, 120}, 0xFFFFFFFF}, {{10, 70, 5, 50}, 0xFFFFA500}},  // the pressure bar
      {{{10, 0, 5, 120}, 0xFFFFFFFF}, {{10, 0, 5, 120}, 0xFFFFA500}},  // full pressure
      {{{10, 0, 5, 120}, 0xFFFFFFFF}, {{10, 40, 5, 20}, kRed}},        // a middle part
      {{{10, 0, 5, 120}, 0xFFFFFFFF}, {{11, 40, 3, 20}, kRed}},        // narrower
      {{{10, 50, 5, 20}, kRed}, {{10, 0, 5, 120}, 0xFFFFFFFF}},        // wider than the one before
      {{{10, 0, 5, 120}, kRed}, {{10, 100, 5, 40}, 0xFF00FF00}, {{10, 30, 5, 0}, 0xFFFFFFFF}},  // past the edge; empty
  };
  for (const auto& sequence : sequences) {
    Pair pair(160, 120);
    for (const auto& [rect, color] : sequence) {
      pair.Both([&, &r = rect, c = color](Canvas& canvas) { canvas.fillRect(r, c); });
    }
    pair.Both([](Canvas& canvas) { canvas.drawLine(QPoint(5, 60), QPoint(20, 65), kRed, 3); });
    pair.Both([](Canvas& canvas) { canvas.drawEllipse(QRect(8, 90, 10, 10), 0xFF0000FF); });
    EXPECT_EQ(pair.Difference(pair.quick.image()->rect()), "")
        << sequence.size() << " fills from " << sequence.front().first.y();
    EXPECT_EQ(pair.quick.takeDirty(), pair.painter.takeDirty());
  }
}

// The pressure bar as the pressure rises and falls, with pen segments, dots
// and text crossing its column between reports: the quick canvas writes
// only the rows that change, and must notice what else drew there.
TEST(CanvasQuickDrawing, PressureBarRedrawnOverWhatCrossedIt) {
  Pair pair(160, 120);
  const QRect column(150, 0, 5, 120);
  const struct {
    int top;       // of the orange part; 120: none
    int crossing;  // 0 nothing, 1 a segment, 2 a dot, 3 text, 4 another fill
  } reports[] = {{70, 0}, {30, 0}, {90, 1},  {90, 0},  {0, 2},  {120, 0}, {60, 3},
                 {60, 0}, {10, 4}, {100, 0}, {100, 1}, {55, 0}, {120, 2}, {5, 0}};
  int n = 0;
  for (const auto& report : reports) {
    SCOPED_TRACE(n++);
    pair.Both([&](Canvas& c) {
      c.fillRect(column, 0xFFFFFFFF);
      if (report.top < 120) c.fillRect(QRect(150, report.top, 5, 120 - report.top), 0xFFFFA500);
      switch (report.crossing) {
        case 1:
          c.drawLine(QPoint(140, 20 + report.top / 2), QPoint(159, 25 + report.top / 2), kRed, 3);
          break;
        case 2:
          c.drawEllipse(QRect(148, 40, 9, 9), kRed);
          break;
        case 3:
          c.drawText(146, 50, QStringLiteral("W"), kRed);
          break;
        case 4:
          c.fillRect(QRect(140, 80, 20, 4), kRed);
          break;
        default:
          break;
      }
    });
    ASSERT_EQ(pair.Difference(pair.quick.image()->rect()), "");
    ASSERT_EQ(pair.quick.takeDirty(), pair.painter.takeDirty());
  }
}

// A pen path through the whole screen, in each brush: a path that leaves
// the tablet's range, crosses the pressure bar, lifts and lands again, and
// presses from nothing to full. The window gets the same pictures and the
// same regions to repaint.
TEST(CanvasQuickDrawing, EveryBrushPaintsThePenPathAsThePainterDoes) {
  for (const BrushType brush : {BrushType::FixedLine, BrushType::PressureLine, BrushType::PressureDots}) {
    SCOPED_TRACE(static_cast<int>(brush));
    struct Station {
      explicit Station(Canvas::Drawing drawing)
          : screen([drawing](int w, int h) { return std::make_unique<Canvas>(w, h, CanvasFonts::Create(), drawing); },
                   view, clock, pointer) {}
      FakeView view;
      FakeClock clock;
      FakePointer pointer;
      QcScreen screen;
    };
    Station quick(Canvas::Drawing::Quick);
    Station painter(Canvas::Drawing::PainterOnly);
    DeviceInfo info;
    info.maxX = 50800;
    info.maxY = 31750;
    info.maxPressure = 8191;
    for (Station* s : {&quick, &painter}) {
      s->screen.OnCanvasResized(640, 400);
      s->screen.ApplyConnected(info, 50);
      s->screen.style().brushType = brush;
    }
    for (int i = 0; i < 3000; ++i) {
      const double a = i * 0.013;
      const int x = static_cast<int>(25400 + 27000 * std::cos(a));  // beyond both edges
      const int y = static_cast<int>(15875 + 17000 * std::sin(a * 1.3));
      const int pressure = (i / 200) % 4 == 3 ? 0 : (i * 53) % 8192;  // lifts every 800 reports
      const TabletReport report = PenReport(8, pressure > 0 ? 0x81 : 0x80, std::max(x, 0), std::max(y, 0), pressure);
      quick.screen.DispatchTabletReport(report);
      painter.screen.DispatchTabletReport(report);
    }
    const QImage& a = *quick.screen.canvas()->image();
    const QImage& b = *painter.screen.canvas()->image();
    ASSERT_EQ(a.size(), b.size());
    int differing = 0;
    for (int y = 0; y < a.height(); ++y) {
      for (int x = 0; x < a.width(); ++x) differing += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_EQ(quick.view.shown, painter.view.shown);
    EXPECT_GT(dynamic_cast<Canvas*>(quick.screen.canvas())->stampCount(), 0u);
  }
}

}  // namespace
