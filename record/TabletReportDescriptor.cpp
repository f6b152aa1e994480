#include "record/TabletReportDescriptor.h"

namespace {

void InputReport(std::vector<uint8_t>& out, uint8_t id) {
  const uint8_t items[] = {
      0x85, id,    // Report ID
      0x09, 0x01,  // Usage 1
      0x15, 0x00,  // Logical Minimum 0
      0x26, 0xFF,
      0x00,                         // Logical Maximum 255
      0x75, 0x08,                   // Report Size 8
      0x95, kTabletReportSize - 1,  // Report Count 11
      0x81, 0x02,                   // Input (Data, Variable, Absolute)
  };
  out.insert(out.end(), std::begin(items), std::end(items));
}

}  // namespace

std::vector<uint8_t> BuildTabletReportDescriptor(uint32_t reportKind) {
  std::vector<uint8_t> out;
  if (reportKind == 1) {
    out = {0x06, 0xF0, 0xFF, 0x09, 0x00, 0xA1, 0x01};  // Usage Page 0xFFF0, Usage 0, Collection (Application)
    InputReport(out, 0x80);
  } else {
    out = {0x06, 0x0D, 0xFF, 0x09, 0x01, 0xA1, 0x01};  // Usage Page 0xFF0D, Usage 1, Collection (Application)
    InputReport(out, 7);
    InputReport(out, 8);
  }
  out.push_back(0xC0);  // End Collection
  return out;
}
