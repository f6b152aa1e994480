#include "qc/DrawingStyle.h"

#include "qc/TextItem.h"

void NextPenColor(DrawingStyle& style) {
  switch (style.penColor) {
    case QcColors::kRed:
      style.penColor = QcColors::kGreen;
      break;
    case QcColors::kGreen:
      style.penColor = QcColors::kBlue;
      break;
    default:
      style.penColor = QcColors::kRed;
      break;
  }
}

void NextBrushType(DrawingStyle& style) {
  style.brushType = (style.brushType == 0) ? 1 : (style.brushType == 1 ? 2 : 0);
}
