#include "app/CZemtaQCApp.h"

#include <json/value.h>

#include <QApplication>
#include <QImage>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLocale>
#include <QPointer>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "app/CZemtaQCDlg.h"
#include "app/CommandLine.h"
#include "app/ConnectionRecording.h"
#include "app/DeviceStack.h"
#include "app/FolderNotices.h"
#include "app/QcConfigFile.h"
#include "app/QtMessageBox.h"
#include "app/ResultsFiles.h"
#include "app/ScenarioFile.h"
#include "app/ScreenLanguageChoice.h"
#include "app/Screenshot.h"
#include "app/SettingsFiles.h"
#include "app/Trace.h"
#include "app/UnkeptResults.h"
#include "app/Version.h"
#include "config/CLogFile.h"
#include "config/CheckedWriter.h"
#include "config/QcModels.h"
#include "config/SettingsFolders.h"
#include "config/StationSettings.h"
#include "config/TextConversions.h"
#include "device/TabletProtocol.h"
#include "platform/linux/ProcProcessTable.h"
#include "platform/linux/SystemPointer.h"
#include "platform/virtual/VirtualBus.h"
#include "qc/ICanvas.h"
#include "store/ResultRecorder.h"
#include "system/IClock.h"

namespace {

void LogLine(const std::u16string& line) {
  CLogFile::Write(line);
}

// The log, when a LogConfig.txt asks for it; a log folder that cannot be made
// is told once, and the program goes on without a log.
void OpenLog() {
  const auto wanted = FindSettingsFile("LogConfig.txt");
  if (CLogFile::Open("", true, false)) {
    CLogFile::Write(Utf8ToWide("ostrelix " + VersionText()));
    if (wanted) {
      CLogFile::Write(
          Utf8ToWide("Settings: LogConfig.txt " + std::string(SettingsPlaceName(wanted->place)) + ": " + wanted->path));
    }
  } else if (wanted) {
    const StationFolders folders = SystemStationFolders();
    FolderNotices::Process().Note(folders.besideExecutable ? folders.fallbackLogFolder : folders.logFolder, "the log");
  }
}

// A scenario's key press, as a real key event to the window.
void SendKey(CZemtaQCDlg* window, const std::string& name) {
  const QKeySequence sequence = QKeySequence::fromString(QString::fromStdString(name));
  if (sequence.isEmpty()) {
    return;
  }
  const QKeyCombination combination = sequence[0];
  QKeyEvent press(QEvent::KeyPress, combination.key(), combination.keyboardModifiers());
  QKeyEvent release(QEvent::KeyRelease, combination.key(), combination.keyboardModifiers());
  QApplication::sendEvent(window, &press);
  QApplication::sendEvent(window, &release);
}

// Starts the devices with the scenario's key and menu steps going to the
// window. The player's thread only queues them, with the window as the
// context object; the window outlives the player (the stack stops before
// the window is destroyed), and Qt drops a call still queued when it goes.
void StartWithWindow(DeviceStack& stack, CZemtaQCDlg* window) {
  stack.Start(
      [window](const std::string& key) {
        QMetaObject::invokeMethod(
            window, [window, key] { SendKey(window, key); }, Qt::QueuedConnection);
      },
      [window](int command) {
        QMetaObject::invokeMethod(
            window, [window, command] { window->OnCommand(command); }, Qt::QueuedConnection);
      });
}

// QcModels.json: found and read, or why not; one log line either way. A
// file with a mistake is told once more in a message box once the window is
// up (the return value), and the checklist says "no golden model".
std::optional<std::string> LoadModels(std::shared_ptr<const QcModels>& models, std::string& problem) {
  QcModelsLoad load = FindAndLoadQcModels();
  if (load.models) {
    models = std::make_shared<const QcModels>(std::move(*load.models));
    CLogFile::Write(Utf8ToWide("Settings: QcModels.json: " + load.path));
    return std::nullopt;
  }
  if (load.path.empty()) {
    // The checklist names the folders looked in with its "no golden model".
    problem = load.error;
    CLogFile::Write(Utf8ToWide("Settings: " + load.error + ": every check says \"no golden model\""));
    return std::nullopt;
  }
  problem = load.error;
  const std::string text = "QcModels.json not used: " + load.error;
  CLogFile::Write(Utf8ToWide(text));
  std::fprintf(stderr, "ostrelix: %s\n", text.c_str());
  return text;
}

}  // namespace

int CZemtaQCApp::Run(int& argc, char** argv, const CommandLine& commandLine) {
  QApplication qapp(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("ostrelix"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.ostrelix.Ostrelix"));  // the installed desktop entry

  const CommandLine* options = &commandLine;
  int exitCode = 0;

  OpenLog();

  std::unique_ptr<Trace> trace;
  if (!options->traceFile.isEmpty()) {
    trace = std::make_unique<Trace>(options->traceFile.toStdString());
    if (!trace->IsOpen()) {
      std::fprintf(stderr, "ostrelix: cannot write the trace file %s: %s\n", qPrintable(options->traceFile),
                   trace->openError().c_str());
      return 2;
    }
  }
  const QcConfig settings = ReadQcConfig(LogLine, trace.get());
  SetScreenLanguage(ChooseScreenLanguage(settings.language, QLocale::system().name().toStdString()));
  CLogFile::Write(CurrentScreenLanguage() == ScreenLanguage::Chinese ? u"Screen language: zh" : u"Screen language: en");

  // The tablets: the virtual ones of a scenario, or the system's.
  std::unique_ptr<DeviceStack> stack;
  CheckSource source;
  source.modelOverride = options->modelOverride.toStdString();
  if (options->simulate) {
    QString error;
    const auto scenario = LoadScenario(options->scenarioFile, options->replaySpeed, &error);
    if (!scenario) {
      std::fprintf(stderr, "ostrelix: %s\n", qPrintable(error));
      return 2;
    }
    source = SimulationSource(options->scenarioFile, *scenario, options->modelOverride);
    // A recording of a tablet this station does not look for would replay
    // to nobody: say so instead of staying silent.
    const uint16_t vendor = scenario->model.vendorId;
    if (scenario->replay && vendor != kTabletVendorId && settings.vendorIds.count(vendor) == 0) {
      char text[160];
      std::snprintf(text, sizeof text,
                    "the recording's tablet has vendor id 0x%04x, which this station does not look for (0x%04x and "
                    "QC.cfg's VID): it will not be found",
                    vendor, kTabletVendorId);
      Warn(text, trace.get());
    }
    if (!source.identityKnown && source.modelOverride.empty()) {
      Warn(
          "the recording kept no identity of the unit: its identity cannot be checked, and without --model RDCODE "
          "nothing else is",
          trace.get());
    }
    stack = DeviceStack::ForScenario(*scenario, {LogLine, {}}, trace.get());
  } else {
    stack = DeviceStack::ForSystem({LogLine, {}});
  }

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

  // Every connection recorded into the recordings folder (QC.cfg and the
  // Function menu turn it off). Its messages come on the recorder's thread:
  // into the log at once, to the window on the GUI thread.
  // The window, once it exists; shared with queued messages, which may
  // outlive this function's locals.
  const auto messageTarget = std::make_shared<QPointer<CZemtaQCDlg>>();
  std::unique_ptr<ConnectionRecording> recording;
  if (const QString folder = DefaultRecordingsFolder(); !folder.isEmpty()) {
    recording = ConnectionRecording::ToFolder(
        folder.toStdString(), RecordingLimits::FromMegabytes(settings.recordingFileMB, settings.recordingFolderMB),
        settings.recording, [messageTarget](const std::string& message) {
          CLogFile::Write(Utf8ToWide(message));
          QMetaObject::invokeMethod(
              qApp,
              [messageTarget, text = QString::fromStdString(message)] {
                if (*messageTarget) (*messageTarget)->ShowRecordingMessage(text);
              },
              Qt::QueuedConnection);
        });
    recording->Attach(stack->manager(), stack->bus() != nullptr ? &stack->bus()->descriptorSource() : nullptr);
  } else {
    LogLine(u"Recording: no data folder is known, connections are not recorded");
  }

  CZemtaQCDlg::Services services{&processes, &messageBox, pointer.get(),
                                 &clock,     trace.get(), options->runForSeconds.has_value()};
  services.recording = recording.get();

  // The check station: golden models, station settings, the results.
  std::shared_ptr<const QcModels> models;
  std::string modelsProblem;
  const std::optional<std::string> modelsMessage = LoadModels(models, modelsProblem);
  const auto qcCfg = FindSettingsFile("QC.cfg");
  const StationSettings station = qcCfg ? LoadStationSettings(qcCfg->path) : InterpretStationSettings(Json::Value());
  const ResultsFiles resultsFiles =
      StationResultsFiles(SystemStationFolders(), UserStateFolder(), options->resultsFile.toStdString());
  std::unique_ptr<ResultRecorder> recorder;
  if (!resultsFiles.database.empty()) {
    ResultRecorder::Options recorderOptions;
    recorderOptions.databasePath = resultsFiles.database;
    recorderOptions.fallbackPath = resultsFiles.fallback;
    recorderOptions.server = station.resultServer;
    recorderOptions.privateFolders = resultsFiles.privateFolders;
    recorderOptions.uploadSimulated = station.uploadSimulated;
    CLogFile::Write(Utf8ToWide("Results: " + resultsFiles.database));
    // The recorder's threads post their messages to the GUI thread.
    recorder = std::make_unique<ResultRecorder>(
        std::move(recorderOptions), [windowForMessages = messageTarget](const std::string& message) {
          QMetaObject::invokeMethod(
              qApp,
              [windowForMessages, message] {
                if (!message.empty()) {
                  CLogFile::Write(Utf8ToWide("Results: " + message));
                }
                if (*windowForMessages) {
                  (*windowForMessages)->ShowStoreMessage(QString::fromStdString(message));
                }
              },
              Qt::QueuedConnection);
        });
  } else {
    CLogFile::Write(u"Results: no data folder is known: ended checks are shown but not kept");
  }
  services.results = recorder.get();
  services.resultsDatabase = resultsFiles.database;
  services.station = station.station;
  services.account = AccountName();
  services.askSerial = station.askSerial;
  services.source = source;
  services.programVersion = VersionText();

  auto window = std::make_unique<CZemtaQCDlg>(services, &stack->manager());
  *messageTarget = window.get();
  window->setModels(models, modelsProblem);
  if (!recorder) {
    window->ShowStoreMessage(QStringLiteral("No data folder is known: ended checks are shown but not kept."));
  }
  window->setCalibrationOffsets(settings.offsetX, settings.offsetY);
  window->setVendorText(QString::fromStdU16String(Utf8ToWide(settings.vendorInfo)));
  window->OnInitDialog(settings.vendorIds);
  StartWithWindow(*stack, window.get());
  // Folders that cannot be written: a message box each, once the window is up.
  FolderNotices::Process().SetMessageBox(
      [&messageBox, windowRef = QPointer<CZemtaQCDlg>(window.get())](const std::string& text) {
        QMetaObject::invokeMethod(
            qApp, [&messageBox, windowRef, text] { messageBox.Show(windowRef, QString::fromStdString(text)); },
            Qt::QueuedConnection);
      });
  if (modelsMessage) {
    QMetaObject::invokeMethod(
        qApp,
        [&messageBox, windowRef = QPointer<CZemtaQCDlg>(window.get()), text = *modelsMessage] {
          messageBox.Show(windowRef, QString::fromStdString(text));
        },
        Qt::QueuedConnection);
  }
  if (options->runForSeconds) {
    // The time is up: close the window and quit, even when a dialog that was
    // opened without waiting is still showing.
    QTimer::singleShot(static_cast<int>(*options->runForSeconds * 1000), window.get(), [&window] {
      window->close();
      QApplication::quit();
    });
  }
  exitCode = QApplication::exec();
  FolderNotices::Process().SetMessageBox(nullptr);

  // Tear down: the window lets go of the device manager first (its hand-off
  // releases a waiting worker), then the stack stops; the canvas lives until
  // the screenshot is taken.
  window->Shutdown();
  stack->Stop();
  if (recorder) {
    // Takes what is queued into the store (or the fallback file) first;
    // waits a bounded time. What could be kept nowhere is told, and offered
    // to be saved when a person runs the station; the run's status says so.
    recorder->Stop();
    window->ResultsStopped();
    std::optional<QtUnkeptResultsPrompt> prompt;
    if (!options->runForSeconds) prompt.emplace(nullptr, trace.get());
    if (TellUnkeptResults(*recorder, resultsFiles.fallback, prompt ? &*prompt : nullptr, trace.get(),
                          [](const std::string& line) { CLogFile::Write(Utf8ToWide(line)); }) > 0 &&
        exitCode == 0) {
      exitCode = 1;
    }
  }
  recording.reset();  // the last recording is closed and written out
  if (!options->screenshotFile.isEmpty()) {
    const ICanvas* canvas = window->screen().canvas();
    const QImage* image = canvas != nullptr ? canvas->image() : nullptr;
    QString why = QStringLiteral("cannot write the screenshot %1: no canvas").arg(options->screenshotFile);
    if (image == nullptr || !SaveScreenshot(*image, options->screenshotFile, &why)) {
      std::fprintf(stderr, "ostrelix: %s\n", qPrintable(why));
      exitCode = 1;
    }
  }
  if (!options->windowScreenshotFile.isEmpty()) {
    // The window as it ended: the check's last state laid out first (the
    // panel's changes at shut-down posted their layout requests).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage image = window->grab().toImage();
    QString why = QStringLiteral("cannot write the window screenshot %1: no window").arg(options->windowScreenshotFile);
    if (image.isNull() || !SaveScreenshot(image, options->windowScreenshotFile, &why)) {
      std::fprintf(stderr, "ostrelix: %s\n", qPrintable(why));
      exitCode = 1;
    }
  }
  window.reset();
  if (trace) {
    trace->Close();
  }
  // A file the run wrote lost lines (told on standard error when it
  // happened): the run did not do all it was asked to.
  if (CheckedWriter::AnyFailed() && exitCode == 0) {
    exitCode = 1;
  }
  return exitCode;
}
