#pragma once

#include <QString>
#include <cstdint>

#include "device/ReportFields.h"

class ICanvas;
struct DeviceInfo;
struct TabletReport;

// The live lines of the tablet's controls next to the panel's labels. Its
// state lives for the whole process and is not reset on disconnection or
// when the ink is cleared; a new tablet continues the old lines.
class ControlReportDecoder {
 public:
  // Express keys (byte 1 = 0xE0 or 0xE2): the lowest key down at (210, 370),
  // a history of the last keys at (270, 370). On the one model whose keys 4
  // to 7 are two touch strips, those keys step two counters shown on the
  // slider line instead.
  void DrawExpressKeys(ICanvas& canvas, const TabletReport& report, const DeviceInfo& tablet);
  // Slider (byte 1 = 0xF0): byte 5 at (150, 600).
  void DrawSlider(ICanvas& canvas, const TabletReport& report);
  // Rotary (byte 1 = 0xF1): direction of one step (byte 5: 1 clockwise, 2
  // counter-clockwise) with the running count before the step, at (550, 50).
  void DrawRotary(ICanvas& canvas, const TabletReport& report);

  // The pen-button and nib line at (160, 330); called whenever a barrel
  // button or the nib changed. Compares with its own previous sample.
  void DrawPenButtonEvents(ICanvas& canvas, const PenSample& sample);

  uint32_t lastKeyMask() const { return m_lastKeyMask; }
  const QString& keyHistory() const { return m_keyHistory; }
  int64_t rotaryCount() const { return m_rotaryCount; }

 private:
  PenSample m_previousSample;  // of DrawPenButtonEvents
  uint32_t m_lastKeyMask = 0;
  QString m_keyHistory;  // newest first, at most 30 characters
  int64_t m_stripCountA = 0;
  int64_t m_stripCountB = 0;
  int64_t m_rotaryCount = 0;
};
