#include "app/CZemtaQCApp.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

#include "app/CZemtaQCDlg.h"
#include "app/CommandLine.h"
#include "app/QtMessageBox.h"
#include "app/Trace.h"
#include "config/CLogFile.h"
#include "config/QcConfig.h"
#include "config/SettingsFolders.h"
#include "config/TextConversions.h"
#include "device/DeviceManager.h"
#include "platform/linux/LinuxHidBackend.h"
#include "platform/linux/LinuxUsbBackend.h"
#include "platform/linux/ProcProcessTable.h"
#include "platform/linux/SystemPointer.h"
#include "platform/linux/UdevMonitor.h"
#include "platform/qtbluetooth/QtBluetoothGattBackend.h"
#include "platform/virtual/ScenarioPlayer.h"
#include "platform/virtual/VirtualBus.h"
#include "qc/ICanvas.h"
#include "qc/IClock.h"

namespace {

std::optional<Scenario> LoadScenario(const QString& file, QString* error) {
  const QString path = file.isEmpty() ? QStringLiteral(":/res/demo-scenario.json") : file;
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) {
    *error = QStringLiteral("cannot read the scenario %1: %2").arg(path, in.errorString());
    return std::nullopt;
  }
  // Scenarios are small; a larger file is a mistake, not a scenario.
  constexpr qint64 kMaxScenarioBytes = 16 * 1024 * 1024;
  if (in.size() > kMaxScenarioBytes) {
    *error = QStringLiteral("the scenario %1 is larger than 16 MiB").arg(path);
    return std::nullopt;
  }
  std::string parseError;
  auto scenario = Scenario::Parse(in.readAll().toStdString(), &parseError);
  if (!scenario) {
    *error = QStringLiteral("scenario %1: %2").arg(path, QString::fromStdString(parseError));
  }
  return scenario;
}

// Delivers a scenario's key press to the window as a real key event, on the
// GUI thread.
void PostKey(QPointer<CZemtaQCDlg> window, const std::string& name) {
  QMetaObject::invokeMethod(
      qApp,
      [window, name] {
        const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(name));
        if (window.isNull() || sequence.isEmpty()) {
          return;
        }
        const QKeyCombination combination = sequence[0];
        QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
        QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers());
        QApplication::sendEvent(window, &press);
        QApplication::sendEvent(window, &release);
      },
      Qt::QueuedConnection);
}

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  char cell[4];
  for (const uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "%02x", b);
    text += (text.empty() ? "" : " ") + std::string(cell);
  }
  return text;
}

// A request the virtual tablet received, as a trace event.
Json::Value RequestEvent(const std::string& device, const VirtualRequest& request) {
  Json::Value event;
  event["kind"] = "request";
  event["device"] = device;
  if (request.kind == VirtualRequest::Kind::HidString) {
    event["type"] = request.index == 205 ? "close" : "string";
    event["carrier"] = "hid";
    event["index"] = request.index;
  } else if (request.kind == VirtualRequest::Kind::UsbControl) {
    event["type"] = request.index == 205 ? "close" : "string";
    event["carrier"] = "usb";
    event["index"] = request.index;
    event["wValue"] = request.setup.value;
    event["wLength"] = static_cast<Json::UInt>(request.length);
  } else if (request.kind == VirtualRequest::Kind::GattWrite) {
    event["type"] = request.index == 205 ? "close" : "command";
    event["carrier"] = "ble";
    event["index"] = request.index;
    event["hex"] = Hex(request.bytes);
  } else if (request.kind == VirtualRequest::Kind::Feature) {
    event["type"] = "feature";
    event["hex"] = Hex(request.bytes);
  } else {
    event["type"] = "other";
    event["hex"] = Hex(request.bytes);
  }
  return event;
}

// QC.cfg: beside the program, else in the user's config folder; the log
// says which was used. Defaults without a file.
QcConfig ReadQcConfig() {
  const auto found = FindSettingsFile("QC.cfg");
  if (!found) {
    CLogFile::Write(u"Settings: no QC.cfg, defaults used");
    return {};
  }
  const std::string where =
      found->place == SettingsPlace::BesideExecutable ? "beside the program" : "in the user's config folder";
  CLogFile::Write(QString::fromStdString("Settings: QC.cfg " + where + ": " + found->path).toStdU16String());
  return LoadQcConfig(found->path);
}

void LogLine(const std::u16string& line) {
  CLogFile::Write(line);
}

}  // namespace

int CZemtaQCApp::Run(int& argc, char** argv, const CommandLine& commandLine) {
  QApplication qapp(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("ostrelix"));

  const CommandLine* options = &commandLine;
  int exitCode = 0;
  QString error;

  CLogFile::Open("", true, false);
  const QcConfig settings = ReadQcConfig();

  std::unique_ptr<Trace> trace;
  if (!options->traceFile.isEmpty()) {
    trace = std::make_unique<Trace>(options->traceFile.toStdString());
    if (!trace->IsOpen()) {
      std::fprintf(stderr, "ostrelix: cannot write the trace file %s\n", qPrintable(options->traceFile));
      return 2;
    }
  }

  // The tablets: the virtual one of a scenario on a virtual bus, or the
  // system's HID and USB devices.
  QPointer<CZemtaQCDlg> windowRef;
  std::unique_ptr<VirtualBus> bus;
  std::unique_ptr<ScenarioPlayer> player;
  std::unique_ptr<LinuxHidBackend> linuxHid;
  std::unique_ptr<LinuxUsbBackend> linuxUsb;
  std::unique_ptr<UdevMonitor> udevMonitor;
  std::unique_ptr<QtBluetoothGattBackend> bluetooth;
  std::unique_ptr<DeviceManager> devices;
  if (options->simulate) {
    auto scenario = LoadScenario(options->scenarioFile, &error);
    if (!scenario) {
      std::fprintf(stderr, "ostrelix: %s\n", qPrintable(error));
      return 2;
    }
    bus = std::make_unique<VirtualBus>();
    auto device = bus->Add(scenario->model);
    std::vector<std::shared_ptr<VirtualDevice>> companions;
    for (const VirtualModel& other : scenario->alsoAttached) {
      companions.push_back(bus->Add(other));
    }
    if (trace) {
      for (const auto& attached : bus->devices()) {
        attached->SetObserver([t = trace.get()](const std::string& name, const VirtualRequest& request) {
          t->Write(RequestEvent(name, request));
        });
      }
    }
    devices = std::make_unique<DeviceManager>(bus->hidBackend(), bus->usbBackend(), LogLine, &bus->gattBackend());
    player = std::make_unique<ScenarioPlayer>(
        device, scenario->steps, scenario->repeat, [&windowRef](const std::string& key) { PostKey(windowRef, key); },
        [manager = devices.get()] { manager->NotifyDeviceChange(); },
        [&windowRef](int command) {
          QMetaObject::invokeMethod(
              qApp,
              [windowRef, command] {
                if (!windowRef.isNull()) windowRef->OnCommand(command);
              },
              Qt::QueuedConnection);
        });
    player->SetCompanions(std::move(companions));
  } else {
    linuxHid = std::make_unique<LinuxHidBackend>();
    linuxUsb = std::make_unique<LinuxUsbBackend>();
    udevMonitor = std::make_unique<UdevMonitor>();
    bluetooth = std::make_unique<QtBluetoothGattBackend>();
    devices = std::make_unique<DeviceManager>(*linuxHid, *linuxUsb, LogLine, bluetooth.get());
  }
  DeviceManager* manager = devices.get();

  ProcProcessTable processes;
  QtMessageBox messageBox(options->runForSeconds.has_value(), trace.get());
  // Mouse mode's pointer; without one, a single line in the log (or on
  // standard error when the log is off) says so.
  const auto pointer = CreateSystemPointer([](const std::string& line) {
    if (!CLogFile::Write(Utf8ToWide(line))) {
      std::fprintf(stderr, "ostrelix: %s\n", line.c_str());
    }
  });
  SteadyClock clock;
  CZemtaQCDlg::Services services{&processes, &messageBox, pointer.get(),
                                 &clock,     trace.get(), options->runForSeconds.has_value()};

  auto window = std::make_unique<CZemtaQCDlg>(services, std::move(devices));
  windowRef = window.get();
  window->setCalibrationOffsets(settings.offsetX, settings.offsetY);
  window->setVendorText(QString::fromStdU16String(Utf8ToWide(settings.vendorInfo)));
  window->OnInitDialog(settings.vendorIds);
  if (player) {
    player->Start();
  }
  std::unique_ptr<QSocketNotifier> hotplug;
  if (udevMonitor && udevMonitor->fd() >= 0) {
    // A device came or went: an idle worker looks at once instead of within
    // a second.
    hotplug = std::make_unique<QSocketNotifier>(udevMonitor->fd(), QSocketNotifier::Read);
    QObject::connect(hotplug.get(), &QSocketNotifier::activated, [&udevMonitor, manager] {
      // The Bluetooth LE transport looks at each change (its tablet's own
      // removal ends the connection).
      if (udevMonitor->Drain([manager](const DeviceChangeEvent& event) { manager->ble().OnDeviceChange(event); }) > 0) {
        manager->NotifyDeviceChange();
      }
    });
  }
  if (options->runForSeconds) {
    // The time is up: close the window and quit, even when a dialog that was
    // opened without waiting is still showing.
    QTimer::singleShot(static_cast<int>(*options->runForSeconds * 1000), window.get(), [&window] {
      window->close();
      QApplication::quit();
    });
  }
  const int code = QApplication::exec();

  window->Shutdown();
  hotplug.reset();
  if (player) {
    player->Stop();
  }
  exitCode = code;
  if (!options->screenshotFile.isEmpty()) {
    const ICanvas* canvas = window->screen().canvas();
    const QImage* image = canvas != nullptr ? canvas->image() : nullptr;
    if (image == nullptr || !image->save(options->screenshotFile, "PNG")) {
      std::fprintf(stderr, "ostrelix: cannot save the screenshot %s\n", qPrintable(options->screenshotFile));
      exitCode = 1;
    }
  }
  window.reset();
  return exitCode;
}
