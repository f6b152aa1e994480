#pragma once

#include <QString>

class ICanvas;
struct TabletReport;

// Key reports (id 0x80) of vendor-collection devices: a bit map of 48 keys in
// bytes 4 to 9, shown on the express-key line in the large font.
class VendorKeyDecoder {
 public:
  // Number of set bits in bytes 4 to 9.
  static int CountSetBits(const TabletReport& report);
  // 8 * i + j + 1 for the first set bit j of byte 4 + i; 0 when none is set.
  static int LowestKeyNumber(const TabletReport& report);

  void DrawVendorKey(ICanvas& canvas, int key);
  const QString& history() const { return m_vendorKeyHistory; }

 private:
  QString m_vendorKeyHistory;  // newest first, at most 30 characters
};

// The twelve bytes of a report in hex at (100, 760), in the current font.
void DrawRawReport(ICanvas& canvas, const TabletReport& report);
