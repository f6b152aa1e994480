/*
 * Builds a HID report descriptor in order: usage page and usage, the opened collection, the input
 * items of each report id, the collection's end. A kind other than kVendorKeys gets the pen form.
 */
#include "record/TabletReportDescriptor.h"

#include "device/HidReportItems.h"

std::vector<uint8_t> BuildTabletReportDescriptor(uint32_t reportKind) {
  std::vector<uint8_t> out;
  if (reportKind == ReportKind::kVendorKeys) {
    // 0x06 is followed by a two-byte usage page, low byte first.
    out = {0x06,
           kVendorUsagePage & 0xFF,
           kVendorUsagePage >> 8,  // Usage Page
           0x09,
           kVendorUsage,  // Usage
           0xA1,
           0x01};  // Collection (Application)
    AppendInputReportItems(out, ReportId::kVendorKeys);
  } else {
    out = {0x06, 0x0D, 0xFF, 0x09, 0x01, 0xA1, 0x01};  // Usage Page 0xFF0D, Usage 1, Collection (Application)
    AppendInputReportItems(out, ReportId::kPen);
    AppendInputReportItems(out, ReportId::kPenWide);
  }
  out.push_back(0xC0);  // End Collection
  return out;
}
