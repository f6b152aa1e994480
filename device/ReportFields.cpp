/*
 * Decodes raw report bytes without keeping state. ContentOf sorts a report by its byte 1, which
 * tells the caller which of the field readers applies; the readers themselves do not check the
 * kind.
 */
#include "device/ReportFields.h"

#include "device/TabletProtocol.h"

ReportContent ContentOf(const TabletReport& report) {
  const uint8_t kind = report[1];
  if (kind == ReportType::kExpressKeys || kind == ReportType::kExpressKeysAlt) return ReportContent::ExpressKeys;
  if (kind == ReportType::kGesture) return ReportContent::Gesture;
  if (kind == ReportType::kSlider) return ReportContent::Slider;
  if (kind == ReportType::kRotary) return ReportContent::Dial;
  if (kind == ReportType::kTouch) return ReportContent::Touch;
  if (ReportType::IsPen(kind)) return ReportContent::Pen;
  return ReportContent::Other;
}

PenSample ParsePenReport(const TabletReport& r) {
  PenSample s;
  s.pressure = r[6] | (r[7] << 8);
  if (r[0] == ReportId::kPenWide) {
    // Byte 8 is the third byte of x: bytes 0x10, 0x27 and 0x01 give 0x012710, or 75536.
    s.x = r[2] | (r[3] << 8) | (r[8] << 16);
    s.y = r[4] | (r[5] << 8) | (r[9] << 16);
    // Tilt is signed: 0xF6 reads as -10.
    s.tiltX = static_cast<int8_t>(r[10]);
    s.tiltY = static_cast<int8_t>(r[11]);
  } else {
    s.x = r[2] | (r[3] << 8);
    s.y = r[4] | (r[5] << 8);
  }
  // The masked bit is kept as it is, so a pressed lower button reads 2 and an upper one 4, not 1.
  s.lowerButton = r[1] & PenBits::kLowerButton;
  s.upperButton = r[1] & PenBits::kUpperButton;
  s.tip = r[1] & PenBits::kTip;
  s.status = r[1] >> 4;
  return s;
}

uint32_t ExpressKeyMask(const TabletReport& r) {
  // The top byte is cast first so that key 32 does not shift into an int's sign bit.
  return r[4] | (r[5] << 8) | (r[6] << 16) | (static_cast<uint32_t>(r[7]) << 24);
}

int SliderPosition(const TabletReport& r) {
  return r[5];
}

int RotaryDirection(const TabletReport& r) {
  return r[5] == 1 ? 1 : r[5] == 2 ? -1 : 0;
}

uint64_t VendorKeyMask(const TabletReport& r) {
  uint64_t mask = 0;
  for (std::size_t i = 0; i < 6; ++i) {
    // Widened before the shift, which reaches 40 bits; the top bit of byte 9 becomes bit 47, key
    // 48.
    mask |= uint64_t{r[4 + i]} << (8 * i);
  }
  return mask;
}
