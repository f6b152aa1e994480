#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>

#include "device/ITabletDataHander.h"
#include "qc/CanvasFonts.h"
#include "qc/QcScreen.h"

class CanvasWidget;
class IClock;
class IDeviceSource;
class IMessageBox;
class IProcessTable;
class ISystemPointer;
class ReportHandoff;
class Trace;

// The QC station's main window: the menu bar and toolbar on top, the canvas
// area below them, and the tablet's events arriving through the hand-off.
//
// Thread: the GUI thread owns the window and everything in it. The device
// source's thread calls only the ITabletDataHander operations, which hand
// everything over to the GUI thread (see ReportHandoff).
class CZemtaQCDlg final : public QMainWindow, public ITabletDataHander {
  Q_OBJECT

 public:
  struct Services {
    IProcessTable* processes = nullptr;
    IMessageBox* messageBox = nullptr;
    ISystemPointer* pointer = nullptr;
    IClock* clock = nullptr;
    Trace* trace = nullptr;  // optional
  };

  CZemtaQCDlg(Services services, std::unique_ptr<IDeviceSource> devices);
  ~CZemtaQCDlg() override;

  // Window set-up: fonts, icon, maximised, driver check, caption, then the
  // device source and the one-second timer.
  void OnInitDialog();

  // Stops the device source; the window stays. Safe to call twice.
  void Shutdown();

  void OnDeviceConnected(const DeviceInfo& info) override;
  void OnDeviceDisconnected(const DeviceInfo& info) override;
  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) override;

  QcScreen& screen() { return *m_screen; }
  CanvasWidget* canvasWidget() { return m_canvasWidget; }
  ReportHandoff& handoff() { return *m_handoff; }

  static constexpr const char* kDriverProcesses[] = {"KorvanTablet.exe", "Zemta Tablet.exe"};

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  void OnTimer();
  void CheckDriver();
  void UpdateCursorShape();

  Services m_services;
  CanvasFonts m_fonts;
  CanvasWidget* m_canvasWidget = nullptr;  // owned by the window
  std::unique_ptr<QcScreen> m_screen;
  std::unique_ptr<ReportHandoff> m_handoff;
  std::unique_ptr<IDeviceSource> m_devices;
  QCursor m_crossCursor;
  bool m_cursorIsCross = false;
  QTimer m_timer;
};
