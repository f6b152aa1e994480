#include <gtest/gtest.h>

#include "app/CrossCursor.h"

namespace {

enum Pixel { T, W, B };

Pixel At(const QImage& image, int x, int y) {
  const QRgb p = image.pixel(x, y);
  if (qAlpha(p) == 0) return T;
  return qRed(p) == 255 ? W : B;
}

TEST(CrossCursor, ArmsSquareAndOutlineAroundTheHotSpot) {
  const QImage image = CrossCursorImage();
  ASSERT_EQ(image.size(), QSize(32, 32));
  EXPECT_EQ(CrossCursor().hotSpot(), QPoint(14, 14));

  // Row 14 from the left: outline, arm of nine, outline, gap, square, gap ...
  const std::string expected = "WBBBBBBBBBWTWBBBWTWBBBBBBBBBWTTT";
  std::string row;
  for (int x = 0; x < 32; ++x) row += "TWB"[At(image, x, 14)];
  EXPECT_EQ(row, expected);
  std::string column;
  for (int y = 0; y < 32; ++y) column += "TWB"[At(image, 14, y)];
  EXPECT_EQ(column, expected);
  // The square is 3 x 3 and outlined; the corners of the image are clear.
  EXPECT_EQ(At(image, 13, 13), B);
  EXPECT_EQ(At(image, 12, 12), W);
  EXPECT_EQ(At(image, 0, 0), T);
  EXPECT_EQ(At(image, 31, 31), T);
}

}  // namespace
