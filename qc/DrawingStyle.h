#pragma once

#include <QRgb>

// The operator's stroke style: pen colour and brush type.
//   brush 0: fixed-width line, 1: pressure-width line, 2: pressure-size dots.
struct DrawingStyle {
  QRgb penColor = 0xFFFF0000;  // red
  int brushType = 1;
};

// red -> green -> blue -> red; any other colour goes to red.
void NextPenColor(DrawingStyle& style);
// 0 -> 1 -> 2 -> 0; any other value goes to 0.
void NextBrushType(DrawingStyle& style);
