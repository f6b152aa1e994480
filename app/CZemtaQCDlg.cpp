#include "app/CZemtaQCDlg.h"

#include <QCloseEvent>
#include <QIcon>
#include <QScreen>

#include "app/CanvasWidget.h"
#include "app/CrossCursor.h"
#include "app/IMessageBox.h"
#include "app/IProcessTable.h"
#include "app/ReportHandoff.h"
#include "app/Trace.h"
#include "app/TracingCanvas.h"
#include "device/DeviceManager.h"
#include "qc/Canvas.h"
#include "qc/TextItem.h"

namespace {

Json::Value ConnectedEvent(const DeviceInfo& info, int battery) {
  Json::Value event;
  event["kind"] = "connected";
  event["rdCode"] = QString::fromStdU16String(info.rdCode).toStdString();
  event["vendorId"] = info.vendorId;
  event["productId"] = info.productId;
  event["reportKind"] = info.reportKind;
  event["battery"] = battery;
  return event;
}

}  // namespace

CZemtaQCDlg::CZemtaQCDlg(Services services, std::unique_ptr<DeviceManager> devices)
    : m_services(services), m_devices(std::move(devices)), m_crossCursor(CrossCursor()) {
  setWindowTitle(QStringLiteral("Ostrelix"));
  setWindowIcon(QIcon(QStringLiteral(":/res/ostrelix.svg")));
  m_fonts = CanvasFonts::Create();

  m_canvasWidget = new CanvasWidget(this);
  setCentralWidget(m_canvasWidget);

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

  ReportHandoff::Sinks sinks;
  sinks.tabletReport = [this](const TabletReport& report) {
    m_screen->DispatchTabletReport(report);
    UpdateCursorShape();
  };
  sinks.vendorKeyReport = [this](const TabletReport& report) { m_screen->DispatchVendorKeyReport(report); };
  sinks.connected = [this](const DeviceInfo& info, int battery) {
    if (m_services.trace != nullptr) {
      m_services.trace->Write(ConnectedEvent(info, battery));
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
    m_handoff->setBatteryReader([devices = m_devices.get()] {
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
  // The device source goes first: nothing may call in once the rest is gone.
  Shutdown();
  m_devices.reset();
  m_canvasWidget->setScreen(nullptr);
}

void CZemtaQCDlg::OnInitDialog(const std::set<uint16_t>& vendorIds) {
  // Maximised; sized to the screen first, for desktops without a window
  // manager to do it. The first size change creates the canvas.
  if (const QScreen* display = QWidget::screen()) {
    setGeometry(display->availableGeometry());
  }
  showMaximized();
  CheckDriver();
  setWindowTitle(QStringLiteral("Ostrelix"));
  if (m_devices) {
    std::set<uint16_t> accepted = vendorIds;
    accepted.insert(kTabletVendorId);
    m_devices->SetVendorIds(accepted);
    m_devices->SetHandler(this);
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
  // Release a worker waiting for this thread before waiting for the worker.
  m_handoff->Close();
  if (m_devices) {
    m_devices->Stop();
  }
}

void CZemtaQCDlg::closeEvent(QCloseEvent* event) {
  Shutdown();
  event->accept();
}

void CZemtaQCDlg::OnTimer() {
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
