#include <QCoreApplication>
#include <QStringList>
#include <cstdio>
#include <cstring>

#include "app/CZemtaQCApp.h"
#include "app/CommandLine.h"
#include "app/Probe.h"

namespace {

// `--probe` runs without a window: no QApplication is made.
bool WantsProbe(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--probe") == 0) return true;
  }
  return false;
}

int Probe(int argc, char** argv) {
  QCoreApplication core(argc, argv);
  int exitCode = 0;
  const auto options = CommandLine::ParseOrExplain(QCoreApplication::arguments().mid(1), &exitCode);
  return options ? RunProbe(*options) : exitCode;
}

// --help works without a display too.
bool WantsHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (WantsHelp(argc, argv)) {
    std::fputs(qPrintable(CommandLine::HelpText()), stdout);
    return 0;
  }
  if (WantsProbe(argc, argv)) return Probe(argc, argv);
  CZemtaQCApp app;
  return app.Run(argc, argv);
}
