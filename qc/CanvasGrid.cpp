/*
 * Works out the background lines from the canvas size alone and paints them through ICanvas.
 * ClearCanvas draws the lists in turn, coarse, fine, then diagonals, so where lines cross the
 * later colour stays on top. Nothing is kept between calls.
 */
#include "qc/CanvasGrid.h"

#include "qc/ICanvas.h"
#include "qc/TextItem.h"

namespace {

constexpr QRgb kCoarseColor = 0xFFE0E0E0;
constexpr QRgb kFineColor = 0xFFF5F5F5;
constexpr QRgb kDiagonalColor = 0xFF7F7F7F;

// Fine-grid line count for a length in pixels: the length in inches at a
// nominal 300 pixels per inch, in millimetres.
int FineCount(int pixels) {
  // For 1920 pixels the product is about 162.5, cut to 162.
  return static_cast<int>(((static_cast<double>(pixels) * 0.003333) * 2.54) * 10);
}

}  // namespace

CanvasGrid CanvasGrid::Compute(int w, int h) {
  CanvasGrid grid;
  const int h8 = h / 8;
  for (int i = 0; i < 8; ++i) {
    grid.coarse.emplace_back(0, i * h8, w, i * h8);
    // Multiplying before dividing keeps rounding from adding up: a width of 1004 gives 125, 251,
    // 376, not multiples of 125.
    const int x = static_cast<int>(static_cast<int64_t>(w) * i / 8);
    grid.coarse.emplace_back(x, 0, x, h);
  }
  const int n = FineCount(w);
  const int m = FineCount(w - h);
  // A very narrow canvas gives 0, which must not reach the divisions.
  if (n != 0) {
    const int step = h / n;
    for (int j = 0; j < m + n; ++j) {
      grid.fine.emplace_back(0, j * step, w, j * step);
    }
    for (int j = 0; j < n; ++j) {
      const int x = static_cast<int>(static_cast<int64_t>(w) * j / n);
      grid.fine.emplace_back(x, 0, x, h);
    }
  }
  grid.diagonals.emplace_back(0, 0, w, h);
  grid.diagonals.emplace_back(w, 0, 0, h);
  return grid;
}

void ClearCanvas(ICanvas& canvas) {
  const int w = canvas.width();
  const int h = canvas.height();
  canvas.fillRect(QRect(0, 0, w, h), QcColors::kWhite);
  const CanvasGrid grid = CanvasGrid::Compute(w, h);
  for (const QLine& line : grid.coarse) {
    canvas.drawLine(line.p1(), line.p2(), kCoarseColor, 3);
  }
  for (const QLine& line : grid.fine) {
    canvas.drawLine(line.p1(), line.p2(), kFineColor, 1);
  }
  for (const QLine& line : grid.diagonals) {
    canvas.drawLine(line.p1(), line.p2(), kDiagonalColor, 2);
  }
}
