/*
 * Finds pressed keys in a report's bit map and shows a key number with a history of earlier ones;
 * raw report bytes can be drawn as hex.
 */
#include "qc/VendorKeyDecoder.h"

#include <bit>

#include "device/TabletReport.h"
#include "qc/ICanvas.h"
#include "qc/TextItem.h"

int VendorKeyDecoder::CountSetBits(const TabletReport& report) {
  int count = 0;
  for (std::size_t i = 4; i <= 9; ++i) {
    count += std::popcount(report[i]);
  }
  return count;
}

int VendorKeyDecoder::LowestKeyNumber(const TabletReport& report) {
  for (int i = 0; i < 6; ++i) {
    const uint8_t bits = report[4 + static_cast<std::size_t>(i)];
    if (bits != 0) {
      // The zero test above keeps countr_zero below 8. With byte 4 clear and byte 5 = 0x04, the
      // result is 8 * 1 + 2 + 1 = 11.
      return 8 * i + std::countr_zero(bits) + 1;
    }
  }
  return 0;
}

void VendorKeyDecoder::DrawVendorKey(ICanvas& canvas, int key) {
  canvas.selectFont(ICanvas::Font::Key);
  // Key 0 shows "00" and leaves the history as it was.
  if (key == 0) {
    DrawTextItem(canvas, TextItem{QStringLiteral("00"), QcColors::kRed, 210, 370});
    return;
  }
  const QString t = FormatText("%02d ", key);
  DrawTextItem(canvas, TextItem{t, QcColors::kRed, 210, 370});
  // A two-digit key takes three characters with its blank, so 30 characters hold the ten newest
  // keys; the oldest drops off the end.
  m_vendorKeyHistory = (t + m_vendorKeyHistory).left(30);
  DrawTextItem(canvas, TextItem{m_vendorKeyHistory, QcColors::kHistory, 270, 370});
}

void DrawRawReport(ICanvas& canvas, const TabletReport& r) {
  const QString text = FormatText("%02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x %02x\r\n", r[0], r[1], r[2],
                                  r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11]);
  DrawTextItem(canvas, TextItem{text, QcColors::kRawData, 100, 760});
}
