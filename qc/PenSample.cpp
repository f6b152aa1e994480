/*
 * Unpacks a pen report's bytes into a PenSample, with multi-byte fields stored low byte first.
 */
#include "qc/PenSample.h"

#include "device/TabletProtocol.h"
#include "qc/TabletReport.h"

PenSample ParsePenReport(const TabletReport& r) {
  PenSample s;
  s.pressure = r[6] | (r[7] << 8);
  if (r[0] == ReportId::kPenWide) {
    // The third byte sits apart from the other two: bytes 2, 3 and 8 of 0x34, 0x12 and 0x01 give
    // 0x11234, or 70196.
    s.x = r[2] | (r[3] << 8) | (r[8] << 16);
    s.y = r[4] | (r[5] << 8) | (r[9] << 16);
    s.tiltX = static_cast<int8_t>(r[10]);
    s.tiltY = static_cast<int8_t>(r[11]);
  } else {
    s.x = r[2] | (r[3] << 8);
    s.y = r[4] | (r[5] << 8);
  }
  // The masked bit keeps its place, so a pressed button is non-zero but not necessarily 1.
  s.lowerButton = r[1] & PenBits::kLowerButton;
  s.upperButton = r[1] & PenBits::kUpperButton;
  s.tip = r[1] & PenBits::kTip;
  s.status = r[1] >> 4;
  return s;
}
