#include "qc/ControlReportDecoder.h"

#include "qc/ICanvas.h"
#include "qc/TextItem.h"

void ControlReportDecoder::DrawPenButtonEvents(ICanvas& canvas, const PenSample& sample) {
  canvas.selectFont(ICanvas::Font::Panel);
  DrawTextItem(canvas, TextItem{QString(47, QLatin1Char(' ')), QcColors::kRed, 160, 330});

  QString text;
  if (sample.lowerButton != 0) {
    text = PickLanguageText("Pen down button pressed", "笔下键按下");
  } else if (m_previousSample.lowerButton != 0) {
    text = PickLanguageText("Pen down button released", "笔下键放开");
  }
  if (sample.upperButton != 0) {
    text = PickLanguageText("Pen up button pressed", "笔上键按下");
  } else if (m_previousSample.upperButton != 0) {
    text = PickLanguageText("Pen up button released", "笔上键放开");
  }
  if (sample.tip != 0) {
    text += PickLanguageText(" Pen nib button pressed", " 笔尖按下");
  }
  m_previousSample = sample;
  DrawTextItem(canvas, TextItem{text, QcColors::kRed, 160, 330});
}
