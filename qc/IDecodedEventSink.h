#pragma once

#include <cstdint>

struct PenSample;

// What the decoders of the QC screen decoded, as they show it, for whatever
// else follows the tablet's controls (the checklist). The screen calls these
// on the GUI thread, after drawing, for every report it decodes; nothing here
// decodes a second time.
class IDecodedEventSink {
 public:
  // Every pen report (status 8: in proximity, 12: leaving).
  virtual void OnPenSample(const PenSample& sample) = 0;
  // An express-key report (byte 1 0xE0 or 0xE2): bit i set while key i + 1 is
  // down; 0 when every key is up.
  virtual void OnExpressKeys(uint32_t keyMask) = 0;
  // A key report with id 0x80 that the screen shows: key 1 to 48, or 0 when
  // every key is up.
  virtual void OnVendorKey(int key) = 0;
  // One step of the dial: +1 clockwise, -1 counter-clockwise.
  virtual void OnDialStep(int direction) = 0;
  // A slider report: the position (byte 5).
  virtual void OnSliderPosition(int position) = 0;
  // A touch point, in tablet units.
  virtual void OnTouch(int32_t x, int32_t y) = 0;

 protected:
  ~IDecodedEventSink() = default;
};
