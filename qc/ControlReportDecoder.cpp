/*
 * Turns express-key, slider, rotary and pen-button input into short texts at fixed places on the
 * canvas. The counters, the key history and the last mask carry over between calls, so what a
 * report shows depends on the reports before it. Text is drawn opaquely, so padding or blanks
 * drawn first cover what a longer value left behind.
 */
#include "qc/ControlReportDecoder.h"

#include "device/DeviceInfo.h"
#include "device/TabletReport.h"
#include "qc/ICanvas.h"
#include "qc/TextItem.h"

namespace {

void Draw(ICanvas& canvas, QString text, QRgb color, int x, int y) {
  DrawTextItem(canvas, TextItem{std::move(text), color, x, y});
}

// The model whose express keys 4 to 7 are two touch strips.
bool HasTouchStrips(const DeviceInfo& tablet) {
  return tablet.rdCode == u"K7ve" && tablet.oemCode == u"07OEM";
}

// As many blanks as the longest rotary text, "Counterclockwise  -2147483648".
const QString kRotaryBlanks(29, QLatin1Char(' '));

}  // namespace

void ControlReportDecoder::DrawExpressKeys(ICanvas& canvas, const TabletReport& r, const DeviceInfo& tablet) {
  const uint32_t mask = ExpressKeyMask(r);
  if (mask == 0) {
    // Only the report that ends a press draws 00; further reports with mask 0 leave the canvas
    // alone.
    if (m_lastKeyMask != 0) {
      Draw(canvas, QStringLiteral("00"), QcColors::kRed, 210, 370);
    }
    m_lastKeyMask = 0;
    return;
  }
  m_lastKeyMask = mask;
  const bool strips = HasTouchStrips(tablet);
  for (int i = 0; i < 32; ++i) {
    if ((mask & (1u << i)) == 0) {
      continue;
    }
    // Strip bits do not end the scan, so one report can step both counters: mask 0x28 has bits 3
    // and 5 set and gives A - 1 and B + 1. The last mask is not consulted, so a bit that stays set
    // steps its counter again with each report.
    if (strips && i >= 3 && i <= 6) {
      switch (i) {
        case 3:
          --m_stripCountA;
          break;
        case 4:
          ++m_stripCountA;
          break;
        case 5:
          ++m_stripCountB;
          break;
        default:
          --m_stripCountB;
          break;
      }
      Draw(canvas, FormatText("%02d ", static_cast<int32_t>(m_stripCountA)), QcColors::kRed, 150, 600);
      Draw(canvas, FormatText("%02d ", static_cast<int32_t>(m_stripCountB)), QcColors::kRed, 210, 600);
      continue;
    }
    const QString t = FormatText("%02d ", i + 1);
    Draw(canvas, t, QcColors::kRed, 210, 370);
    m_keyHistory.prepend(t);
    // The lowest ordinary key ends the scan: mask 0x05 shows 01 and ignores key 3.
    break;
  }
  // An entry is two digits and a blank, so 30 characters hold ten entries and the cut falls
  // between two of them.
  m_keyHistory.truncate(30);
  Draw(canvas, m_keyHistory, QcColors::kHistory, 270, 370);
}

void ControlReportDecoder::DrawSlider(ICanvas& canvas, const TabletReport& r) {
  Draw(canvas, FormatText("%3d", SliderPosition(r)), QcColors::kRed, 150, 600);
}

void ControlReportDecoder::DrawRotary(ICanvas& canvas, const TabletReport& r) {
  QString text;
  // The text is built before the count steps: from 0, two clockwise steps show 0 and 1, and a step
  // back then shows 2 and leaves 1.
  const int direction = RotaryDirection(r);
  if (direction == 1) {
    text = PickLanguageText(FormatText("Clockwise  %6d", static_cast<int32_t>(m_rotaryCount)),
                            FormatText("顺时针 %6d", static_cast<int32_t>(m_rotaryCount)));
    ++m_rotaryCount;
  } else if (direction == -1) {
    text = PickLanguageText(FormatText("Counterclockwise  %6d", static_cast<int32_t>(m_rotaryCount)),
                            FormatText("逆时针 %6d", static_cast<int32_t>(m_rotaryCount)));
    --m_rotaryCount;
  } else {
    return;
  }
  canvas.selectFont(ICanvas::Font::Panel);
  // Blanks first, so a shorter text leaves nothing of a longer one.
  Draw(canvas, kRotaryBlanks, QcColors::kRed, 550, 50);
  Draw(canvas, text, QcColors::kRed, 550, 50);
}

void ControlReportDecoder::DrawPenButtonEvents(ICanvas& canvas, const PenSample& sample) {
  canvas.selectFont(ICanvas::Font::Panel);
  // The 47 blanks cover the longest English line: "Pen down button released" (24) plus the nib
  // text with its leading blank (23).
  DrawTextItem(canvas, TextItem{QString(47, QLatin1Char(' ')), QcColors::kRed, 160, 330});

  QString text;
  if (sample.lowerButton != 0) {
    text = PickLanguageText("Pen down button pressed", "笔下键按下");
  } else if (m_previousSample.lowerButton != 0) {
    text = PickLanguageText("Pen down button released", "笔下键放开");
  }
  // Tested after the lower button, so an upper-button text replaces the lower one, while the nib
  // text is appended to either.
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
