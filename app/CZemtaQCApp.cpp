#include "app/CZemtaQCApp.h"

#include <QApplication>
#include <QFile>
#include <QKeyEvent>
#include <QKeySequence>
#include <QPointer>
#include <QTimer>
#include <cstdio>

#include "app/CZemtaQCDlg.h"
#include "app/CommandLine.h"
#include "app/QtMessageBox.h"
#include "app/Trace.h"
#include "platform/linux/LoggingSystemPointer.h"
#include "platform/linux/ProcProcessTable.h"
#include "platform/virtual/VirtualTablet.h"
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
void PostKey(QPointer<QWidget> window, const std::string& name) {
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

}  // namespace

int CZemtaQCApp::Run(int& argc, char** argv) {
  QApplication qapp(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("ostrelix"));

  QString error;
  const auto options = CommandLine::Parse(QCoreApplication::arguments().mid(1), &error);
  if (!options) {
    std::fprintf(stderr, "ostrelix: %s\n%s", qPrintable(error), qPrintable(CommandLine::HelpText()));
    return 2;
  }
  if (options->help) {
    std::fputs(qPrintable(CommandLine::HelpText()), stdout);
    return 0;
  }

  std::unique_ptr<Trace> trace;
  if (!options->traceFile.isEmpty()) {
    trace = std::make_unique<Trace>(options->traceFile.toStdString());
    if (!trace->IsOpen()) {
      std::fprintf(stderr, "ostrelix: cannot write the trace file %s\n", qPrintable(options->traceFile));
      return 2;
    }
  }

  QPointer<QWidget> windowRef;
  std::unique_ptr<IDeviceSource> devices;
  if (options->simulate) {
    auto scenario = LoadScenario(options->scenarioFile, &error);
    if (!scenario) {
      std::fprintf(stderr, "ostrelix: %s\n", qPrintable(error));
      return 2;
    }
    devices = std::make_unique<VirtualTablet>(std::move(*scenario),
                                              [&windowRef](const std::string& key) { PostKey(windowRef, key); });
  }

  ProcProcessTable processes;
  QtMessageBox messageBox(options->runForSeconds.has_value(), trace.get());
  LoggingSystemPointer pointer;
  SteadyClock clock;
  CZemtaQCDlg::Services services{&processes, &messageBox, &pointer, &clock, trace.get()};

  auto window = std::make_unique<CZemtaQCDlg>(services, std::move(devices));
  windowRef = window.get();
  window->OnInitDialog();
  if (options->runForSeconds) {
    QTimer::singleShot(static_cast<int>(*options->runForSeconds * 1000), window.get(), &QWidget::close);
  }
  const int code = QApplication::exec();

  window->Shutdown();
  int exitCode = code;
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
