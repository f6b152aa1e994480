/*
 * Feeds pen samples one by one to a StrokeDrawer and reads back the lines and dots it asked a
 * recording canvas for. The drawer remembers the last stroke point and the last pressure between
 * samples, so the order of the calls in a test decides the result. In the notes beside the calls,
 * p is the pressure of the sample and q that of the one before. The tests at the end cover the
 * pressure bar and the cycling of colour and brush, which need no drawer.
 */
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "device/DeviceInfo.h"
#include "device/ReportFields.h"
#include "qc/StrokeDrawer.h"
#include "support/RecordingCanvas.h"

namespace {

using Kind = RecordingCanvas::Op::Kind;

DeviceInfo Tablet() {
  DeviceInfo info;
  info.maxX = 10000;
  info.maxY = 5000;
  info.maxPressure = 8191;
  return info;
}

PenSample At(int x, int y, int pressure) {
  PenSample s;
  s.x = x;
  s.y = y;
  s.pressure = pressure;
  return s;
}

class StrokeDrawerTest : public ::testing::Test {
 protected:
  // Gives the sample's place on the canvas, or nothing when the tablet's range is unknown. The
  // brush is set at each call, so a test can change it in the middle of a stroke while the drawer
  // keeps its state.
  std::optional<QPoint> Draw(BrushType brushType, PenSample sample) {
    style.brushType = brushType;
    return drawer.DrawStroke(canvas, sample, info, style);
  }

  RecordingCanvas canvas{1000, 500};
  DeviceInfo info = Tablet();
  DrawingStyle style;
  StrokeDrawer drawer;
};

// 9999 * 1000 / 10000 is 999.9 and becomes 999; 15 becomes 1 and 9 becomes 0. The full range maps
// to (1000, 500), one past the last pixel, and is not clamped.
TEST_F(StrokeDrawerTest, MapsTabletUnitsOntoCanvasWithTruncation) {
  EXPECT_EQ(Draw(BrushType::PressureLine, At(9999, 4999, 0)), QPoint(999, 499));
  EXPECT_EQ(Draw(BrushType::PressureLine, At(10000, 5000, 0)), QPoint(1000, 500));
  EXPECT_EQ(Draw(BrushType::PressureLine, At(15, 9, 0)), QPoint(1, 0));
}

// A segment needs pressure in both the sample before and this one. Its width comes from the sample
// it ends at: 600 / 256 gives 2, where the 300 at its start would give 1.
TEST_F(StrokeDrawerTest, PressureWidthLineJoinsSamplesWithPressure) {
  Draw(BrushType::PressureLine, At(0, 0, 0));           // hover: no line, stroke starts here
  Draw(BrushType::PressureLine, At(1000, 1000, 300));   // q = 0: no line, point kept
  Draw(BrushType::PressureLine, At(2000, 1000, 600));   // q > 0, p > 0: line, width 600 / 256 = 2
  Draw(BrushType::PressureLine, At(3000, 1000, 0));     // lifted: no line, point reset
  Draw(BrushType::PressureLine, At(4000, 1000, 8191));  // q = 0: starts again
  Draw(BrushType::PressureLine, At(5000, 1000, 255));   // width 0

  const auto lines = canvas.ops(Kind::Line);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].from, QPoint(100, 100));
  EXPECT_EQ(lines[0].to, QPoint(200, 100));
  EXPECT_EQ(lines[0].penWidth, 2);
  EXPECT_EQ(lines[0].color, style.penColor);
  EXPECT_EQ(lines[1].from, QPoint(400, 100));
  // Pressure 255 is below one step of 256, yet the segment is still requested, with width 0.
  EXPECT_EQ(lines[1].penWidth, 0);
  EXPECT_EQ(drawer.lastStrokePoint(), QPoint(500, 100));
  EXPECT_EQ(drawer.lastPressure(), 255);
}

// Unlike the pressure line, this brush keeps its point at the first sample without pressure and
// resets it at the second. The width is 2 whatever the pressure; 500 / 256 would give 1.
TEST_F(StrokeDrawerTest, FixedWidthLineResetsPointWhenBothSamplesHover) {
  Draw(BrushType::FixedLine, At(1000, 1000, 500));
  Draw(BrushType::FixedLine, At(2000, 1000, 500));
  Draw(BrushType::FixedLine, At(3000, 1000, 0));  // q > 0: point becomes (300, 100), no line
  EXPECT_EQ(drawer.lastStrokePoint(), QPoint(300, 100));
  Draw(BrushType::FixedLine, At(4000, 1000, 0));  // both hover: point reset
  EXPECT_EQ(drawer.lastStrokePoint(), QPoint(0, 0));

  const auto lines = canvas.ops(Kind::Line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].penWidth, 2);
  EXPECT_EQ(lines[0].from, QPoint(100, 100));
  EXPECT_EQ(lines[0].to, QPoint(200, 100));
}

TEST_F(StrokeDrawerTest, DotsForEverySampleAndSwitchBackContinuesOldStroke) {
  Draw(BrushType::FixedLine, At(1000, 1000, 500));     // last point (100, 100)
  Draw(BrushType::PressureDots, At(2000, 1000, 512));  // dot r = 2
  Draw(BrushType::PressureDots, At(3000, 1000, 0));    // dot r = 0, still requested
  // Dots leave the stroke point alone but do record their pressure. The hovering dot therefore
  // sets q to 0, and the next line sample starts afresh at (400, 100) instead of joining up with
  // (100, 100).
  EXPECT_EQ(drawer.lastStrokePoint(), QPoint(100, 100));
  Draw(BrushType::FixedLine, At(4000, 1000, 500));  // q = 0 after the hovering dot: no line
  Draw(BrushType::FixedLine, At(5000, 1000, 500));

  const auto dots = canvas.ops(Kind::Ellipse);
  ASSERT_EQ(dots.size(), 2u);
  // This QRect constructor takes inclusive corners, so the dot covers 198 to 201, four pixels each
  // way. With a radius of 0 the same rule gives an empty rectangle.
  EXPECT_EQ(dots[0].rect, QRect(QPoint(198, 98), QPoint(201, 101)));  // (cx-2, cy-2)-(cx+2, cy+2), half-open
  EXPECT_TRUE(dots[1].rect.isEmpty());
  const auto lines = canvas.ops(Kind::Line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].from, QPoint(400, 100));
}

// The pressing dot keeps the last pressure above 0 and the point at (100, 100), so the stroke
// counts as open and the segment passes over the dot at (200, 100).
TEST_F(StrokeDrawerTest, SwitchFromDotsMidStrokeStartsAtPointBeforeTheSwitch) {
  Draw(BrushType::PressureLine, At(1000, 1000, 500));
  Draw(BrushType::PressureDots, At(2000, 1000, 500));
  Draw(BrushType::FixedLine, At(3000, 1000, 500));
  const auto lines = canvas.ops(Kind::Line);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].from, QPoint(100, 100));
  EXPECT_EQ(lines[0].to, QPoint(300, 100));
}

// A line brush chosen while the pen presses, with no stroke open (it ended
// before the dots, or none was ever drawn): the stroke starts at the pen, and
// no segment comes from the canvas's corner, where the reset point lies.
TEST_F(StrokeDrawerTest, LineBrushChosenWhilePressingWithNoStrokeOpenStartsAtThePen) {
  const struct {
    const char* name;
    std::vector<std::pair<BrushType, PenSample>> before;  // then two line samples pressing
    BrushType line;
  } cases[] = {
      {"fixed line after an ended stroke and dots",
       {{BrushType::FixedLine, At(1000, 1000, 500)},
        {BrushType::FixedLine, At(2000, 1000, 0)},
        {BrushType::FixedLine, At(2000, 1000, 0)},  // both hover: point reset
        {BrushType::PressureDots, At(3000, 2000, 600)}},
       BrushType::FixedLine},
      {"pressure line after a lifted stroke and dots",
       {{BrushType::PressureLine, At(1000, 1000, 500)},
        {BrushType::PressureLine, At(2000, 1000, 500)},
        {BrushType::PressureLine, At(2500, 1000, 0)},  // lifted: point reset
        {BrushType::PressureDots, At(3000, 2000, 600)}},
       BrushType::PressureLine},
      {"fixed line after dots from the start", {{BrushType::PressureDots, At(3000, 2000, 600)}}, BrushType::FixedLine},
      {"pressure line after dots from the start",
       {{BrushType::PressureDots, At(3000, 2000, 600)}},
       BrushType::PressureLine},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Point and pressure would otherwise carry over from the case before.
    drawer = StrokeDrawer();
    canvas.clear();
    for (const auto& [brush, sample] : c.before) Draw(brush, sample);
    // The lifted pressure stroke has already drawn a segment from (100, 100) to (200, 100), so the
    // checks below count from here, not from zero.
    const auto linesBefore = canvas.ops(Kind::Line).size();
    // These two checks make sure the case reaches the state in question: the point is reset, yet
    // the last pressure is above 0. Judged by pressure alone, the next sample would be joined to
    // (0, 0).
    ASSERT_EQ(drawer.lastStrokePoint(), QPoint(0, 0));
    ASSERT_GT(drawer.lastPressure(), 0);

    Draw(c.line, At(4000, 2000, 700));  // the pen at (400, 200)
    EXPECT_EQ(canvas.ops(Kind::Line).size(), linesBefore) << "a segment the pen never drew";
    EXPECT_EQ(drawer.lastStrokePoint(), QPoint(400, 200));
    Draw(c.line, At(5000, 2000, 700));
    const auto lines = canvas.ops(Kind::Line);
    ASSERT_EQ(lines.size(), linesBefore + 1);
    EXPECT_EQ(lines.back().from, QPoint(400, 200));
    EXPECT_EQ(lines.back().to, QPoint(500, 200));
  }
}

TEST_F(StrokeDrawerTest, UnknownRangeOrBrushDrawsNothing) {
  info.maxX = 0;
  EXPECT_FALSE(Draw(BrushType::PressureLine, At(100, 100, 500)).has_value());
  // A sample that cannot be mapped leaves the drawer's state as it was: its pressure of 500 is not
  // recorded.
  EXPECT_EQ(drawer.lastPressure(), 0);
  info = Tablet();
  info.maxY = 0;
  EXPECT_FALSE(Draw(BrushType::PressureDots, At(100, 100, 500)).has_value());
  info = Tablet();
  // A value outside the named brushes still gets its place worked out and its pressure recorded,
  // but nothing is drawn.
  EXPECT_TRUE(Draw(static_cast<BrushType>(7), At(100, 100, 500)).has_value());
  EXPECT_TRUE(canvas.ops().empty());
  EXPECT_EQ(drawer.lastPressure(), 500);  // recorded whatever the brush
}

TEST(DrawPressureBar, FillsFromTheBottomInProportion) {
  RecordingCanvas canvas(1920, 1080);
  DeviceInfo info = Tablet();
  PenSample s = At(0, 0, 4096);
  DrawPressureBar(canvas, s, info);
  const auto fills = canvas.ops(Kind::Fill);
  ASSERT_EQ(fills.size(), 2u);
  EXPECT_EQ(fills[0].rect, QRect(1890, 0, 5, 1080));
  EXPECT_EQ(fills[0].color, 0xFFFFFFFFu);
  // 1080 * 4096 / 8191 truncates to 540, so the bar covers rows 540 to 1079. The white column is
  // filled first and wipes the bar of an earlier, higher pressure.
  const int rows = 1080 * 4096 / 8191;
  EXPECT_EQ(fills[1].rect, QRect(1890, 1080 - rows, 5, rows));
  EXPECT_EQ(fills[1].color, 0xFFFFA500u);

  canvas.clear();
  // Without a maximum there is no proportion to work out, and dividing by it must be avoided.
  info.maxPressure = 0;
  DrawPressureBar(canvas, s, info);
  EXPECT_EQ(canvas.ops(Kind::Fill).size(), 1u);  // only the white column
}

TEST(DrawingStyle, CyclesColourAndBrush) {
  DrawingStyle style;
  style.penColor = 0xFF0000FF;  // blue, as set by a command
  NextPenColor(style);
  EXPECT_EQ(style.penColor, 0xFFFF0000u);
  NextPenColor(style);
  EXPECT_EQ(style.penColor, 0xFF00FF00u);
  const BrushType expected[] = {BrushType::PressureDots, BrushType::FixedLine, BrushType::PressureLine};
  // Three steps pass through all three brushes.
  for (const BrushType next : expected) {
    NextBrushType(style);
    EXPECT_EQ(style.brushType, next);
  }
}

}  // namespace
