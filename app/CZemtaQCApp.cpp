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
#include "app/GuiThread.h"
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
  stack.Start([window](const std::string& key) { PostToGui(window, [window, key] { SendKey(window, key); }); },
              [window](int command) { PostToGui(window, [window, command] { window->OnCommand(command); }); });
}

// The window, once it exists, for messages from other threads: they may come
// before it is made and after it is gone, so they are posted to qApp and look
// at it when they run.
using WindowRef = std::shared_ptr<QPointer<CZemtaQCDlg>>;

void LogUtf8(const std::string& line) {
  CLogFile::Write(Utf8ToWide(line));
}

// Every connection recorded into the recordings folder (QC.cfg and the
// Function menu turn it off). Its messages come on the recorder's thread:
// into the log at once, to the window on the GUI thread. Null without a data
// folder.
std::unique_ptr<ConnectionRecording> StartRecording(const QcConfig& settings, DeviceStack& stack,
                                                    const WindowRef& window) {
  const QString folder = DefaultRecordingsFolder();
  if (folder.isEmpty()) {
    LogLine(u"Recording: no data folder is known, connections are not recorded");
    return nullptr;
  }
  auto recording = ConnectionRecording::ToFolder(
      folder.toStdString(), RecordingLimits::FromMegabytes(settings.recordingFileMB, settings.recordingFolderMB),
      settings.recording, [window](const std::string& message) {
        LogUtf8(message);
        PostToGui(qApp, [window, text = QString::fromStdString(message)] {
          if (*window) (*window)->ShowRecordingMessage(text);
        });
      });
  recording->Attach(stack.manager(), stack.bus() != nullptr ? &stack.bus()->descriptorSource() : nullptr);
  return recording;
}

// The station's results; the recorder's threads post their messages to the
// log and the window on the GUI thread.
StationStart::Results StartStationResults(const CommandLine& options, const WindowRef& window) {
  return StationStart::StartResults(
      options,
      [window](const std::string& message) {
        PostToGui(qApp, [window, message] {
          if (!message.empty()) LogUtf8("Results: " + message);
          if (*window) (*window)->ShowStoreMessage(QString::fromStdString(message));
        });
      },
      LogUtf8);
}

// QC.cfg's and the golden models' parts of the window, before it starts.
void SetUpWindow(CZemtaQCDlg& window, const QcConfig& settings, const StationStart::GoldenModels& golden,
                 bool resultsKept) {
  window.setModels(golden.models, golden.problem);
  if (!resultsKept) {
    window.ShowStoreMessage(QStringLiteral("No data folder is known: ended checks are shown but not kept."));
  }
  window.setCalibrationOffsets(settings.offsetX, settings.offsetY);
  window.setVendorText(QString::fromStdU16String(Utf8ToWide(settings.vendorInfo)));
  // The day panel counts since the latest of QC.cfg's shift starts (midnight without).
  window.dayPanel()->SetShiftStarts(ShiftStartTimes(settings.shiftStartMinutes));
  window.OnInitDialog(settings.vendorIds);
}

// Messages for a person once the window is up: folders that cannot be
// written (a message box each) and a golden-model file with a mistake.
void ShowStartMessages(IMessageBox& messageBox, CZemtaQCDlg* window, const StationStart::GoldenModels& golden) {
  const QPointer<CZemtaQCDlg> windowRef(window);
  FolderNotices::Process().SetMessageBox([&messageBox, windowRef](const std::string& text) {
    PostToGui(qApp, [&messageBox, windowRef, text] { messageBox.Show(windowRef, QString::fromStdString(text)); });
  });
  if (golden.mistake) {
    PostToGui(qApp, [&messageBox, windowRef, text = *golden.mistake] {
      messageBox.Show(windowRef, QString::fromStdString(text));
    });
  }
}

// Takes what is queued into the store (or the fallback file) first; waits a
// bounded time. What could be kept nowhere is told, and offered to be saved
// when a person runs the station. False when something was not kept.
bool StopResults(ResultRecorder& recorder, CZemtaQCDlg& window, const ResultsFiles& files, const CommandLine& options,
                 Trace* trace) {
  recorder.Stop();
  window.ResultsStopped();
  std::optional<QtUnkeptResultsPrompt> prompt;
  if (!options.runForSeconds) prompt.emplace(nullptr, trace);
  return TellUnkeptResults(recorder, files.fallback, prompt ? &*prompt : nullptr, trace, LogUtf8) == 0;
}

// --screenshot (the canvas) and --window-screenshot (the whole window), as
// the run ended. False, said on standard error, when one was asked for and
// could not be written.
bool SaveScreenshots(const CommandLine& options, CZemtaQCDlg& window) {
  bool saved = true;
  if (!options.screenshotFile.isEmpty()) {
    const ICanvas* canvas = window.screen().canvas();
    const QImage* image = canvas != nullptr ? canvas->image() : nullptr;
    QString why = QStringLiteral("cannot write the screenshot %1: no canvas").arg(options.screenshotFile);
    if (image == nullptr || !SaveScreenshot(*image, options.screenshotFile, &why)) {
      std::fprintf(stderr, "ostrelix: %s\n", qPrintable(why));
      saved = false;
    }
  }
  if (!options.windowScreenshotFile.isEmpty()) {
    // The window as it ended: the check's last state laid out first (the
    // panel's changes at shut-down posted their layout requests).
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    const QImage image = window.grab().toImage();
    QString why = QStringLiteral("cannot write the window screenshot %1: no window").arg(options.windowScreenshotFile);
    if (image.isNull() || !SaveScreenshot(image, options.windowScreenshotFile, &why)) {
      std::fprintf(stderr, "ostrelix: %s\n", qPrintable(why));
      saved = false;
    }
  }
  return saved;
}

}  // namespace

int CZemtaQCApp::Run(int& argc, char** argv, const CommandLine& options) {
  QApplication qapp(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("ostrelix"));
  QGuiApplication::setDesktopFileName(QStringLiteral("org.ostrelix.Ostrelix"));  // the installed desktop entry

  OpenLog();
  std::unique_ptr<Trace> trace;
  if (!StationStart::OpenTrace(options, trace)) {
    return 2;
  }
  const QcConfig settings = ReadQcConfig(LogLine, trace.get());
  SetScreenLanguage(ChooseScreenLanguage(settings.language, QLocale::system().name().toStdString()));
  CLogFile::Write(CurrentScreenLanguage() == ScreenLanguage::Chinese ? u"Screen language: zh" : u"Screen language: en");

  // The tablets: the virtual ones of a scenario, or the system's.
  QString error;
  std::optional<StationStart::Tablets> tablets =
      StationStart::MakeTablets(options, settings, {LogLine, {}}, trace.get(), &error);
  if (!tablets) {
    std::fprintf(stderr, "ostrelix: %s\n", qPrintable(error));
    return 2;
  }
  DeviceStack& stack = *tablets->stack;

  ProcProcessTable processes;
  QtMessageBox messageBox(options.runForSeconds.has_value(), trace.get());
  // Mouse mode's pointer; without one, a single line in the log (or on
  // standard error when the log is off) says so.
  const auto pointer = CreateSystemPointer([](const std::string& line) {
    if (!CLogFile::Write(Utf8ToWide(line))) {
      std::fprintf(stderr, "ostrelix: %s\n", line.c_str());
    }
  });
  SteadyClock clock;
  const auto windowRef = std::make_shared<QPointer<CZemtaQCDlg>>();
  std::unique_ptr<ConnectionRecording> recording = StartRecording(settings, stack, windowRef);

  // The check station: golden models, station settings, the results.
  const StationStart::GoldenModels golden = StationStart::LoadGoldenModels(LogUtf8);
  StationStart::Results results = StartStationResults(options, windowRef);

  CZemtaQCDlg::Services services{&processes, &messageBox, pointer.get(),
                                 &clock,     trace.get(), options.runForSeconds.has_value()};
  services.recording = recording.get();
  services.results = results.recorder.get();
  services.resultsDatabase = results.files.database;
  services.station = results.station.station;
  services.account = AccountName();
  services.askSerial = results.station.askSerial;
  services.source = tablets->source;
  services.programVersion = VersionText();

  auto window = std::make_unique<CZemtaQCDlg>(services, &stack.manager());
  *windowRef = window.get();
  SetUpWindow(*window, settings, golden, results.recorder != nullptr);
  StartWithWindow(stack, window.get());
  ShowStartMessages(messageBox, window.get(), golden);
  if (options.runForSeconds) {
    // The time is up: close the window and quit, even when a dialog that was
    // opened without waiting is still showing.
    QTimer::singleShot(static_cast<int>(*options.runForSeconds * 1000), window.get(), [&window] {
      window->close();
      QApplication::quit();
    });
  }
  int exitCode = QApplication::exec();
  FolderNotices::Process().SetMessageBox(nullptr);

  // Tear down: the window lets go of the device manager first (its hand-off
  // releases a waiting worker), then the stack stops, then the results are
  // kept; the canvas lives until the screenshots are taken. Something not
  // kept, a screenshot not written or a file that lost lines (told on
  // standard error when it happened) means the run did not do all it was
  // asked to.
  window->Shutdown();
  stack.Stop();
  bool complete =
      results.recorder == nullptr || StopResults(*results.recorder, *window, results.files, options, trace.get());
  recording.reset();  // the last recording is closed and written out
  complete = SaveScreenshots(options, *window) && complete;
  window.reset();
  if (trace) {
    trace->Close();
  }
  if (CheckedWriter::AnyFailed()) complete = false;
  if (!complete && exitCode == 0) exitCode = 1;
  return exitCode;
}
