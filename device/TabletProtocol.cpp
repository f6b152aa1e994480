/*
 * Encodes pen fields into the little-endian layout that ParsePenReport decodes.
 */
#include "device/TabletProtocol.h"

std::vector<uint8_t> PenReportBytes(int reportId, int buttonBits, int x, int y, int pressure) {
  const uint8_t tip = pressure > 0 ? PenBits::kTip : 0;
  std::vector<uint8_t> r(kReportLength, 0);
  r[0] = static_cast<uint8_t>(reportId);
  // Other button bits are masked off; button bits 0x02 with pressure 100 give 0x83.
  r[1] = static_cast<uint8_t>(PenBits::kInRange | (buttonBits & (PenBits::kLowerButton | PenBits::kUpperButton)) | tip);
  r[2] = static_cast<uint8_t>(x & 0xFF);
  r[3] = static_cast<uint8_t>((x >> 8) & 0xFF);
  r[4] = static_cast<uint8_t>(y & 0xFF);
  r[5] = static_cast<uint8_t>((y >> 8) & 0xFF);
  r[6] = static_cast<uint8_t>(pressure & 0xFF);
  r[7] = static_cast<uint8_t>((pressure >> 8) & 0xFF);
  // Other ids keep only 16 bits per coordinate: x 70000 would read back as 4464.
  if (reportId == ReportId::kPenWide) {
    r[8] = static_cast<uint8_t>((x >> 16) & 0xFF);
    r[9] = static_cast<uint8_t>((y >> 16) & 0xFF);
  }
  return r;
}
