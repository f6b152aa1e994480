#include <QCoreApplication>
#include <QGuiApplication>
#include <QStringList>
#include <csignal>
#include <cstdio>

#include "app/CZemtaQCApp.h"
#include "app/CommandLine.h"
#include "app/DisplayCheck.h"
#include "app/ExportRun.h"
#include "app/Probe.h"
#include "app/ReportRun.h"
#include "app/SettingsFiles.h"
#include "app/StartChecks.h"
#include "platform/linux/X11Display.h"

int main(int argc, char** argv) {
  // A write to a closed pipe (--trace - | head) fails with EPIPE and is told
  // like any other failed write, instead of ending the program on the spot.
  std::signal(SIGPIPE, SIG_IGN);
  // The command line is read before any Qt application object exists, so
  // that --help and mistakes need no display; Qt's own options stay in argv
  // for the application object.
  QStringList arguments;
  for (int i = 1; i < argc; ++i) {
    arguments << QString::fromLocal8Bit(argv[i]);
  }
  int exitCode = 0;
  const auto options = CommandLine::ParseOrExplain(arguments, &exitCode);
  if (!options) {
    return exitCode;
  }
  if (const QString problem = CheckOutputFiles(*options); !problem.isEmpty()) {
    std::fprintf(stderr, "ostrelix: %s\n", qPrintable(problem));
    return 2;
  }
  if (options->mode == RunMode::CheckConfig) {
    return RunCheckConfig(options->connect);
  }
  if (options->probe()) {
    // The probe runs without a window: no QApplication is made.
    QCoreApplication core(argc, argv);
    return RunProbe(*options);
  }
  if (options->exportResults()) {
    return RunExport(*options);  // no window, no Qt application object
  }
  if (options->mode == RunMode::Report) {
    // A report paints with fonts, which need a GUI application object, but
    // never a display: the offscreen platform serves (Qt's -platform option,
    // given, still wins).
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication gui(argc, argv);
    return RunReport(*options);
  }
  if (const QString missing = MissingDisplay(CurrentDisplayEnvironment(argc, argv),
                                             [](const QString& name) { return CanOpenX11Display(name.toStdString()); });
      !missing.isEmpty()) {
    std::fprintf(stderr, "ostrelix: %s\n", qPrintable(missing));
    return 2;
  }
  CZemtaQCApp app;
  return app.Run(argc, argv, *options);
}
