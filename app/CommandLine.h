#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <utility>

// Options of the ostrelix command line (Qt's own, such as -platform, are taken
// by Qt before these are read).
struct CommandLine {
  bool simulate = false;  // attach the virtual tablet
  QString scenarioFile;   // with --simulate=FILE; empty: the built-in demo
  std::optional<double> runForSeconds;
  QString screenshotFile;
  QString traceFile;
  bool help = false;
  // --probe: find the tablet without a window, print what it says, exit.
  bool probe = false;
  double probeSeconds = 5;                                   // --probe-seconds
  std::optional<std::pair<uint16_t, int32_t>> probeFeature;  // --probe-feature CMD,VALUE

  // The arguments after the program name. On a mistake returns nothing and
  // puts a message into *error.
  static std::optional<CommandLine> Parse(const QStringList& arguments, QString* error);
  static QString HelpText();
  // Parse, and on a mistake or --help print the message or the help text:
  // then nothing comes back and *exitCode holds the process's exit code
  // (2 for a mistake, 0 for help).
  static std::optional<CommandLine> ParseOrExplain(const QStringList& arguments, int* exitCode);
};
