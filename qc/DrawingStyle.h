#pragma once

#include <QRgb>

// How pen samples are drawn. The numbers are the brush's order for the
// next-brush hotkey.
enum class BrushType {
  FixedLine = 0,     // a line 2 pixels wide between samples with pressure
  PressureLine = 1,  // a line as wide as pressure / 256
  PressureDots = 2,  // a dot of radius pressure / 256 at every sample
};

// The operator's stroke style: pen colour and brush type.
struct DrawingStyle {
  QRgb penColor = 0xFFFF0000;  // red
  BrushType brushType = BrushType::PressureLine;
};

// red -> green -> blue -> red; any other colour goes to red.
void NextPenColor(DrawingStyle& style);
// fixed line -> pressure line -> dots -> fixed line; any other value goes to
// the fixed line.
void NextBrushType(DrawingStyle& style);
