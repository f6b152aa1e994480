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
  return RunProbe(*options);
}

}  // namespace

int main(int argc, char** argv) {
  if (WantsProbe(argc, argv)) return Probe(argc, argv);
  CZemtaQCApp app;
  return app.Run(argc, argv);
}
