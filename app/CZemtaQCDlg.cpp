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

#include "app/CAboutDlg.h"
#include "app/CanvasWidget.h"
#include "app/CheckDock.h"
#include "app/CheckFeed.h"
#include "app/CheckStation.h"
#include "app/ChecklistPanel.h"
#include "app/CommandIds.h"
#include "app/CrossCursor.h"
#include "app/DayPanel.h"
#include "app/IMessageBox.h"
#include "app/ReportHandoff.h"
#include "app/ScreenCalibration.h"
#include "app/SettingsFiles.h"
#include "app/ToolbarIcons.h"
#include "app/Trace.h"
#include "app/TracingCanvas.h"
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

CZemtaQCDlg::CZemtaQCDlg(Services services, DeviceManager* devices)
    : m_services(std::move(services)), m_devices(devices), m_crossCursor(CrossCursor()) {
  setWindowTitle(QStringLiteral("Ostrelix"));
  setWindowIcon(QIcon(QStringLiteral(":/res/ostrelix.svg")));
  m_fonts = CanvasFonts::Create();

  m_canvasWidget = new CanvasWidget(this);
  setCentralWidget(m_canvasWidget);
  BuildChecklistDock();
  BuildMenuAndToolBar();
  // Sees every key press of the window first, whichever widget has the focus.
  qApp->installEventFilter(this);
  // X11 and Wayland give X keycodes as native scan codes; the offscreen
  // platform has no keyboard of its own, and its key events (made by tests)
  // carry X keycodes too.
  const QString platform = QGuiApplication::platformName();
  m_scanCodesAreXKeycodes = platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland")) ||
                            platform == QLatin1String("offscreen");

  Trace* trace = m_services.trace;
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
  if (m_devices) {
    m_handoff->setBatteryReader([devices = m_devices] {
      int32_t level = 0;
      devices->GetBatteryLevel(&level);
      return static_cast<int>(level);
    });
  }
  m_timer.setInterval(1000);
  connect(&m_timer, &QTimer::timeout, this, &CZemtaQCDlg::OnTimer);
  UpdateCursorShape();
}

CZemtaQCDlg::~CZemtaQCDlg() {
  qApp->removeEventFilter(this);
  // The device source goes first: nothing may call in once the rest is gone.
  Shutdown();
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
    std::set<uint16_t> accepted = vendorIds;
    accepted.insert(kTabletVendorId);
    m_devices->SetVendorIds(accepted);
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
  for (const char* name : kDriverProcesses) {
    running = IsProcessRunning(*m_services.processes, name) || running;
  }
  if (running) {
    m_services.messageBox->Show(this, PickLanguageText("Please exit driver", "请先退出驱动程序，再重新打开此程序"));
  }
}

void CZemtaQCDlg::Shutdown() {
  m_timer.stop();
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
  if (m_exportThread != nullptr) {
    m_exportThread->wait();  // an export takes well under a second per 100,000 results
    delete m_exportThread;
    m_exportThread = nullptr;
  }
}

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
  if (m_screen->canvas() == nullptr) {
    return;
  }
  m_screen->OnReportRateTick(m_handoff->TakeReportCount());
}

void CZemtaQCDlg::UpdateCursorShape() {
  // In mouse mode the pen moves the system pointer: show the ordinary arrow.
  const bool wantCross = !m_screen->mouseMode();
  if (wantCross != m_cursorIsCross) {
    m_cursorIsCross = wantCross;
    m_canvasWidget->setCursor(wantCross ? m_crossCursor : QCursor(Qt::ArrowCursor));
  }
}

void CZemtaQCDlg::OnDeviceConnected(const DeviceInfo& info) {
  m_handoff->OnDeviceConnected(info);
}

void CZemtaQCDlg::OnDeviceDisconnected(const DeviceInfo& info) {
  m_handoff->OnDeviceDisconnected(info);
}

void CZemtaQCDlg::OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) {
  m_handoff->OnTabletData(bytes, length, reportKind);
}

void CZemtaQCDlg::OnConnectionStatus(const ConnectionStatus& status) {
  // The worker stops before the window goes (Shutdown), and Qt drops a call
  // still queued for a window that is gone.
  QMetaObject::invokeMethod(
      this, [this, status] { m_check->OnConnectionStatus(status); }, Qt::QueuedConnection);
}

void CZemtaQCDlg::setModels(std::shared_ptr<const QcModels> models, const std::string& problem) {
  m_check->setModels(std::move(models), problem);
}

void CZemtaQCDlg::ShowStoreMessage(const QString& message) {
  m_check->OnStoreMessage(message);
}

void CZemtaQCDlg::ResultsStopped() {
  QCoreApplication::sendPostedEvents(m_check.get());
  m_check->TellUnsaved();
}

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

void CZemtaQCDlg::SetChecklistFolded(bool folded) {
  m_foldAction->setChecked(folded);
  if (folded == m_checkDock->folded()) return;
  m_checkDock->setFolded(folded);
  if (m_services.trace != nullptr) {
    Json::Value event;
    event["kind"] = "checklistFolded";
    event["folded"] = folded;
    m_services.trace->Write(event);
  }
}

void CZemtaQCDlg::AskExportFile() {
  auto* dialog =
      new QFileDialog(this, QStringLiteral("Export results"), QString(), QString::fromStdString(ExportFileFilter()));
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  dialog->setAcceptMode(QFileDialog::AcceptSave);
  dialog->setDefaultSuffix(QLatin1String(ExportFormats().front().extension + 1));
  connect(dialog, &QFileDialog::fileSelected, this, &CZemtaQCDlg::ExportResultsTo);
  if (m_services.trace != nullptr) {
    m_services.trace->Dialog(dialog->windowTitle(), QString());
  }
  dialog->open();  // no nested event loop: the tablet's reports keep flowing
}

void CZemtaQCDlg::ExportResultsTo(const QString& path) {
  if (m_exportThread != nullptr) {
    ShowMessage(QStringLiteral("An export is still under way."));
    return;
  }
  if (ExportFormatOf(path.toStdString()) == nullptr) {
    ShowMessage(
        QStringLiteral("%1: the name must end in %2").arg(path, QString::fromStdString(ExportExtensionsText())));
    return;
  }
  auto outcome = std::make_shared<ExportOutcome>();
  m_exportThread = QThread::create([outcome, database = m_services.resultsDatabase, output = path.toStdString()] {
    *outcome = ExportResults(database, output, ResultFilter{});
  });
  connect(m_exportThread, &QThread::finished, this, [this, outcome, path] {
    if (m_exportThread == nullptr) {
      return;  // joined at shut-down already
    }
    m_exportThread->deleteLater();
    m_exportThread = nullptr;
    ShowMessage(outcome->ok ? QStringLiteral("%1 results exported to %2").arg(outcome->results).arg(path)
                            : QStringLiteral("Export failed: %1").arg(QString::fromStdString(outcome->message)));
  });
  m_exportThread->start();
}

void CZemtaQCDlg::BuildMenuAndToolBar() {
  const auto add = [this](QMenu* menu, int id, const QString& caption) {
    QAction* action = menu->addAction(caption);
    connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    return action;
  };
  QMenu* view = menuBar()->addMenu(QStringLiteral("View مشاهده"));
  add(view, CommandId::kFullScreen, QStringLiteral("Fullscreen تمام صفحه"));
  view->addSeparator();
  add(view, CommandId::kExit, QStringLiteral("Exit خروج "));
  QMenu* function = menuBar()->addMenu(QStringLiteral("Function عملکرد "));
  add(function, CommandId::kHotKeyTouch, QStringLiteral("HotKeyTouch快捷键触摸"));
  add(function, CommandId::kCloseBle, QStringLiteral("关闭BLE"));
  m_rawDataAction = add(function, CommandId::kRawData, QStringLiteral("显示原始数据"));
  add(function, CommandId::kCustomCommand, QStringLiteral("发送自定义命令"));
  function->addSeparator();
  m_recordAction = add(function, CommandId::kRecordConnections, QStringLiteral("Record connections"));
  m_recordAction->setCheckable(true);
  m_recordAction->setEnabled(m_services.recording != nullptr);
  m_recordAction->setChecked(m_services.recording != nullptr && m_services.recording->recordingOn());

  // The raw-data item names what choosing it does.
  connect(function, &QMenu::aboutToShow, this, [this] {
    m_rawDataAction->setText(m_screen->showRawData() ? QStringLiteral("不显示原始数据")
                                                     : QStringLiteral("显示原始数据"));
  });
  QMenu* checkMenu = menuBar()->addMenu(QStringLiteral("Check"));
  add(checkMenu, CommandId::kEndCheck, QStringLiteral("End check"));
  m_checkAgainAction = add(checkMenu, CommandId::kCheckAgain, QStringLiteral("Check again"));
  QAction* showChecklist = add(checkMenu, CommandId::kShowChecklist, QStringLiteral("Checklist"));
  m_foldAction = add(checkMenu, CommandId::kFoldChecklist, QStringLiteral("Fold checklist"));
  m_foldAction->setCheckable(true);
  showChecklist->setCheckable(true);
  showChecklist->setChecked(true);
  // Closing the dock by its own button unticks the item.
  // (The dock also tells this while the window is torn down: no `this` here.)
  connect(m_checklistDock, &QDockWidget::visibilityChanged, showChecklist,
          [dock = m_checklistDock, showChecklist](bool) { showChecklist->setChecked(!dock->isHidden()); });
  checkMenu->addSeparator();
  add(checkMenu, CommandId::kExportResults, QStringLiteral("Export results..."));
  QMenu* help = menuBar()->addMenu(QStringLiteral("Help帮助"));
  add(help, CommandId::kHelp, QStringLiteral("Help کمک"));
  add(help, CommandId::kConfigHelp, QStringLiteral("更新说明"));

  m_toolBar = addToolBar(QStringLiteral("Tools"));
  m_toolBar->setObjectName(QStringLiteral("tools"));
  m_toolBar->setIconSize(QSize(16, 16));
  m_toolBar->setFloatable(false);
  struct Button {
    int id;
    const char* tip;
  };
  const Button buttons[] = {{CommandId::kFullScreenButton, "Full screen (F; F again to leave)"},
                            {0, nullptr},
                            {CommandId::kBrushDots, "Brush: dots, size follows pressure"},
                            {CommandId::kBrushFixed, "Brush: line of fixed width"},
                            {CommandId::kBrushPressure, "Brush: line, width follows pressure"},
                            {0, nullptr},
                            {CommandId::kColorRed, "Red pen"},
                            {CommandId::kColorGreen, "Green pen"},
                            {CommandId::kColorBlue, "Blue pen"},
                            {0, nullptr},
                            {CommandId::kClear, "Clear the ink (E)"},
                            {0, nullptr},
                            {CommandId::kToggleTouch, "Show touch points: on/off"}};
  for (const Button& b : buttons) {
    if (b.id == 0) {
      m_toolBar->addSeparator();
      continue;
    }
    QAction* action = m_toolBar->addAction(ToolbarIcon(b.id), QString::fromUtf8(b.tip));
    action->setToolTip(QString::fromUtf8(b.tip));
    action->setData(b.id);
    connect(action, &QAction::triggered, this, [this, id = b.id] { OnCommand(id); });
    // The buttons never take the keyboard focus away from the hotkeys.
    m_toolBar->widgetForAction(action)->setFocusPolicy(Qt::NoFocus);
  }

  // The checklist's toolbar, beside the other: End check.
  m_checkToolBar = addToolBar(QStringLiteral("Check"));
  m_checkToolBar->setObjectName(QStringLiteral("check"));
  m_checkToolBar->setIconSize(QSize(16, 16));
  m_checkToolBar->setFloatable(false);
  const QString endTip = QStringLiteral("End the check of this unit: pending items fail");
  QAction* endCheck = m_checkToolBar->addAction(ToolbarIcon(CommandId::kEndCheck), endTip);
  endCheck->setToolTip(endTip);
  endCheck->setData(CommandId::kEndCheck);
  connect(endCheck, &QAction::triggered, this, [this] { OnCommand(CommandId::kEndCheck); });
  m_checkToolBar->widgetForAction(endCheck)->setFocusPolicy(Qt::NoFocus);
  // Check again and the dock's fold share the menu's actions (one enabled
  // state, one tick).
  m_checkAgainAction->setIcon(ToolbarIcon(CommandId::kCheckAgain));
  m_checkAgainAction->setToolTip(QStringLiteral("Check this unit again without unplugging it"));
  m_checkAgainAction->setData(CommandId::kCheckAgain);
  m_checkToolBar->addAction(m_checkAgainAction);
  m_checkToolBar->widgetForAction(m_checkAgainAction)->setFocusPolicy(Qt::NoFocus);
  m_foldAction->setIcon(ToolbarIcon(CommandId::kFoldChecklist));
  m_foldAction->setToolTip(
      QStringLiteral("Fold the checklist into a strip (the canvas keeps its width), or unfold it"));
  m_foldAction->setData(CommandId::kFoldChecklist);
  m_checkToolBar->addAction(m_foldAction);
  m_checkToolBar->widgetForAction(m_foldAction)->setFocusPolicy(Qt::NoFocus);
}

void CZemtaQCDlg::OnCommand(int id) {
  switch (id) {
    case CommandId::kFullScreenButton:
    case CommandId::kFullScreen:
      EnterFullScreen();
      break;
    case CommandId::kExit:
      close();
      break;
    case CommandId::kHelp:
      ShowAboutBox();
      break;
    case CommandId::kBrushDots:
      m_screen->style().brushType = BrushType::PressureDots;
      break;
    case CommandId::kBrushFixed:
      m_screen->style().brushType = BrushType::FixedLine;
      break;
    case CommandId::kBrushPressure:
      m_screen->style().brushType = BrushType::PressureLine;
      break;
    case CommandId::kColorRed:
      m_screen->style().penColor = QcColors::kRed;
      break;
    case CommandId::kColorGreen:
      m_screen->style().penColor = QcColors::kGreen;
      break;
    case CommandId::kColorBlue:
      m_screen->style().penColor = QcColors::kBlue;
      break;
    case CommandId::kClear:
    case CommandId::kCloseBle:  // wipes the ink like the clear command; Bluetooth is not touched
      m_screen->ClearInk();
      m_canvasWidget->update();
      break;
    case CommandId::kToggleTouch:
      m_screen->setShowTouch(!m_screen->showTouch());
      m_canvasWidget->update();
      break;
    case CommandId::kHotKeyTouch:
      break;  // no action
    case CommandId::kRawData:
      m_screen->setShowRawData(!m_screen->showRawData());
      break;
    case CommandId::kCustomCommand:
      RunCustomCommandDialog();
      break;
    case CommandId::kConfigHelp:
      ShowConfigHelp();
      break;
    case CommandId::kEndCheck:
      m_check->EndCheck();
      break;
    case CommandId::kCheckAgain:
      m_check->CheckAgain();
      break;
    case CommandId::kShowChecklist:
      m_checklistDock->setVisible(m_checklistDock->isHidden());
      break;
    case CommandId::kFoldChecklist:
      SetChecklistFolded(!m_checkDock->folded());
      break;
    case CommandId::kExportResults:
      AskExportFile();
      break;
    case CommandId::kRecordConnections:
      if (m_services.recording != nullptr) {
        const bool on = !m_services.recording->recordingOn();
        m_services.recording->SetRecordingOn(on);
        m_recordAction->setChecked(on);
        CLogFile::Write(on ? u"Recording: on" : u"Recording: off");
        if (m_services.trace != nullptr) {
          Json::Value event;
          event["kind"] = "recording";
          event["on"] = on;
          m_services.trace->Write(event);
        }
      }
      break;
    default:
      break;
  }
}

bool CZemtaQCDlg::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyRelease) {
    m_lastKeyEvent = nullptr;
  } else if (event->type() == QEvent::KeyPress && watched->isWidgetType() &&
             static_cast<QWidget*>(watched)->window() == this && QApplication::activeModalWidget() == nullptr) {
    // A key press travels from the focus widget up to the window; act once.
    const bool travelling = event == m_lastKeyEvent && watched != m_lastKeyReceiver;
    if (!travelling) {
      m_lastKeyEvent = event;
      m_lastKeyReceiver = watched;
      const auto* key = static_cast<QKeyEvent*>(event);
      OnHotkey(VirtualKeyOfPress(key->key(), key->nativeScanCode(), m_scanCodesAreXKeycodes));
    }
  }
  return false;  // every key goes on to where it was going
}

void CZemtaQCDlg::OnHotkey(int virtualKey) {
  switch (virtualKey) {
    case 'F':
      fullScreen() ? LeaveFullScreen() : EnterFullScreen();
      break;
    case 'E':
      m_screen->ClearInk();
      break;
    case 'B':
      NextBrushType(m_screen->style());
      break;
    case 'C':
      NextPenColor(m_screen->style());
      break;
    case 'W':
      WriteCalibration();
      break;
    case 'Q':
      ClearCalibration();
      break;
    default:
      break;
  }
  if (m_keys.Feed(virtualKey)) {
    // Shown with the next copy of the canvas to the window.
    m_screen->setShowVendorInfo(true);
    m_screen->RedrawInfoPanel();
  }
}

void CZemtaQCDlg::keyPressEvent(QKeyEvent* event) {
  // Enter and Esc end the program, as they end a dialog.
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter || event->key() == Qt::Key_Escape) {
    close();
    return;
  }
  QMainWindow::keyPressEvent(event);
}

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

void CZemtaQCDlg::ShowMessage(const QString& text) {
  if (m_services.messageBox != nullptr) {
    m_services.messageBox->Show(this, text);
  }
}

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

QString CZemtaQCDlg::SetCalibrationOffset(int axis, int32_t value) {
  return m_devices ? QString::fromStdU16String(m_devices->SetCalibrationOffset(axis, value))
                   : QStringLiteral("INVALID_HANDLE_VALUE");
}

void CZemtaQCDlg::WriteCalibration() {
  const DeviceInfo& tablet = m_screen->tabletInfo();
  const auto set = [this](int axis, int32_t value) { return SetCalibrationOffset(axis, value); };
  ShowMessage(
      ScreenCalibration::WriteCalibration(set, tablet.maxX, tablet.maxY, m_screen->lastPenPos(), m_offsetX, m_offsetY));
}

void CZemtaQCDlg::ClearCalibration() {
  ShowMessage(ScreenCalibration::ClearCalibration(
      [this](int axis, int32_t value) { return SetCalibrationOffset(axis, value); }));
}

void CZemtaQCDlg::RunCustomCommandDialog() {
  // cmd.cfg is read each time the dialog opens.
  const auto cmdCfg = FindSettingsFile("cmd.cfg");
  auto* dialog = new CDlgUserCmd(*this, cmdCfg ? cmdCfg->path : std::string(), this);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  if (!dialog->problems().empty()) {
    std::string problems;
    for (const std::string& problem : dialog->problems()) problems += (problems.empty() ? "" : "; ") + problem;
    Warn("cmd.cfg " + cmdCfg->path + ": " + problems, m_services.trace);
  }
  if (m_services.trace != nullptr) {
    m_services.trace->Dialog(dialog->windowTitle(), QString());
  }
  if (m_services.unattended) {
    dialog->show();
  } else {
    dialog->exec();
  }
}

QString CZemtaQCDlg::SendFeatureCommand(int32_t command, int32_t value) {
  if (!m_devices) {
    return QStringLiteral("INVALID_HANDLE_VALUE");
  }
  return QString::fromStdU16String(m_devices->SendFeatureCommand(static_cast<uint16_t>(command), value));
}

QString CZemtaQCDlg::DumpStringIndex(int32_t index) {
  if (!m_devices) {
    return QStringLiteral("INVALID_HANDLE_VALUE");
  }
  return QString::fromStdU16String(m_devices->DumpStringIndex(static_cast<uint16_t>(index)));
}
