#pragma once

#include <QLine>
#include <vector>

class ICanvas;

// The background of the QC screen: white, a coarse grid of 8 x 8 cells, a fine
// grid sized from the canvas width, and both diagonals.
struct CanvasGrid {
  std::vector<QLine> coarse;     // 3 pixels, RGB(224, 224, 224)
  std::vector<QLine> fine;       // 1 pixel, RGB(245, 245, 245)
  std::vector<QLine> diagonals;  // 2 pixels, RGB(127, 127, 127)

  static CanvasGrid Compute(int width, int height);
};

// Clears the canvas to white and draws the grid.
void ClearCanvas(ICanvas& canvas);
