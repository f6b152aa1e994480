#include "record/TabletReportDescriptor.h"

namespace {

void InputReport(std::vector<uint8_t>& out, uint8_t id) {
  const uint8_t items[] = {
      0x85, id,    // Report ID
      0x09, 0x01,  // Usage 1
      0x15, 0x00,  // Logical Minimum 0
      0x26, 0xFF,
      0x00,                     // Logical Maximum 255
      0x75, 0x08,               // Report Size 8
      0x95, kReportLength - 1,  // Report Count 11
      0x81, 0x02,               // Input (Data, Variable, Absolute)
  };
  out.insert(out.end(), std::begin(items), std::end(items));
}

}  // namespace

std::vector<uint8_t> BuildTabletReportDescriptor(uint32_t reportKind) {
  std::vector<uint8_t> out;
  if (reportKind == ReportKind::kVendorKeys) {
    out = {0x06,
           kVendorUsagePage & 0xFF,
           kVendorUsagePage >> 8,  // Usage Page
           0x09,
           kVendorUsage,  // Usage
           0xA1,
           0x01};  // Collection (Application)
    InputReport(out, ReportId::kVendorKeys);
  } else {
    out = {0x06, 0x0D, 0xFF, 0x09, 0x01, 0xA1, 0x01};  // Usage Page 0xFF0D, Usage 1, Collection (Application)
    InputReport(out, ReportId::kPen);
    InputReport(out, ReportId::kPenWide);
  }
  out.push_back(0xC0);  // End Collection
  return out;
}
