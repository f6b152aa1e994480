/*
 * Joins the device worker, the drawing screen, the quality check and the operator's commands in
 * one main window. Tablet reports take two paths: through the hand-off to the screen for drawing,
 * and through the feed to the check. Menu items, toolbar buttons, hotkeys and scenario steps meet
 * in OnCommand, which looks up a handler in one table. Exports, test reports and vendor commands
 * run as background jobs and answer with a message box. After construction OnInitDialog starts the
 * devices and the timer; Shutdown stops them in a fixed order and may run more than once.
 */
#include "app/CZemtaQCDlg.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDockWidget>
#include <QFileDialog>
#include <QIcon>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QThread>
#include <QToolBar>
#include <QToolButton>
#include <memory>
#include <utility>

#include "app/BackgroundJob.h"
#include "app/CAboutDlg.h"
#include "app/CanvasWidget.h"
#include "app/CheckDock.h"
#include "app/CheckFeed.h"
#include "app/CheckStation.h"
#include "app/ChecklistPanel.h"
#include "app/CommandIds.h"
#include "app/CrossCursor.h"
#include "app/DayPanel.h"
#include "app/GuiThread.h"
#include "app/HotkeyFilter.h"
#include "app/IMessageBox.h"
#include "app/ReportHandoff.h"
#include "app/ScreenCalibration.h"
#include "app/SettingsFiles.h"
#include "app/TestReport.h"
#include "app/ToolbarIcons.h"
#include "app/Trace.h"
#include "app/TracingCanvas.h"
#include "app/WindowCommands.h"
#include "config/CLogFile.h"
#include "config/ConfigHelpText.h"
#include "config/SettingsFolders.h"
#include "device/DeviceManager.h"
#include "qc/Canvas.h"
#include "qc/TextItem.h"
#include "store/ExportFormats.h"
#include "store/ResultExport.h"
#include "system/IProcessTable.h"
#include "tools/CDlgUserCmd.h"

// The order of construction matters. The menu code connects to the checklist dock, and the check
// station is wired to the check dock, the day panel and the "check again" action, so the dock
// comes first, then the menu, then the station.
CZemtaQCDlg::CZemtaQCDlg(Services services, DeviceManager* devices)
    : m_services(std::move(services)), m_devices(devices), m_crossCursor(CrossCursor()) {
  setWindowTitle(QStringLiteral("Ostrelix"));
  setWindowIcon(QIcon(QStringLiteral(":/res/ostrelix.svg")));
  m_fonts = CanvasFonts::Create();

  m_canvasWidget = new CanvasWidget(this);
  setCentralWidget(m_canvasWidget);
  BuildChecklistDock();
  m_exportJob = new BackgroundJob(this);
  m_reportJob = new BackgroundJob(this);
  m_commandJob = new BackgroundJob(this);
  BindCommands();
  BuildMenuAndToolBar();
  m_hotkeys = std::make_unique<HotkeyFilter>(*this, [this](int virtualKey) { OnHotkey(virtualKey); });

  Trace* trace = m_services.trace;
  // The factory keeps the fonts and the trace by value and does not refer to the window. With a
  // trace, each new canvas is wrapped in a TracingCanvas that owns it; otherwise the plain canvas
  // is handed out.
  auto factory = [fonts = m_fonts, trace](int width, int height) -> std::unique_ptr<ICanvas> {
    auto canvas = std::make_unique<Canvas>(width, height, fonts);
    if (trace != nullptr) {
      return std::make_unique<TracingCanvas>(std::move(canvas), *trace);
    }
    return canvas;
  };
  m_screen = std::make_unique<QcScreen>(factory, *m_canvasWidget, *m_services.clock, *m_services.pointer);
  m_canvasWidget->setScreen(m_screen.get());

  CheckStation::Services check;
  check.panel = m_checklistPanel;
  check.results = m_services.results;
  check.trace = m_services.trace;
  check.dialogParent = this;
  check.station = m_services.station;
  check.account = m_services.account;
  check.askSerial = m_services.askSerial;
  check.source = m_services.source;
  check.programVersion = m_services.programVersion;
  m_check = std::make_unique<CheckStation>(std::move(check));
  connect(m_check.get(), &CheckStation::checkShown, m_checkDock, &CheckDock::ShowCheck);
  connect(m_check.get(), &CheckStation::resultKept, m_dayPanel, &DayPanel::Refresh);
  connect(m_check.get(), &CheckStation::unitChanged, m_checkAgainAction, &QAction::setEnabled);
  m_checkAgainAction->setEnabled(false);
  // The check hears every report as the worker read it, whatever the
  // screen's hand-off drops for drawing.
  CheckFeed::Sink feed;
  feed.opened = [this](const ConnectionFacts& facts) { m_check->OnUnitConnected(facts); };
  feed.report = [this](const uint8_t* bytes, int length, uint32_t kind, int64_t readNs) {
    m_check->OnUnitReport(bytes, length, kind, readNs);
  };
  feed.lost = [this](uint64_t count) { m_check->OnReportsLost(count); };
  feed.closed = [this](bool byProgram) { m_check->OnUnitGone(byProgram); };
  m_checkFeed = std::make_unique<CheckFeed>(std::move(feed));

  ReportHandoff::Sinks sinks;
  // A report can switch mouse mode while the screen handles it, so the cursor is looked at again
  // after each one.
  sinks.tabletReport = [this](const TabletReport& report) {
    m_screen->DispatchTabletReport(report);
    UpdateCursorShape();
  };
  sinks.vendorKeyReport = [this](const TabletReport& report) { m_screen->DispatchVendorKeyReport(report); };
  sinks.connected = [this](const DeviceInfo& info, int battery) {
    if (m_services.trace != nullptr) {
      m_services.trace->Connected(info, battery);
    }
    m_screen->ApplyConnected(info, battery);
  };
  sinks.disconnected = [this] {
    if (m_services.trace != nullptr) {
      m_services.trace->Event("disconnected");
    }
    m_screen->ApplyDisconnected();
  };
  m_handoff = std::make_unique<ReportHandoff>(std::move(sinks));
  // Without a device manager no reader is set. The reader holds the manager's pointer, not the
  // window, and its level starts at 0, so 0 is returned if the call writes nothing.
  if (m_devices) {
    m_handoff->setBatteryReader([devices = m_devices] {
      int32_t level = 0;
      devices->GetBatteryLevel(&level);
      return static_cast<int>(level);
    });
  }
  // Only the interval is set here. OnInitDialog starts the timer, and closeEvent takes a running
  // timer as the sign that the window is in use.
  m_timer.setInterval(1000);
  connect(&m_timer, &QTimer::timeout, this, &CZemtaQCDlg::OnTimer);
  UpdateCursorShape();
}

// The hotkey filter goes first because its callback uses the window. Shutdown has often run by
// now, from closeEvent or the application; it is called again for a window that is destroyed
// without either.
CZemtaQCDlg::~CZemtaQCDlg() {
  m_hotkeys.reset();
  // The device source goes first: nothing may call in once the rest is gone.
  Shutdown();
  // The canvas widget is a child, deleted by the base class after this class's members are gone.
  // Its pointer to the screen is cleared here so that it can't reach a screen already destroyed.
  m_canvasWidget->setScreen(nullptr);
}

void CZemtaQCDlg::OnInitDialog(const std::set<uint16_t>& vendorIds) {
  // Maximised; sized to the screen first, for desktops without a window
  // manager to do it. The first size change creates the canvas.
  if (const QScreen* display = QWidget::screen()) {
    setGeometry(display->availableGeometry());
    // A small screen: the checklist starts folded, the canvas keeps the width.
    if (display->availableGeometry().width() < CheckDock::kFoldBelowScreenWidth) {
      SetChecklistFolded(true);
    }
  }
  showMaximized();
  CheckDriver();
  setWindowTitle(QStringLiteral("Ostrelix"));
  if (m_devices) {
    // Works on a copy, to which the tablet's own vendor id is added. The caller's set can
    // therefore widen what is accepted but can't shut that id out; an empty set still leaves one.
    std::set<uint16_t> accepted = vendorIds;
    accepted.insert(kTabletVendorId);
    m_devices->SetVendorIds(accepted);
    // The handler, the status observer and the check's tap are in place before the worker runs, so
    // that they hear its first connection and first report.
    m_devices->SetHandler(this);
    m_devices->SetStatusObserver(this);
    m_devices->AddReportTap(m_checkFeed.get());
    m_devices->RunWorker();
  }
  m_timer.start();
  m_canvasWidget->update();
}

void CZemtaQCDlg::CheckDriver() {
  if (m_services.processes == nullptr || m_services.messageBox == nullptr) {
    return;
  }
  // Both are looked for, always; one box is enough.
  bool running = false;
  // The call stands to the left of ||, so a process already found doesn't short-circuit the search
  // for the next one.
  for (const char* name : kDriverProcesses) {
    running = IsProcessRunning(*m_services.processes, name) || running;
  }
  if (running) {
    m_services.messageBox->Show(this, PickLanguageText("Please exit driver", "请先退出驱动程序，再重新打开此程序"));
  }
}

// Called from closeEvent, from the application once its event loop has ended, and from the
// destructor, so each step has to bear being repeated. The timer stops first because its tick uses
// the check and the hand-off, which are ended below.
void CZemtaQCDlg::Shutdown() {
  m_timer.stop();
  // A vendor command in flight ends within its device time-out.
  m_commandJob->Wait();
  // The display thread may wait for this thread: released before the worker
  // is stopped.
  m_handoff->Close();
  if (m_devices) {
    m_devices->Stop();
  }
  // Every report the worker read reaches the check before it ends; a check
  // still under way ends here (ABORTED), and goes to the results.
  m_checkFeed->Drain();
  m_check->Shutdown();
  // Files being written are finished, but Wait drops the done call, so no outcome box appears for
  // them.
  m_exportJob->Wait();
  m_reportJob->Wait();
}

// The question is asked only between OnInitDialog and Shutdown, while the timer runs, and only
// when there is a message box to ask with. Refusing ignores the event and leaves everything
// running; a later close after Shutdown passes without a question.
void CZemtaQCDlg::closeEvent(QCloseEvent* event) {
  // A check under way would end ABORTED: the operator says so first.
  if (m_timer.isActive() && m_check->check().inProgress() && m_services.messageBox != nullptr &&
      !m_services.messageBox->Ask(this, tr("A check is in progress. Quit anyway? It is kept as ABORTED."), true)) {
    event->ignore();
    return;
  }
  Shutdown();
  event->accept();
}

void CZemtaQCDlg::OnTimer() {
  m_check->OnTick();
  m_dayPanel->OnTick();
  // The check and the day panel tick even before a canvas exists. The report count is left in the
  // hand-off until there is a canvas to show it on; with a tick each second, the count taken
  // serves as the rate per second.
  if (m_screen->canvas() == nullptr) {
    return;
  }
  m_screen->OnReportRateTick(m_handoff->TakeReportCount());
}

void CZemtaQCDlg::UpdateCursorShape() {
  // In mouse mode the pen moves the system pointer: show the ordinary arrow.
  const bool wantCross = !m_screen->mouseMode();
  // This runs after every tablet report, so the widget's cursor is set only when the mode has
  // really changed.
  if (wantCross != m_cursorIsCross) {
    m_cursorIsCross = wantCross;
    m_canvasWidget->setCursor(wantCross ? m_crossCursor : QCursor(Qt::ArrowCursor));
  }
}

// This and the next two are the handler's calls from the device manager. They do no work of their
// own: the hand-off passes them on to the sinks set up in the constructor.
void CZemtaQCDlg::OnDeviceConnected(const DeviceInfo& info) {
  m_handoff->OnDeviceConnected(info);
}

void CZemtaQCDlg::OnDeviceDisconnected(const DeviceInfo& info) {
  m_handoff->OnDeviceDisconnected(info);
}

void CZemtaQCDlg::OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) {
  m_handoff->OnTabletData(bytes, length, reportKind);
}

// The status is captured by value because the caller's reference need not last until the GUI
// thread runs the posted call.
void CZemtaQCDlg::OnConnectionStatus(const ConnectionStatus& status) {
  // The worker stops before the window goes (Shutdown), and Qt drops a call
  // still queued for a window that is gone.
  PostToGui(this, [this, status] { m_check->OnConnectionStatus(status); });
}

void CZemtaQCDlg::setModels(std::shared_ptr<const QcModels> models, const std::string& problem) {
  m_check->setModels(std::move(models), problem);
}

void CZemtaQCDlg::ShowStoreMessage(const QString& message) {
  m_check->OnStoreMessage(message);
}

// The application calls this after the recorder has stopped, when its event loop has already
// ended. Calls still queued for the check would no longer be delivered by themselves, so they are
// run here first; only then does the check tell what is unsaved.
void CZemtaQCDlg::ResultsStopped() {
  QCoreApplication::sendPostedEvents(m_check.get());
  m_check->TellUnsaved();
}

// Must run before the menu is built, which connects to this dock. The unfold signal goes through
// SetChecklistFolded, so that the menu's tick and the trace follow an unfolding asked for in the
// dock itself.
void CZemtaQCDlg::BuildChecklistDock() {
  m_checklistPanel = new ChecklistPanel;
  // A width of its own that no item or figure changes: the canvas beside it
  // is sized once, not at every step of a check.
  m_checklistPanel->setFixedWidth(kChecklistWidth);
  m_checklistDock = new QDockWidget(QStringLiteral("Checklist"), this);
  m_checklistDock->setObjectName(QStringLiteral("checklistDock"));
  DayPanel::Services day;
  // Without a results recorder nothing is kept, so there is nothing to count.
  day.database = m_services.results != nullptr ? m_services.resultsDatabase : std::string();
  day.trace = m_services.trace;
  m_dayPanel = new DayPanel(std::move(day));
  m_checkDock = new CheckDock(m_checklistPanel, m_dayPanel);
  connect(m_checkDock, &CheckDock::unfoldAsked, this, [this] { SetChecklistFolded(false); });
  m_checklistDock->setWidget(m_checkDock);
  // It may be moved to either side or hidden, never floated over the canvas.
  m_checklistDock->setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable);
  m_checklistDock->setAllowedAreas(Qt::LeftDockWidgetArea | Qt::RightDockWidgetArea);
  m_checklistDock->setFocusPolicy(Qt::NoFocus);
  addDockWidget(Qt::RightDockWidgetArea, m_checklistDock);
}

// The tick is set before the early return: choosing a checkable item flips its tick, and this puts
// it back in line with the dock even when nothing else changes. setChecked doesn't emit triggered,
// so the command isn't run again. The trace hears only real changes.
void CZemtaQCDlg::SetChecklistFolded(bool folded) {
  m_foldAction->setChecked(folded);
  if (folded == m_checkDock->folded()) return;
  m_checkDock->setFolded(folded);
  if (m_services.trace != nullptr) {
    m_services.trace->ChecklistFolded(folded);
  }
}

void CZemtaQCDlg::AskExportFile() {
  auto* dialog =
      new QFileDialog(this, QStringLiteral("Export results"), QString(), QString::fromStdString(ExportFileFilter()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  // The suffix is wanted without its dot, so the first character is skipped: ".csv" would give
  // "csv". Qt adds it when the typed name has no suffix.
  dialog->setDefaultSuffix(QLatin1String(ExportFormats().front().extension + 1));
  connect(dialog, &QFileDialog::fileSelected, this, &CZemtaQCDlg::ExportResultsTo);
  if (m_services.trace != nullptr) {
    m_services.trace->Dialog(dialog->windowTitle(), QString());
  }
  dialog->open();  // no nested event loop: the tablet's reports keep flowing
}

// Refuses a second export while one runs, then a name whose ending matches no known format, before
// any thread is started. Start's result needs no check, since running() was asked just before on
// the same thread.
void CZemtaQCDlg::ExportResultsTo(const QString& path) {
  if (m_exportJob->running()) {
    ShowMessage(QStringLiteral("An export is still under way."));
    return;
  }
  if (ExportFormatOf(path.toStdString()) == nullptr) {
    ShowMessage(
        QStringLiteral("%1: the name must end in %2").arg(path, QString::fromStdString(ExportExtensionsText())));
    return;
  }
  // The work gets its own copies of the database path and the file name, because it runs on the
  // job's thread and must not read the window's members. The last function runs back on the GUI
  // thread, where a message box may be shown.
  m_exportJob->Start(
      [database = m_services.resultsDatabase, output = path.toStdString(), path] {
        const ExportOutcome outcome = ExportResults(database, output, ResultFilter{});
        // The count is filled in before the path. The path goes in last, so a "%1" within a file
        // name is not taken for a place to fill.
        return outcome.ok ? QStringLiteral("%1 results exported to %2").arg(outcome.results).arg(path)
                          : QStringLiteral("Export failed: %1").arg(QString::fromStdString(outcome.message));
      },
      [this](const QString& outcome) { ShowMessage(outcome); });
}

bool CZemtaQCDlg::exportRunning() const {
  return m_exportJob->running();
}

bool CZemtaQCDlg::reportRunning() const {
  return m_reportJob->running();
}

// The suggested name is the unit's serial, or the result's id when the serial is empty: serial
// "A12" suggests "A12.pdf". The dialog deletes itself on closing, and a cancelled one writes
// nothing because fileSelected isn't emitted.
void CZemtaQCDlg::AskTestReportFile() {
  const std::optional<CheckResult>& last = m_check->lastEnded();
  if (!last) {
    ShowMessage(QStringLiteral("No check has ended yet: there is nothing to report."));
    return;
  }
  auto* dialog = new QFileDialog(
      this, QStringLiteral("Test report of the last check"),
      QString::fromStdString(last->serial.empty() ? last->resultId : last->serial) + QStringLiteral(".pdf"),
      QStringLiteral("PDF (*.pdf)"));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QStringLiteral("pdf"));
  connect(dialog, &QFileDialog::fileSelected, this, &CZemtaQCDlg::WriteTestReportTo);
  if (m_services.trace != nullptr) {
    m_services.trace->Dialog(dialog->windowTitle(), QString());
  }
  dialog->open();  // no nested event loop: the tablet's reports keep flowing
}

void CZemtaQCDlg::WriteTestReportTo(const QString& path) {
  const std::optional<CheckResult>& last = m_check->lastEnded();
  if (!last) {
    ShowMessage(QStringLiteral("No check has ended yet: there is nothing to report."));
    return;
  }
  if (m_reportJob->running()) {
    ShowMessage(QStringLiteral("A test report is still being written."));
    return;
  }
  // The result is copied: the job paints and writes from its own copy.
  auto written = std::make_shared<bool>(false);
  // Work can return only a string, so success travels beside it in the shared flag. The job's
  // thread sets the flag, and the done function reads it after that thread has finished, so the
  // two never touch it at once. The result's id is copied too, since the check may have replaced
  // its last result by then.
  m_reportJob->Start(
      [result = *last, path, written] {
        QString why;
        *written = SaveReport(UnitReportPdf(result), path, &why);
        // Both places are filled in one call, so a percent sign in the id is not read as another
        // place.
        return *written ? QStringLiteral("Test report of %1 written to %2")
                              .arg(QString::fromStdString(result.resultId), path)
                        : QStringLiteral("Test report not written: %1").arg(why);
      },
      [this, path, written, id = last->resultId](const QString& outcome) {
        if (m_services.trace != nullptr) {
          m_services.trace->TestReport(id, path.toStdString(), *written);
        }
        ShowMessage(outcome);
      });
}

void CZemtaQCDlg::ShowKeysHelp() {
  ShowMessage(QString::fromStdString(WindowCommandsHelp()));
}

// Fills the table that OnCommand searches. It runs before the screen and the check station exist,
// which works because the handlers only hold the window and look at those members when a command
// is run. A new command needs an entry here as well as one in WindowCommands.
void CZemtaQCDlg::BindCommands() {
  namespace C = CommandId;
  // Each of these makes a handler: brush(BrushType::FixedLine) returns a function that sets that
  // type when called. They change the style alone and ask for no repaint, unlike clearInk, which
  // has to take ink off the display.
  const auto brush = [this](BrushType type) { return [this, type] { m_screen->style().brushType = type; }; };
  const auto color = [this](unsigned rgb) { return [this, rgb] { m_screen->style().penColor = rgb; }; };
  const auto clearInk = [this] {
    m_screen->ClearInk();
    m_canvasWidget->update();
  };
  m_handlers = {
      {C::kFullScreen, [this] { EnterFullScreen(); }},
      {C::kFullScreenButton, [this] { EnterFullScreen(); }},
      {C::kToggleFullScreen, [this] { fullScreen() ? LeaveFullScreen() : EnterFullScreen(); }},
      {C::kExit, [this] { close(); }},
      {C::kHelp, [this] { ShowAboutBox(); }},
      {C::kConfigHelp, [this] { ShowConfigHelp(); }},
      {C::kKeysHelp, [this] { ShowKeysHelp(); }},
      {C::kBrushDots, brush(BrushType::PressureDots)},
      {C::kBrushFixed, brush(BrushType::FixedLine)},
      {C::kBrushPressure, brush(BrushType::PressureLine)},
      {C::kNextBrush, [this] { NextBrushType(m_screen->style()); }},
      {C::kColorRed, color(QcColors::kRed)},
      {C::kColorGreen, color(QcColors::kGreen)},
      {C::kColorBlue, color(QcColors::kBlue)},
      {C::kNextColor, [this] { NextPenColor(m_screen->style()); }},
      {C::kClear, clearInk},
      {C::kCloseBle, clearInk},  // wipes the ink like the clear command; Bluetooth is not touched
      {C::kToggleTouch,
       [this] {
         m_screen->setShowTouch(!m_screen->showTouch());
         m_canvasWidget->update();
       }},
      {C::kHotKeyTouch, [] {}},  // no action
      {C::kRawData, [this] { m_screen->setShowRawData(!m_screen->showRawData()); }},
      {C::kCustomCommand, [this] { RunCustomCommandDialog(); }},
      {C::kWriteCalibration, [this] { WriteCalibration(); }},
      {C::kClearCalibration, [this] { ClearCalibration(); }},
      {C::kRecordConnections, [this] { SwitchRecording(); }},
      {C::kEndCheck, [this] { m_check->EndCheck(); }},
      {C::kCheckAgain, [this] { m_check->CheckAgain(); }},
      {C::kShowChecklist, [this] { m_checklistDock->setVisible(m_checklistDock->isHidden()); }},
      {C::kFoldChecklist, [this] { SetChecklistFolded(!m_checkDock->folded()); }},
      {C::kExportResults, [this] { AskExportFile(); }},
      {C::kTestReport, [this] { AskTestReportFile(); }},
  };
}

// Builds the menus and toolbars from the WindowCommands table in one pass. A command may sit in a
// menu, on a bar, in both or in neither; the last kind has a hotkey alone and gets no action. The
// checklist dock must already exist.
void CZemtaQCDlg::BuildMenuAndToolBar() {
  const auto makeToolBar = [this](const QString& title, const QString& name) {
    QToolBar* bar = addToolBar(title);
    bar->setObjectName(name);
    bar->setIconSize(QSize(16, 16));
    bar->setFloatable(false);
    return bar;
  };
  m_toolBar = makeToolBar(QStringLiteral("Tools"), QStringLiteral("tools"));
  m_checkToolBar = makeToolBar(QStringLiteral("Check"), QStringLiteral("check"));
  std::map<CommandMenu, QMenu*> menus;
  for (const WindowCommand& command : WindowCommands()) {
    QAction* action = nullptr;
    if (command.menu != CommandMenu::None) {
      // Looking up a new menu inserts a null pointer, and the reference lets the next line fill it
      // in place. Menus therefore appear in the order in which the table first names them.
      QMenu*& menu = menus[command.menu];
      if (menu == nullptr) menu = menuBar()->addMenu(QString::fromUtf8(CommandMenuTitle(command.menu)));
      if (command.menuSeparatorBefore) menu->addSeparator();
      action = menu->addAction(QString::fromUtf8(command.caption));
    }
    if (command.bar != CommandBar::None) {
      QToolBar* bar = command.bar == CommandBar::Tools ? m_toolBar : m_checkToolBar;
      if (command.barSeparatorBefore) bar->addSeparator();
      const QString tip = QString::fromUtf8(command.tip);
      // A command without a menu entry gets its action from the bar, with the tip as its text. One
      // with a menu entry shares that action, so enabling or ticking it shows in both places.
      if (action == nullptr) {
        action = bar->addAction(ToolbarIcon(command.id), tip);
      } else {
        // In a menu too: one action, its caption in the menu, its tip here.
        action->setIcon(ToolbarIcon(command.id));
        bar->addAction(action);
      }
      action->setToolTip(tip);
      // The buttons never take the keyboard focus away from the hotkeys.
      bar->widgetForAction(action)->setFocusPolicy(Qt::NoFocus);
    }
    if (action == nullptr) continue;  // a key alone
    action->setData(command.id);
    action->setCheckable(command.checkable);
    // Connected to triggered, not toggled, so that code which only corrects a tick with setChecked
    // doesn't run the command.
    connect(action, &QAction::triggered, this, [this, id = command.id] { OnCommand(id); });
    m_actions[command.id] = action;
  }
  // at() throws when the id is missing, so these four commands must keep a place in a menu or on a
  // bar. The same holds below for the test report, the checklist item and the Function and Check
  // menus.
  m_rawDataAction = m_actions.at(CommandId::kRawData);
  m_recordAction = m_actions.at(CommandId::kRecordConnections);
  m_checkAgainAction = m_actions.at(CommandId::kCheckAgain);
  m_foldAction = m_actions.at(CommandId::kFoldChecklist);
  m_recordAction->setEnabled(m_services.recording != nullptr);
  m_recordAction->setChecked(m_services.recording != nullptr && m_services.recording->recordingOn());
  // The raw-data item names what choosing it does.
  connect(menus.at(CommandMenu::Function), &QMenu::aboutToShow, this, [this] {
    m_rawDataAction->setText(m_screen->showRawData() ? QStringLiteral("不显示原始数据")
                                                     : QStringLiteral("显示原始数据"));
  });
  // The test report waits for a check to end.
  connect(menus.at(CommandMenu::Check), &QMenu::aboutToShow, this,
          [this] { m_actions.at(CommandId::kTestReport)->setEnabled(m_check->lastEnded().has_value()); });
  QAction* showChecklist = m_actions.at(CommandId::kShowChecklist);
  // Ticked by hand as the dock starts out shown. Later ticks follow isHidden, not the signal's own
  // value, which is also false when the dock is merely out of sight with its window; that must not
  // untick the item.
  showChecklist->setChecked(true);
  // Closing the dock by its own button unticks the item.
  // (The dock also tells this while the window is torn down: no `this` here.)
  connect(m_checklistDock, &QDockWidget::visibilityChanged, showChecklist,
          [dock = m_checklistDock, showChecklist](bool) { showChecklist->setChecked(!dock->isHidden()); });
}

// Gives null for an id without an action, which includes commands that have only a hotkey.
QAction* CZemtaQCDlg::commandAction(int id) const {
  const auto found = m_actions.find(id);
  return found == m_actions.end() ? nullptr : found->second;
}

// An id without a handler is ignored. Scenario steps bring their numbers here directly, so an
// unknown one does nothing.
void CZemtaQCDlg::OnCommand(int id) {
  const auto handler = m_handlers.find(id);
  if (handler != m_handlers.end()) {
    handler->second();
  }
}

// The new state is worked out from the recorder, not from the item's tick, because the command may
// also come from a scenario step that never clicked the item. The tick is then set to match.
// Without a recorder nothing happens, and the item is disabled.
void CZemtaQCDlg::SwitchRecording() {
  if (m_services.recording == nullptr) {
    return;
  }
  const bool on = !m_services.recording->recordingOn();
  m_services.recording->SetRecordingOn(on);
  m_recordAction->setChecked(on);
  CLogFile::Write(on ? u"Recording: on" : u"Recording: off");
  if (m_services.trace != nullptr) {
    m_services.trace->Recording(on);
  }
}

// Each key is used twice: it runs its command, if it has one, and is then fed to m_keys whether or
// not a command was found. A key that is a hotkey thus still counts there.
void CZemtaQCDlg::OnHotkey(int virtualKey) {
  if (const WindowCommand* command = FindHotkeyCommand(virtualKey)) {
    OnCommand(command->id);
  }
  if (m_keys.Feed(virtualKey)) {
    // Shown with the next copy of the canvas to the window.
    m_screen->setShowVendorInfo(true);
    m_screen->RedrawInfoPanel();
  }
}

// close() passes through closeEvent, so these keys also meet the question about a check in
// progress. In full screen Esc ends the program too; it doesn't lead back to the ordinary window.
void CZemtaQCDlg::keyPressEvent(QKeyEvent* event) {
  // Enter and Esc end the program, as they end a dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

// The screen is told of the new mode before the window changes size, so the resize that follows
// already finds it set. LeaveFullScreen keeps the same order.
void CZemtaQCDlg::EnterFullScreen() {
  if (QWidget::screen() == nullptr) {
    return;
  }
  m_toolBar->hide();
  m_checkToolBar->hide();
  menuBar()->hide();
  m_screen->setFullScreen(true);
  showFullScreen();
}

void CZemtaQCDlg::LeaveFullScreen() {
  m_toolBar->show();
  m_checkToolBar->show();
  menuBar()->show();
  m_screen->setFullScreen(false);
  // Back to the ordinary maximised window, with its frame, not on top of
  // every other window.
  showMaximized();
}

void CZemtaQCDlg::ShowRecordingMessage(const QString& text) {
  ShowMessage(text);
}

// Without a message box service the text is dropped silently, so callers need no check of their
// own.
void CZemtaQCDlg::ShowMessage(const QString& text) {
  if (m_services.messageBox != nullptr) {
    m_services.messageBox->Show(this, text);
  }
}

// The trace entry is written before the box opens, because exec() returns only once somebody has
// closed it. An unattended run uses show() instead, which returns at once and doesn't hold up the
// caller.
void CZemtaQCDlg::ShowAboutBox() {
  auto* about = new CAboutDlg(this);
  about->setAttribute(Qt::WA_DeleteOnClose);
  if (m_services.trace != nullptr) {
    m_services.trace->Dialog(about->windowTitle(), about->text());
  }
  if (m_services.unattended) {
    about->show();
  } else {
    about->exec();
  }
}

void CZemtaQCDlg::ShowConfigHelp() {
  ShowMessage(QString::fromStdU16String(ConfigHelpText()));
}

// The command runs on the job's thread and must not touch the window; the answer runs on the GUI
// thread. While an earlier command is under way this returns false, and neither function is
// called. With no device manager the command is skipped, and the answer still gets a text.
bool CZemtaQCDlg::RunDeviceCommand(std::function<QString(DeviceManager*)> command, Answer answer) {
  // The device manager outlives the window, and the job is waited for
  // before the manager stops.
  return m_commandJob->Start(
      [devices = m_devices, command = std::move(command)] {
        return devices != nullptr ? command(devices) : QStringLiteral("INVALID_HANDLE_VALUE");
      },
      std::move(answer));
}

bool CZemtaQCDlg::commandRunning() const {
  return m_commandJob->running();
}

// The tablet's ranges, the last pen position and the offsets are copied here on the GUI thread.
// Another tablet may connect while the job runs, and the job goes on with the values of the moment
// the command was given.
void CZemtaQCDlg::WriteCalibration() {
  const DeviceInfo& tablet = m_screen->tabletInfo();
  const bool started = RunDeviceCommand(
      [maxX = tablet.maxX, maxY = tablet.maxY, pen = m_screen->lastPenPos(), x = m_offsetX,
       y = m_offsetY](DeviceManager* devices) {
        // Adapts the device manager to the plain function that ScreenCalibration expects: one axis
        // and one value in, the answer's text out.
        const auto set = [devices](int axis, int32_t value) {
          return QString::fromStdU16String(devices->SetCalibrationOffset(axis, value));
        };
        return ScreenCalibration::WriteCalibration(set, maxX, maxY, pen, x, y);
      },
      [this](const QString& text) { ShowMessage(text); });
  if (!started) ShowMessage(QStringLiteral("A vendor command is still under way: try again."));
}

// Needs no copied values, unlike writing, because nothing from the screen goes into it. It shares
// the job with the other vendor commands, so it is refused while one of them runs.
void CZemtaQCDlg::ClearCalibration() {
  const bool started = RunDeviceCommand(
      [](DeviceManager* devices) {
        return ScreenCalibration::ClearCalibration([devices](int axis, int32_t value) {
          return QString::fromStdU16String(devices->SetCalibrationOffset(axis, value));
        });
      },
      [this](const QString& text) { ShowMessage(text); });
  if (!started) ShowMessage(QStringLiteral("A vendor command is still under way: try again."));
}

void CZemtaQCDlg::RunCustomCommandDialog() {
  // cmd.cfg is read each time the dialog opens.
  const auto cmdCfg = FindSettingsFile("cmd.cfg");
  auto* dialog = new CDlgUserCmd(*this, cmdCfg ? cmdCfg->path : std::string(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (!dialog->problems().empty()) {
    std::string problems;
    // Joins the problems into one line, with a separator only between them: "a" and "b" become "a;
    // b".
    for (const std::string& problem : dialog->problems()) problems += (problems.empty() ? "" : "; ") + problem;
    Warn("cmd.cfg " + cmdCfg->path + ": " + problems, m_services.trace);
  }
  if (m_services.trace != nullptr) {
    m_services.trace->Dialog(dialog->windowTitle(), QString());
  }
  // As with the About box, an unattended run must not wait in exec() for a person to close the
  // dialog.
  if (m_services.unattended) {
    dialog->show();
  } else {
    dialog->exec();
  }
}

// Only the low 16 bits of command are passed on: 65537 would arrive as 1, so callers keep it
// within 0 to 65535. The value goes through whole. False means another command is running and the
// answer will not come.
bool CZemtaQCDlg::SendFeatureCommand(int32_t command, int32_t value, Answer answer) {
  return RunDeviceCommand(
      [command, value](DeviceManager* devices) {
        return QString::fromStdU16String(devices->SendFeatureCommand(static_cast<uint16_t>(command), value));
      },
      std::move(answer));
}

// The index is narrowed to 16 bits in the same way, and a false return has the same meaning as for
// SendFeatureCommand.
bool CZemtaQCDlg::DumpStringIndex(int32_t index, Answer answer) {
  return RunDeviceCommand(
      [index](DeviceManager* devices) {
        return QString::fromStdU16String(devices->DumpStringIndex(static_cast<uint16_t>(index)));
      },
      std::move(answer));
}
