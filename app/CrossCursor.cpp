/*
 * Draws the canvas cursor pixel by pixel and wraps it as a QCursor. The black cross is drawn
 * first, then a second pass derives the white outline from it, so the outline follows any change
 * to the shape constants.
 */
#include "app/CrossCursor.h"

#include <QPixmap>

namespace {
constexpr int kSize = 32;
constexpr int kHot = 14;
constexpr int kArmLength = 9;
constexpr int kGap = 3;
}  // namespace

QImage CrossCursorImage() {
  QImage black(kSize, kSize, QImage::Format_ARGB32);
  black.fill(Qt::transparent);
  const auto setBlack = [&black](int x, int y) {
    if (x >= 0 && y >= 0 && x < kSize && y < kSize) {
      black.setPixel(x, y, qRgba(0, 0, 0, 255));
    }
  };
  // Centre square: hot spot +-1.
  for (int dy = -1; dy <= 1; ++dy) {
    for (int dx = -1; dx <= 1; ++dx) {
      setBlack(kHot + dx, kHot + dy);
    }
  }
  // Arms start after the square's edge (1) and the gap.
  const int first = 1 + kGap + 1;
  // With first = 5 the right arm covers x = 19 to 27 and the left arm 9 down to 1. Their outlines
  // reach 28 and 0, so a longer arm would lose its outline at the left and top edges.
  for (int i = 0; i < kArmLength; ++i) {
    setBlack(kHot, kHot - first - i);  // up
    setBlack(kHot, kHot + first + i);  // down
    setBlack(kHot - first - i, kHot);  // left
    setBlack(kHot + first + i, kHot);  // right
  }
  // White outline: every transparent pixel next to a black one (8-neighbourhood).
  QImage out = black;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      if (qAlpha(black.pixel(x, y)) != 0) {
        continue;
      }
      bool nearBlack = false;
      for (int dy = -1; dy <= 1 && !nearBlack; ++dy) {
        for (int dx = -1; dx <= 1 && !nearBlack; ++dx) {
          const int nx = x + dx;
          const int ny = y + dy;
          // Looks at black, not at out: white pixels already set would otherwise count as
          // neighbours and the outline would spread. In the gap, 16 and 18 turn white and 17 stays
          // transparent.
          nearBlack = nx >= 0 && ny >= 0 && nx < kSize && ny < kSize && qAlpha(black.pixel(nx, ny)) != 0;
        }
      }
      if (nearBlack) {
        out.setPixel(x, y, qRgba(255, 255, 255, 255));
      }
    }
  }
  return out;
}

QCursor CrossCursor() {
  return QCursor(QPixmap::fromImage(CrossCursorImage()), kHot, kHot);
}
