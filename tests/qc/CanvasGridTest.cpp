#include <gtest/gtest.h>

#include "qc/CanvasGrid.h"
#include "support/RecordingCanvas.h"

namespace {

TEST(CanvasGrid, FullHdGeometry) {
  const CanvasGrid grid = CanvasGrid::Compute(1920, 1080);

  ASSERT_EQ(grid.coarse.size(), 16u);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(grid.coarse[2 * i], QLine(0, 135 * i, 1920, 135 * i));
    EXPECT_EQ(grid.coarse[2 * i + 1], QLine(240 * i, 0, 240 * i, 1080));
  }

  // n = 162, m = 71, step = 1080 / 162 = 6.
  ASSERT_EQ(grid.fine.size(), 233u + 162u);
  EXPECT_EQ(grid.fine.front(), QLine(0, 0, 1920, 0));
  EXPECT_EQ(grid.fine[232], QLine(0, 1392, 1920, 1392));
  EXPECT_EQ(grid.fine[233], QLine(0, 0, 0, 1080));
  EXPECT_EQ(grid.fine[233 + 161], QLine(1920 * 161 / 162, 0, 1920 * 161 / 162, 1080));

  EXPECT_EQ(grid.diagonals, (std::vector<QLine>{QLine(0, 0, 1920, 1080), QLine(1920, 0, 0, 1080)}));
}

TEST(CanvasGrid, NarrowAndTallCanvases) {
  // 10 pixels wide: n = 0, no fine grid.
  EXPECT_TRUE(CanvasGrid::Compute(10, 500).fine.empty());
  // Taller than wide: m is negative and only vertical fine lines plus
  // m + n horizontal ones are drawn.
  const CanvasGrid tall = CanvasGrid::Compute(600, 1000);  // n = 50, m = -33
  EXPECT_EQ(tall.fine.size(), 17u + 50u);
  // A 1 x 1 canvas still gets its coarse lines and diagonals.
  EXPECT_EQ(CanvasGrid::Compute(1, 1).coarse.size(), 16u);
}

TEST(ClearCanvas, FillsWhiteThenDrawsGridWithItsPens) {
  RecordingCanvas canvas(1920, 1080);
  ClearCanvas(canvas);
  const auto& ops = canvas.ops();
  ASSERT_FALSE(ops.empty());
  EXPECT_EQ(ops.front().kind, RecordingCanvas::Op::Kind::Fill);
  EXPECT_EQ(ops.front().rect, QRect(0, 0, 1920, 1080));
  EXPECT_EQ(ops.front().color, 0xFFFFFFFFu);

  const auto lines = canvas.ops(RecordingCanvas::Op::Kind::Line);
  ASSERT_EQ(lines.size(), 16u + 395u + 2u);
  EXPECT_EQ(lines[0].penWidth, 3);
  EXPECT_EQ(lines[0].color, 0xFFE0E0E0u);
  EXPECT_EQ(lines[16].penWidth, 1);
  EXPECT_EQ(lines[16].color, 0xFFF5F5F5u);
  EXPECT_EQ(lines.back().penWidth, 2);
  EXPECT_EQ(lines.back().color, 0xFF7F7F7Fu);
}

}  // namespace
