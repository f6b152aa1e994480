#pragma once

#include <cstdint>

#include "device/TabletReport.h"

// The fields of the tablet's reports: pure functions of the bytes, the one
// decoding that the QC screen and the check share. Bytes past a report's
// length read as zero (TabletReport completes short reports).

// What a report of kind 0 (first byte 7 or 8) carries, by byte 1.
enum class ReportContent { Pen, ExpressKeys, Gesture, Slider, Dial, Touch, Other };
ReportContent ContentOf(const TabletReport& report);

// One decoded pen report.
struct PenSample {
  int32_t x = 0;  // tablet units
  int32_t y = 0;
  int32_t pressure = 0;
  int8_t tiltX = 0;  // id-8 reports only
  int8_t tiltY = 0;
  int32_t lowerButton = 0;  // byte 1 & 0x02
  int32_t upperButton = 0;  // byte 1 & 0x04
  int32_t tip = 0;          // byte 1 & 0x01
  int32_t status = 0;       // byte 1 >> 4

  // Status 8 (byte 1 0x80..0x8F): the pen is in proximity, hovering or in
  // contact. Status 12 (0xC0..0xCF): the report that says it has left.
  bool inProximity() const { return status == 8; }

  bool operator==(const PenSample&) const = default;
};

// Whether a pen report's byte 1 says the pen is in proximity (status 8).
constexpr bool IsPenInProximity(uint8_t byte1) {
  return (byte1 >> 4) == 8;
}

// Decodes a pen report with id 7 (16-bit coordinates) or 8 (24-bit
// coordinates and tilt, also the form of every Bluetooth report); a touch
// report's point is read the same way.
PenSample ParsePenReport(const TabletReport& report);

// Express keys (byte 1 0xE0 or 0xE2): bit i set while key i + 1 is down
// (bytes 4 to 7, little-endian).
uint32_t ExpressKeyMask(const TabletReport& report);
// A slider report's position (byte 5).
int SliderPosition(const TabletReport& report);
// A rotary report's step (byte 5): +1 clockwise (1), -1 counter-clockwise
// (2), 0 for any other value.
int RotaryDirection(const TabletReport& report);
// A key report with id 0x80: bit 8 * i + j set while key 8 * i + j + 1 is
// down (bytes 4 to 9: 48 keys).
uint64_t VendorKeyMask(const TabletReport& report);
