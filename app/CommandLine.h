#pragma once

#include <QString>
#include <QStringList>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>

#include "qc/check/CheckResult.h"

// What a start of ostrelix does.
enum class RunMode {
  Window,       // the QC station's window (the default)
  Probe,        // --probe: find the tablet without a window, print what it says
  CheckConfig,  // --check-config: report the settings files and exit
  Export,       // --export FILE: write the stored results to a file, without a window
  Report,       // --report FILE: a PDF test report of a check or a summary of a span, without a window
};

// Options of the ostrelix command line. Every option is a row of one table
// (CommandLine::Options()), from which both the parser and --help are made.
// Qt's own options (-platform offscreen, ...) pass through untouched; the
// application object takes them later.
struct CommandLine {
  RunMode mode = RunMode::Window;
  bool simulate = false;              // attach the virtual tablet
  QString scenarioFile;               // with --simulate FILE (a scenario or a recording); empty: the built-in demo
  std::optional<double> replaySpeed;  // --replay-speed: a recording's times are divided by it (none: 1)
  QString modelOverride;              // --model RDCODE: the golden model every unit is checked against
  std::optional<double> runForSeconds;
  QString screenshotFile;        // the canvas
  QString windowScreenshotFile;  // the whole window (canvas, checklist, verdict, pictures)
  QString traceFile;             // "-": standard output
  bool help = false;
  bool version = false;                                      // --version: print VersionBanner() and exit
  std::optional<double> probeSeconds;                        // --probe-seconds (none: probeTimeLimit()'s default)
  std::optional<std::pair<uint16_t, int32_t>> probeFeature;  // --probe-feature CMD,VALUE
  QString exportFile;                                        // --export FILE (ExportFormats())
  std::optional<int64_t> sinceUtcMs;                         // --since DATE: checks started then or later
  std::optional<int64_t> untilUtcMs;                         // --until DATE: checks started before
  std::optional<Verdict> verdictFilter;                      // --verdict pass|fail|error|aborted
  QString resultsFile;        // --results FILE: the results store instead of the station's
  bool json = false;          // --json: the probe's lines as JSON objects
  bool probeReports = false;  // --probe-reports: every report, with its time
  QString recordFile;         // --record FILE: the probe records into FILE
  bool connect = false;       // --connect: --check-config also tries the results server
  QString reportFile;         // --report FILE.pdf
  QString reportResultId;     // --result ID: the check the report is of
  QString reportSerial;       // --serial SERIAL: the latest check of that unit
  bool fromServer = false;    // --from-server: the report reads QC.cfg's ResultServer, not the station's store
  bool check = false;         // --check: the probe checks the unit against its golden model

  // How long the probe runs: --probe-seconds, else 5 s (60 s with --check,
  // which ends sooner when the unit passes or goes).
  static constexpr double kProbeSeconds = 5;
  static constexpr double kProbeCheckSeconds = 60;
  double probeTimeLimit() const { return probeSeconds.value_or(check ? kProbeCheckSeconds : kProbeSeconds); }

  bool probe() const { return mode == RunMode::Probe; }
  bool exportResults() const { return mode == RunMode::Export; }

  // The modes an option means something in, as bits.
  static constexpr unsigned kWindow = 1u << 0;
  static constexpr unsigned kProbe = 1u << 1;
  static constexpr unsigned kCheckConfig = 1u << 2;
  static constexpr unsigned kExport = 1u << 3;
  static constexpr unsigned kReport = 1u << 4;
  static constexpr unsigned kAnyMode = kWindow | kProbe | kCheckConfig | kExport | kReport;

  // One option. A value option takes its value as `--name VALUE` or
  // `--name=VALUE`; an optional value (--simulate) is taken only when the
  // next argument is not an option.
  struct Option {
    const char* name = nullptr;       // without dashes, e.g. "run-for"
    const char* shortName = nullptr;  // one letter, or nullptr
    const char* valueName = nullptr;  // nullptr: no value
    bool valueOptional = false;
    unsigned modes = 0;  // the modes it is allowed in
    std::optional<RunMode> selectsMode;
    const char* description = nullptr;
    const char* example = nullptr;  // a valid value, for tests and the help's examples (nullptr: none)
    // Stores the value into options; on a bad value returns a message
    // (without the option's name) and leaves options as they were.
    QString (*apply)(CommandLine& options, const QString& value) = nullptr;
    // Another option without which this one does nothing (its name without
    // dashes), or nullptr.
    const char* needs = nullptr;
  };
  static std::span<const Option> Options();

  // The arguments after the program name. On a mistake returns nothing and
  // puts a one-line message into *error.
  static std::optional<CommandLine> Parse(const QStringList& arguments, QString* error);
  static QString HelpText();
  // Parse, and on a mistake, --help or --version print the message, the help
  // text or the version: then nothing comes back and *exitCode holds the
  // process's exit code (2 for a mistake: the message and "Try 'ostrelix
  // --help'" on standard error; 0 for help and version).
  static std::optional<CommandLine> ParseOrExplain(const QStringList& arguments, int* exitCode);
};
