#pragma once

#include <QString>

class ICanvas;
struct DeviceInfo;

// What the info panel shows, as the window holds it when the panel is drawn.
struct InfoPanelState {
  const DeviceInfo& tabletInfo;
  const DeviceInfo& previousTabletInfo;  // the tablet that disconnected last
  bool modelChanged = false;             // R&D code differs from the tablet before
  int battery = 0;                       // percent
  bool mouseMode = false;
  bool showVendorInfo = false;
  const QString& vendorText;
};

// Draws the panel's 17 lines. Draws nothing for a record with an empty R&D
// code (no tablet, or one that did not identify itself).
void DrawInfoPanel(ICanvas& canvas, const InfoPanelState& state);

// The report count of the past second at (120, 720); nothing without a tablet.
void DrawReportRate(ICanvas& canvas, const DeviceInfo& tabletInfo, int reportCount);
