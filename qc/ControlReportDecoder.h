#pragma once

#include <QString>

#include "qc/PenSample.h"

class ICanvas;
struct DeviceInfo;
struct TabletReport;

// The live lines of the tablet's controls next to the panel's labels. Its
// state lives for the whole process and is not reset on disconnection or
// when the ink is cleared; a new tablet continues the old lines.
class ControlReportDecoder {
 public:
  // The pen-button and nib line at (160, 330); called whenever a barrel
  // button or the nib changed. Compares with its own previous sample.
  void DrawPenButtonEvents(ICanvas& canvas, const PenSample& sample);

 private:
  PenSample m_previousSample;
};
