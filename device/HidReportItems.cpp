#include "device/HidReportItems.h"

namespace {

// Report ID (0x85) id, Usage (0x09) 1, Logical Minimum (0x15) 0, Logical
// Maximum (0x26, two bytes) 255, Report Size (0x75) 8, Report Count (0x95)
// count, then the main item (Input 0x81 or Feature 0xB1) as Data, Variable,
// Absolute (0x02).
void AppendFields(std::vector<uint8_t>& out, uint8_t id, uint8_t count, uint8_t mainItem) {
  out.insert(out.end(), {0x85, id, 0x09, 0x01, 0x15, 0x00, 0x26, 0xFF, 0x00, 0x75, 0x08, 0x95, count, mainItem, 0x02});
}

}  // namespace

void AppendInputReportItems(std::vector<uint8_t>& out, uint8_t id) {
  AppendFields(out, id, kReportLength - 1, 0x81);
}

void AppendFeatureReportItems(std::vector<uint8_t>& out, uint8_t id, uint8_t count) {
  AppendFields(out, id, count, 0xB1);
}
