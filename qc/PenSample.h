#pragma once

#include <cstdint>

struct TabletReport;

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
// coordinates and tilt, also the form of every Bluetooth report).
PenSample ParsePenReport(const TabletReport& report);
