#include <QCoreApplication>
#include <QStringList>
#include <csignal>

#include "app/CZemtaQCApp.h"
#include "app/CommandLine.h"
#include "app/ExportRun.h"
#include "app/Probe.h"

int main(int argc, char** argv) {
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
  if (options->probe()) {
    // The probe runs without a window: no QApplication is made.
    QCoreApplication core(argc, argv);
    return RunProbe(*options);
  }
  if (options->exportResults()) {
    return RunExport(*options);  // no window, no Qt application object
  }
  CZemtaQCApp app;
  return app.Run(argc, argv, *options);
}
