/*
 * Advances the operator's stroke style in place, one step per call, through a colour cycle and a
 * brush cycle.
 */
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
    // Blue lands here too, so this branch both closes the cycle and catches colours outside it.
    default:
      style.penColor = QcColors::kRed;
      break;
  }
}

void NextBrushType(DrawingStyle& style) {
  switch (style.brushType) {
    case BrushType::FixedLine:
      style.brushType = BrushType::PressureLine;
      break;
    case BrushType::PressureLine:
      style.brushType = BrushType::PressureDots;
      break;
    default:
      style.brushType = BrushType::FixedLine;
      break;
  }
}
