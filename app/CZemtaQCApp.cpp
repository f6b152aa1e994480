#include "app/CZemtaQCApp.h"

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
#include "app/DayPanel.h"
#include "app/DaySummary.h"
#include "app/DeviceStack.h"
#include "app/FolderNotices.h"
#include "app/QcConfigFile.h"
#include "app/QtMessageBox.h"
#include "app/ResultsFiles.h"
#include "app/ScreenLanguageChoice.h"
#include "app/Screenshot.h"
#include "app/SettingsFiles.h"
#include "app/StationStart.h"
#include "app/Trace.h"
#include "app/UnkeptResults.h"
#include "app/Version.h"
#include "config/CLogFile.h"
#include "config/CheckedWriter.h"
#include "config/SettingsFolders.h"
#include "config/StationSettings.h"
#include "config/TextConversions.h"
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

}  // namespace

int CZemtaQCApp::Run(int& argc, char** argv, const CommandLine& commandLine) {
  QApplication qapp(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("ostrelix"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.ostrelix.Ostrelix"));  // the installed desktop entry

  const CommandLine* options = &commandLine;
  int exitCode = 0;

  OpenLog();

  std::unique_ptr<Trace> trace;
  if (!StationStart::OpenTrace(*options, trace)) {
    return 2;
  }
  const QcConfig settings = ReadQcConfig(LogLine, trace.get());
  SetScreenLanguage(ChooseScreenLanguage(settings.language, QLocale::system().name().toStdString()));
  CLogFile::Write(CurrentScreenLanguage() == ScreenLanguage::Chinese ? u"Screen language: zh" : u"Screen language: en");

  // The tablets: the virtual ones of a scenario, or the system's.
  QString error;
  std::optional<StationStart::Tablets> tablets =
      StationStart::MakeTablets(*options, settings, {LogLine, {}}, trace.get(), &error);
  if (!tablets) {
    std::fprintf(stderr, "ostrelix: %s\n", qPrintable(error));
    return 2;
  }
  std::unique_ptr<DeviceStack>& stack = tablets->stack;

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
  const auto logLine = [](const std::string& line) { CLogFile::Write(Utf8ToWide(line)); };
  const StationStart::GoldenModels golden = StationStart::LoadGoldenModels(logLine);
  // The recorder's threads post their messages to the GUI thread.
  StationStart::Results results = StationStart::StartResults(
      *options,
      [windowForMessages = messageTarget](const std::string& message) {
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
      },
      logLine);
  std::unique_ptr<ResultRecorder>& recorder = results.recorder;
  const StationSettings& station = results.station;
  const ResultsFiles& resultsFiles = results.files;
  services.results = recorder.get();
  services.resultsDatabase = resultsFiles.database;
  services.station = station.station;
  services.account = AccountName();
  services.askSerial = station.askSerial;
  services.source = tablets->source;
  services.programVersion = VersionText();

  auto window = std::make_unique<CZemtaQCDlg>(services, &stack->manager());
  *messageTarget = window.get();
  window->setModels(golden.models, golden.problem);
  if (!recorder) {
    window->ShowStoreMessage(QStringLiteral("No data folder is known: ended checks are shown but not kept."));
  }
  window->setCalibrationOffsets(settings.offsetX, settings.offsetY);
  window->setVendorText(QString::fromStdU16String(Utf8ToWide(settings.vendorInfo)));
  // The day panel counts since the latest of QC.cfg's shift starts (midnight without).
  window->dayPanel()->SetShiftStarts(ShiftStartTimes(settings.shiftStartMinutes));
  window->OnInitDialog(settings.vendorIds);
  StartWithWindow(*stack, window.get());
  // Folders that cannot be written: a message box each, once the window is up.
  FolderNotices::Process().SetMessageBox(
      [&messageBox, windowRef = QPointer<CZemtaQCDlg>(window.get())](const std::string& text) {
        QMetaObject::invokeMethod(
            qApp, [&messageBox, windowRef, text] { messageBox.Show(windowRef, QString::fromStdString(text)); },
            Qt::QueuedConnection);
      });
  if (golden.mistake) {
    QMetaObject::invokeMethod(
        qApp,
        [&messageBox, windowRef = QPointer<CZemtaQCDlg>(window.get()), text = *golden.mistake] {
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
