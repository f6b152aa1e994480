#pragma once

#include <QMainWindow>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "app/CheckStation.h"
#include "app/IRecordingSwitch.h"
#include "app/KeySequenceBuffer.h"
#include "device/ConnectionStatus.h"
#include "device/ITabletDataHander.h"
#include "qc/CanvasFonts.h"
#include "qc/QcScreen.h"
#include "tools/ICommandChannel.h"

class BackgroundJob;
class CanvasWidget;
class HotkeyFilter;
class CheckFeed;
class CheckDock;
class CheckStation;
class ChecklistPanel;
class DayPanel;
class QAction;
class QDockWidget;
class QThread;
class ResultRecorder;
struct QcModels;
class QToolBar;
class IClock;
class DeviceManager;
class IMessageBox;
class IProcessTable;
class ISystemPointer;
class ReportHandoff;
class Trace;

// The QC station's main window: the menu bar and toolbar on top, the canvas
// area below them, and the tablet's events arriving through the hand-off.
// Operators work it with the pen and a few letter keys (F, E, C, B, W, Q),
// which act wherever the focus is in the window, with or without Alt, and
// on every auto-repeat; under a layout without Latin letters, the keys at
// those letters' places.
//
// Beside the canvas, a dock on the right holds the checklist of the unit
// connected (CheckStation, ChecklistPanel) and the day at a glance under it
// (DayPanel); the menu Check ends a check or begins it again, shows, hides
// or folds the dock (CheckDock) and exports the stored results.
//
// Thread: the GUI thread owns the window and everything in it. The device
// source's thread calls only the ITabletDataHander and IConnectionObserver
// operations, which hand everything over to the GUI thread (see
// ReportHandoff).
class CZemtaQCDlg final : public QMainWindow,
                          public ITabletDataHander,
                          public IConnectionObserver,
                          public ICommandChannel {
  Q_OBJECT

 public:
  struct Services {
    IProcessTable* processes = nullptr;
    IMessageBox* messageBox = nullptr;
    ISystemPointer* pointer = nullptr;
    IClock* clock = nullptr;
    Trace* trace = nullptr;  // optional
    // Unattended runs (a time limit): dialogs open without waiting.
    bool unattended = false;
    // Where ended checks go (optional: without it they are shown and traced
    // only), and the store an export reads.
    ResultRecorder* results = nullptr;
    std::string resultsDatabase{};
    std::string station{};  // the station's and the account's names in every result
    std::string account{};
    bool askSerial = false;  // ask for a serial number when a unit has none
    // Where the reports come from (a unit, a scenario, a recording), and the
    // program's version, for every result.
    CheckSource source{};
    std::string programVersion{};
    // The recording of connections; null: none (the menu item is disabled).
    IRecordingSwitch* recording = nullptr;
  };

  // devices may be null (no tablets). It must outlive the window; the window
  // is its handler, and stops it before anything the handler uses goes away.
  CZemtaQCDlg(Services services, DeviceManager* devices);
  ~CZemtaQCDlg() override;

  // Window set-up: maximised, driver check, caption, accepted vendor ids,
  // then the device manager's worker and the one-second timer.
  void OnInitDialog(const std::set<uint16_t>& vendorIds = {});

  // The extra calibration offsets of QC.cfg.
  void setCalibrationOffsets(int32_t x, int32_t y) {
    m_offsetX = x;
    m_offsetY = y;
  }

  void setVendorText(const QString& text) { m_screen->setVendorText(text); }
  // The golden models, or nullptr and why there are none.
  void setModels(std::shared_ptr<const QcModels> models, const std::string& problem);

  // Runs one command of the window's table (app/WindowCommands.h): a menu
  // item, a button or a key.
  void OnCommand(int id);
  // Whether the window has a handler for the command (every row has one).
  bool HandlesCommand(int id) const { return m_handlers.contains(id); }
  // The action of a command in a menu or on a toolbar, or null.
  QAction* commandAction(int id) const;
  void EnterFullScreen();
  void LeaveFullScreen();
  void ShowAboutBox();
  void ShowConfigHelp();
  void WriteCalibration();
  void ClearCalibration();
  bool fullScreen() const { return m_screen->fullScreen(); }
  const QString& keyBuffer() const { return m_keys.text(); }
  QToolBar* toolBar() const { return m_toolBar; }
  QToolBar* checkToolBar() const { return m_checkToolBar; }
  QAction* rawDataAction() const { return m_rawDataAction; }
  QAction* recordAction() const { return m_recordAction; }
  // A message about the recording of connections (it could not start or
  // had to stop): in the log, in a message box and in the trace.
  void ShowRecordingMessage(const QString& text);

  // Pass-throughs to the device manager, for the custom command dialog: on
  // the window's command thread, one at a time (with the calibration keys).
  bool SendFeatureCommand(int32_t command, int32_t value, Answer answer) override;
  bool DumpStringIndex(int32_t index, Answer answer) override;
  bool commandRunning() const;

  // Stops the device manager; the window stays. Safe to call twice.
  void Shutdown();

  void OnDeviceConnected(const DeviceInfo& info) override;
  void OnDeviceDisconnected(const DeviceInfo& info) override;
  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) override;
  // Device worker: posted to the GUI thread for the checklist panel.
  void OnConnectionStatus(const ConnectionStatus& status) override;

  // A message of the results recorder (GUI thread): on the checklist panel
  // and in the trace.
  void ShowStoreMessage(const QString& message);
  // After the results recorder stopped: its last calls (results made durable
  // while stopping) are delivered, and the verdicts of results kept nowhere
  // traced as such.
  void ResultsStopped();
  // Exports the stored results to path on a thread of its own; the outcome
  // comes as a message box.
  void ExportResultsTo(const QString& path);
  bool exportRunning() const;
  // Writes the test report (PDF) of the last ended check to path on a
  // thread of its own; the outcome comes as a message box and a
  // "testReport" trace event.
  void WriteTestReportTo(const QString& path);
  bool reportRunning() const;

  QcScreen& screen() { return *m_screen; }
  CheckStation& check() { return *m_check; }
  ChecklistPanel* checklistPanel() { return m_checklistPanel; }
  QDockWidget* checklistDock() { return m_checklistDock; }
  CheckDock* checkDock() { return m_checkDock; }
  DayPanel* dayPanel() { return m_dayPanel; }
  QAction* checkAgainAction() const { return m_checkAgainAction; }
  QAction* foldAction() const { return m_foldAction; }
  // Folds the checklist's dock into its strip, or unfolds it (traced).
  void SetChecklistFolded(bool folded);
  CanvasWidget* canvasWidget() { return m_canvasWidget; }
  ReportHandoff& handoff() { return *m_handoff; }
  DeviceManager* deviceManager() { return m_devices; }

  static constexpr int kChecklistWidth = 320;  // the checklist panel's width in pixels
  static constexpr const char* kDriverProcesses[] = {"KorvanTablet.exe", "Zemta Tablet.exe"};

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void BuildMenuAndToolBar();
  void BindCommands();
  void BuildChecklistDock();
  void AskExportFile();
  void AskTestReportFile();
  void ShowKeysHelp();
  void SwitchRecording();
  void OnHotkey(int virtualKey);
  void ShowMessage(const QString& text);
  // Runs a vendor command on the command thread; answer comes on the GUI
  // thread. False while another is under way.
  bool RunDeviceCommand(std::function<QString(DeviceManager*)> command, Answer answer);
  void RunCustomCommandDialog();
  void OnTimer();
  void CheckDriver();
  void UpdateCursorShape();

  Services m_services;
  CanvasFonts m_fonts;
  CanvasWidget* m_canvasWidget = nullptr;  // owned by the window
  std::unique_ptr<QcScreen> m_screen;
  std::unique_ptr<ReportHandoff> m_handoff;
  DeviceManager* m_devices;  // not owned
  QCursor m_crossCursor;
  bool m_cursorIsCross = false;
  QTimer m_timer;
  int32_t m_offsetX = 0;  // added to the computed calibration offsets
  int32_t m_offsetY = 0;
  QToolBar* m_toolBar = nullptr;               // owned by the window
  QToolBar* m_checkToolBar = nullptr;          // owned by the window
  ChecklistPanel* m_checklistPanel = nullptr;  // owned by the dock
  QDockWidget* m_checklistDock = nullptr;      // owned by the window
  CheckDock* m_checkDock = nullptr;            // owned by the dock
  DayPanel* m_dayPanel = nullptr;              // owned by the check dock
  QAction* m_checkAgainAction = nullptr;       // owned by the menu
  QAction* m_foldAction = nullptr;             // owned by the menu
  std::unique_ptr<CheckStation> m_check;
  std::unique_ptr<CheckFeed> m_checkFeed;           // every report read, to m_check
  BackgroundJob* m_exportJob = nullptr;             // owned by the window; waited for at shut-down
  BackgroundJob* m_reportJob = nullptr;             // owned by the window; waited for at shut-down
  BackgroundJob* m_commandJob = nullptr;            // vendor commands; waited for before the devices stop
  std::map<int, std::function<void()>> m_handlers;  // by command id (BindCommands)
  std::map<int, QAction*> m_actions;                // by command id; owned by the menus and toolbars
  std::unique_ptr<HotkeyFilter> m_hotkeys;
  QAction* m_rawDataAction = nullptr;  // owned by the menu
  QAction* m_recordAction = nullptr;   // owned by the menu
  KeySequenceBuffer m_keys;            // the hidden key sequence
};
