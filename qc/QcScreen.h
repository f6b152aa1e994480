#pragma once

#include <QPoint>
#include <QRect>
#include <QString>
#include <functional>
#include <memory>
#include <string>

#include "device/DeviceInfo.h"
#include "device/ReportFields.h"
#include "qc/ControlReportDecoder.h"
#include "qc/DrawingStyle.h"
#include "qc/ICanvas.h"
#include "qc/StrokeDrawer.h"
#include "qc/VendorKeyDecoder.h"

class IClock;
class ICanvasView;
class ISystemPointer;
struct TabletReport;

// The QC screen: the canvas and everything drawn on it, the window's copies
// of the tablet's information, the report decoders and their state.
//
// Thread: everything here belongs to the GUI thread. The device worker never
// calls in; its events reach this class through the report hand-off.
class QcScreen {
 public:
  using CanvasFactory = std::function<std::unique_ptr<ICanvas>(int width, int height)>;

  QcScreen(CanvasFactory canvasFactory, ICanvasView& view, IClock& clock, ISystemPointer& pointer);

  // The canvas area changed size. A zero size keeps the canvas; a new size
  // replaces it (strokes are lost) and draws the panel on the new one.
  void OnCanvasResized(int width, int height);

  // Connection events, applied on the GUI thread.
  void ApplyConnected(const DeviceInfo& info, int battery);
  void ApplyDisconnected();

  // Reports with id 7 or 8: routed by byte 1 to one decoder.
  void DispatchTabletReport(const TabletReport& report);
  // Key reports with id 0x80 of vendor-collection devices.
  void DispatchVendorKeyReport(const TabletReport& report);

  // Told every event the decoders decode, after it is drawn; nullptr for

  // Once a second: the report count of the past second.
  void OnReportRateTick(int reportCount);

  // Clears the canvas, draws the panel and shows it.
  void ClearInk();
  // Draws the panel again over the current canvas (strokes kept).
  void RedrawInfoPanel();
  // Shows what was drawn since the last call.
  void BlitCanvas();

  void HandlePenReport(const TabletReport& report);
  void EmulateMouse(const PenSample& current, const PenSample& previous);

  ICanvas* canvas() { return m_canvas.get(); }
  const DeviceInfo& tabletInfo() const { return m_tabletInfo; }
  const ControlReportDecoder& controls() const { return m_controls; }
  const DeviceInfo& previousTabletInfo() const { return m_previousTabletInfo; }
  bool modelChanged() const { return m_modelChanged; }
  int battery() const { return m_battery; }
  QPoint lastPenPos() const { return m_lastPenPos; }
  QPoint cursorPos() const { return m_cursorPos; }
  QRect canvasRect() const { return m_canvasRect; }

  DrawingStyle& style() { return m_style; }
  bool mouseMode() const { return m_mouseMode; }
  void setMouseMode(bool on) { m_mouseMode = on; }
  bool showRawData() const { return m_showRawData; }
  void setShowRawData(bool on) { m_showRawData = on; }
  bool showTouch() const { return m_showTouch; }
  void setShowTouch(bool on) { m_showTouch = on; }
  bool showVendorInfo() const { return m_showVendorInfo; }
  void setShowVendorInfo(bool on) { m_showVendorInfo = on; }
  void setVendorText(QString text) { m_vendorText = std::move(text); }
  bool fullScreen() const { return m_fullScreen; }
  void setFullScreen(bool on) { m_fullScreen = on; }

 private:
  void DrawInfoPanelOn(ICanvas& canvas);
  bool IsDoublePress(uint64_t lastPressMs);

  CanvasFactory m_canvasFactory;
  ICanvasView& m_view;
  IClock& m_clock;
  ISystemPointer& m_pointer;

  std::unique_ptr<ICanvas> m_canvas;
  QRect m_canvasRect;  // where the canvas is shown, canvas-area coordinates

  DeviceInfo m_tabletInfo;          // empty when no tablet is connected
  DeviceInfo m_previousTabletInfo;  // the tablet that disconnected last
  std::u16string m_lastRdCode;      // R&D code of the last tablet that connected
  bool m_modelChanged = false;
  int m_battery = 0;

  bool m_mouseMode = false;
  bool m_showRawData = false;
  bool m_showTouch = true;
  bool m_showVendorInfo = false;
  bool m_fullScreen = false;
  QString m_vendorText;
  DrawingStyle m_style;

  // Pen decoder state, for the life of the process.
  PenSample m_previousSample;
  uint64_t m_lastLowerPressMs = 0;
  uint64_t m_lastUpperPressMs = 0;
  QPoint m_lastPenPos;  // tablet units
  QPoint m_cursorPos;   // canvas-area coordinates

  StrokeDrawer m_strokes;
  ControlReportDecoder m_controls;
  VendorKeyDecoder m_vendorKeys;
};
