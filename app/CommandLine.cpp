/*
 * Turns the program's arguments into a CommandLine, or into a one-line message saying what is
 * wrong with them. One table, kOptions, drives it: each row holds an option's names, its value,
 * the modes it works in, its help text and the function that checks and stores its value. Parse
 * settles missing values itself, lets QCommandLineParser split the rest, applies the rows that
 * were given, picks the run mode and then refuses combinations that make no sense. ParseOrExplain
 * wraps Parse for the program's start with output and exit codes, and HelpText prints the same
 * table.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QRegularExpression>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "app/FilesText.h"
#include "app/Screenshot.h"
#include "app/Version.h"
#include "config/SettingsFolders.h"
#include "record/ReplaySpeed.h"
#include "store/ExportFormats.h"
#include "store/ResultExport.h"
#include "store/UtcTime.h"

namespace {

// Seven days, which is 604800 seconds. The message in Seconds spells the number out, so the two
// have to change together.
constexpr double kMaxSeconds = 7 * 24 * 3600;

// Returns an empty string on success and the end of an error message otherwise, the convention of
// every apply function in kOptions. *out is written only on success: " 2.5 " gives 2.5, while "0",
// "-1" and "8 days" leave it alone.
QString Seconds(const QString& text, double* out) {
  bool ok = false;
  const double seconds = text.trimmed().toDouble(&ok);
  // toDouble takes "nan" and "inf" too: both are refused here.
  if (!ok || !std::isfinite(seconds) || seconds <= 0 || seconds > kMaxSeconds) {
    return QStringLiteral("needs a number of seconds greater than 0 and at most 604800, not '%1'").arg(text);
  }
  *out = seconds;
  return {};
}

// A value as a message shows it: control characters (a line end from a
// script, an escape sequence) written out, so the message stays one line and
// nothing reaches the terminal raw.
QString Shown(const QString& value) {
  // Built character by character, so an ordinary value comes back unchanged. The --serial option
  // relies on that to detect control characters.
  QString shown;
  for (const QChar c : value) {
    if (c == u'\n') {
      shown += QStringLiteral("\\n");
    } else if (c == u'\r') {
      shown += QStringLiteral("\\r");
    } else if (c == u'\t') {
      shown += QStringLiteral("\\t");
    } else if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
      // Two hexadecimal digits, padded with a zero: an escape character (27) becomes \x1b and a
      // bell (7) becomes \x07.
      shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
    } else {
      shown += c;
    }
  }
  return shown;
}

// A UTC date or time as --since and --until take it. The value as given: a
// trailing line end (from a script's $(...)) or blank is refused, not trimmed.
QString UtcOption(const QString& value, std::optional<int64_t>& out) {
  // out is set only when the value parses, so after a refused value it still holds what it held
  // before.
  const auto utcMs = ParseUtc(value.toStdString());
  if (!utcMs) {
    return QStringLiteral("needs a date YYYY-MM-DD or a time YYYY-MM-DDTHH:MM:SS (UTC), not '%1'").arg(Shown(value));
  }
  out = utcMs;
  return {};
}

// The export formats for --help: "CSV (.csv) or JSON (.json)".
QString ExportFormatsHelp() {
  // Built from the same list the exporter offers, so the help text follows when a format is added
  // there.
  QStringList formats;
  for (const ExportFormat& format : ExportFormats()) {
    formats << QStringLiteral("%1 (%2)").arg(QLatin1String(format.label), QLatin1String(format.extension));
  }
  // takeLast needs a non-empty list, so ExportFormats() has to name at least one format. Taking
  // the last one off lets the others be joined by commas with " or " before it; a single format
  // stands alone.
  const QString last = formats.takeLast();
  return formats.isEmpty() ? last : formats.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

// Every option of the program, in the order of --help.
constexpr CommandLine::Option kOptions[] = {
    {"simulate", nullptr, "SCENARIO", true, CommandLine::kWindow | CommandLine::kProbe, std::nullopt,
     "attach the virtual tablet: the built-in demo, or the scenario file SCENARIO (JSON, see "
     "docs/scenario-format.md), or a HID recording to replay (see docs/recordings.md)",
     "demo.json",
     [](CommandLine& o, const QString& value) {
       o.simulate = true;
       // Empty when --simulate came without a value, which stands for the built-in demo. An empty
       // value typed on purpose never gets here, because Parse refuses it.
       o.scenarioFile = value;
       return QString();
     }},
    {"replay-speed", nullptr, "FACTOR", false, CommandLine::kWindow | CommandLine::kProbe, std::nullopt,
     "replay a recording given to --simulate FACTOR times as fast (0.01 to 100; 1)", "2",
     [](CommandLine& o, const QString& value) {
       std::string error;
       const auto speed = ParseReplaySpeed(value.toStdString(), &error);
       if (!speed) return QStringLiteral("needs a number from 0.01 to 100, not '%1'").arg(value);
       o.replaySpeed = *speed;
       return QString();
     },
     "simulate"},
    {"model", nullptr, "RDCODE", false, CommandLine::kWindow | CommandLine::kProbe, std::nullopt,
     "check the units against the golden model of R&D code RDCODE whatever they report (the replay of a recording "
     "made by another tool, which kept no identity)",
     "V1k2",
     [](CommandLine& o, const QString& value) {
       const QString code = value.trimmed();
       // The length is measured after trimming, so blanks around a code of 16 characters do not
       // make it too long. The message shows the text as typed.
       if (code.isEmpty() || code.size() > 16) return QStringLiteral("needs an R&D code, not '%1'").arg(value);
       o.modelOverride = code;
       return QString();
     }},
    {"run-for", nullptr, "SECONDS", false, CommandLine::kWindow, std::nullopt, "quit after SECONDS", "2.5",
     [](CommandLine& o, const QString& value) {
       double seconds = 0;
       QString error = Seconds(value, &seconds);
       // The option stays unset on a bad value, and the message of Seconds is passed on to Parse.
       if (error.isEmpty()) o.runForSeconds = seconds;
       return error;
     }},
    {"screenshot", nullptr, "FILE", false, CommandLine::kWindow, std::nullopt,
     "save the canvas when the program quits, as PNG or JPEG by the name's ending (.png, .jpg, .jpeg)", "shot.png",
     [](CommandLine& o, const QString& value) {
       // Checked here so that a name with an unusable ending is refused at the start, not when the
       // program quits and the picture is due.
       if (ScreenshotFormat(value) == nullptr) {
         return QStringLiteral("needs a file name ending in .png, .jpg or .jpeg, not '%1'").arg(value);
       }
       o.screenshotFile = value;
       return QString();
     }},
    {"window-screenshot", nullptr, "FILE", false, CommandLine::kWindow, std::nullopt,
     "save the whole window (canvas, checklist, verdict, pictures) when the program quits, as PNG or JPEG by the "
     "name's ending",
     "window.png",
     [](CommandLine& o, const QString& value) {
       if (ScreenshotFormat(value) == nullptr) {
         return QStringLiteral("needs a file name ending in .png, .jpg or .jpeg, not '%1'").arg(value);
       }
       o.windowScreenshotFile = value;
       return QString();
     }},
    {"trace", nullptr, "FILE", false, CommandLine::kWindow | CommandLine::kProbe, std::nullopt,
     "write what the program shows and does as JSON lines (see docs/trace-format.md); - for standard output",
     "trace.jsonl",
     [](CommandLine& o, const QString& value) {
       o.traceFile = value;
       return QString();
     }},
    {"probe", nullptr, nullptr, false, CommandLine::kProbe, RunMode::Probe,
     "find the tablet without a window: print its DeviceInfo, serial number, battery and product name, its reports "
     "and their rate, connections and disconnections; exit status 0 when a tablet was found, 1 when none was, 3 when "
     "one cannot be opened, 4 when output was lost",
     nullptr, [](CommandLine&, const QString&) { return QString(); }},
    {"probe-seconds", nullptr, "SECONDS", false, CommandLine::kProbe, std::nullopt,
     "how long the probe runs (5; 60 with --check)", "2",
     [](CommandLine& o, const QString& value) {
       double seconds = 0;
       QString error = Seconds(value, &seconds);
       if (error.isEmpty()) o.probeSeconds = seconds;
       return error;
     }},
    {"check", nullptr, nullptr, false, CommandLine::kProbe, std::nullopt,
     "with --probe: check the first unit against its golden model as the window does, print each item's change and "
     "the verdict, keep the result, and end when the unit passes, goes, or the time is up (pending items then fail); "
     "exit status 0 PASS, 1 FAIL or no tablet, 3 ERROR or a tablet that cannot be opened, 4 output or the result "
     "lost, 5 ABORTED (interrupted)",
     nullptr,
     [](CommandLine& o, const QString&) {
       // Does not select a mode of its own. Its row allows only the probe, so Parse refuses it
       // without --probe.
       o.check = true;
       return QString();
     }},
    {"probe-feature", nullptr, "COMMAND,VALUE", false, CommandLine::kProbe, std::nullopt,
     "with --probe: send the vendor command once connected (numbers in decimal, or hexadecimal with 0x)", "0x0203,258",
     [](CommandLine& o, const QString& value) {
       // Both flags start false and stay so unless there are exactly two parts, so "5" and "1,2,3"
       // fail the same test as a part that is not a number.
       const QStringList parts = value.split(QLatin1Char(','));
       bool commandOk = false;
       bool valueOk = false;
       // Base 0 lets the prefix choose the base: "0x0203,258" gives command 515 and value 258.
       const uint command = parts.size() == 2 ? parts[0].trimmed().toUInt(&commandOk, 0) : 0;
       const int number = parts.size() == 2 ? parts[1].trimmed().toInt(&valueOk, 0) : 0;
       // toUInt accepts 32 bits, so the 16-bit limit is tested here; without it the cast below
       // would turn 0x10000 into command 0. toInt itself refuses a value that does not fit 32
       // bits.
       if (!commandOk || !valueOk || command > 0xFFFF) {
         return QStringLiteral("needs COMMAND,VALUE (a 16-bit command, a 32-bit value), not '%1'").arg(value);
       }
       o.probeFeature = std::make_pair(static_cast<uint16_t>(command), static_cast<int32_t>(number));
       return QString();
     }},
    {"check-config", nullptr, nullptr, false, CommandLine::kCheckConfig, RunMode::CheckConfig,
     "print every settings file and golden-model file looked for, the one used, its problems and the values in "
     "effect; exit status 1 when there is a problem",
     nullptr, [](CommandLine&, const QString&) { return QString(); }},
    {"connect", nullptr, nullptr, false, CommandLine::kCheckConfig, std::nullopt,
     "with --check-config: also connect to QC.cfg's ResultServer and say what the station's database account lacks",
     nullptr,
     [](CommandLine& o, const QString&) {
       o.connect = true;
       return QString();
     }},
    {"export", nullptr, "FILE", false, CommandLine::kExport, RunMode::Export,
     "write the results stored on this station to FILE without a window, in the format its name's ending asks for: "
     "{export-formats}; exit status 0 when written, 1 when not",
     "results.csv",
     [](CommandLine& o, const QString& value) {
       // Decided by the ending alone, before any result is read.
       if (ExportFormatOf(value.toStdString()) == nullptr) {
         return QStringLiteral("needs a file name ending in %1, not '%2'")
             .arg(QString::fromStdString(ExportExtensionsText()), Shown(value));
       }
       o.exportFile = value;
       return QString();
     }},
    {"since", nullptr, "DATE", false, CommandLine::kExport | CommandLine::kReport, std::nullopt,
     "with --export or --report: only checks started at or after DATE (UTC: 2026-03-01 or 2026-03-01T08:00:00)",
     "2026-03-01", [](CommandLine& o, const QString& value) { return UtcOption(value, o.sinceUtcMs); }},
    {"until", nullptr, "DATE", false, CommandLine::kExport | CommandLine::kReport, std::nullopt,
     "with --export or --report: only checks started before DATE (UTC, as --since)", "2026-03-02",
     [](CommandLine& o, const QString& value) { return UtcOption(value, o.untilUtcMs); }},
    {"verdict", nullptr, "VERDICT", false, CommandLine::kExport, std::nullopt,
     "with --export: only checks that ended in VERDICT (pass, fail, error or aborted)", "fail",
     [](CommandLine& o, const QString& value) {
       // The value as given: a stray blank or line end is a mistake, not ignored.
       const auto verdict = ParseVerdictFilter(value.toStdString());
       if (!verdict) {
         return QStringLiteral("needs pass, fail, error or aborted, not '%1'").arg(Shown(value));
       }
       o.verdictFilter = verdict;
       return QString();
     }},
    {"report", nullptr, "FILE", false, CommandLine::kReport, RunMode::Report,
     "write a one-page PDF test report to FILE without a window: of one check (--result or --serial), or a "
     "summary of the checks started from --since (to --until); exit status 0 when written, 1 when not",
     "report.pdf",
     [](CommandLine& o, const QString& value) {
       // Letter case does not matter: "Report.PDF" is accepted too.
       if (!value.endsWith(QLatin1String(".pdf"), Qt::CaseInsensitive)) {
         return QStringLiteral("needs a file name ending in .pdf, not '%1'").arg(Shown(value));
       }
       o.reportFile = value;
       return QString();
     }},
    {"result", nullptr, "ID", false, CommandLine::kReport, std::nullopt,
     "with --report: the check of result id ID (as the exports give it)", "00000000-0000-4000-8000-000000000001",
     [](CommandLine& o, const QString& value) {
       // Groups of 8, 4, 4, 4 and 12 hexadecimal digits in either case. The static keeps the
       // pattern from being built again on a later call.
       static const QRegularExpression kId(QStringLiteral("^[0-9A-Fa-f]{8}(-[0-9A-Fa-f]{4}){3}-[0-9A-Fa-f]{12}$"));
       if (!kId.match(value).hasMatch()) return QStringLiteral("needs a result id (a UUID), not '%1'").arg(Shown(value));
       o.reportResultId = value;
       return QString();
     }},
    {"serial", nullptr, "SERIAL", false, CommandLine::kReport, std::nullopt,
     "with --report: the latest check of the unit of serial number SERIAL", "SN0001",
     [](CommandLine& o, const QString& value) {
       // Shown changes a value only where it holds a control character, so a difference means
       // there is one. A serial with a line end from a script is refused here instead of matching
       // no check later.
       if (value.isEmpty() || value != Shown(value)) {
         return QStringLiteral("needs a serial number, not '%1'").arg(Shown(value));
       }
       o.reportSerial = value;
       return QString();
     }},
    {"from-server", nullptr, nullptr, false, CommandLine::kReport, std::nullopt,
     "with --report: read the checks of every station from the fleet's results server (QC.cfg's ResultServer) "
     "instead of this station's store",
     nullptr,
     [](CommandLine& o, const QString&) {
       o.fromServer = true;
       return QString();
     }},
    {"results", nullptr, "FILE", false,
     CommandLine::kWindow | CommandLine::kProbe | CommandLine::kExport | CommandLine::kReport, std::nullopt,
     "keep (or, with --export and --report, read) the results in the SQLite file FILE instead of the station's "
     "results.sqlite (the probe keeps results with --check only)",
     "results.sqlite",
     [](CommandLine& o, const QString& value) {
       o.resultsFile = value;
       return QString();
     }},
    {"json", nullptr, nullptr, false, CommandLine::kProbe, std::nullopt,
     "with --probe: print one JSON object a line (see docs/probe-json.md)", nullptr,
     [](CommandLine& o, const QString&) {
       o.json = true;
       return QString();
     }},
    {"probe-reports", nullptr, nullptr, false, CommandLine::kProbe, std::nullopt,
     "with --probe: print every report with its read time, not only the first five of a connection", nullptr,
     [](CommandLine& o, const QString&) {
       o.probeReports = true;
       return QString();
     }},
    {"record", nullptr, "FILE", false, CommandLine::kProbe, std::nullopt,
     "with --probe: record the connection into FILE as a HID recording (later ones into FILE.2, FILE.3, ...)",
     "probe.hid",
     [](CommandLine& o, const QString& value) {
       o.recordFile = value;
       return QString();
     }},
    {"version", nullptr, nullptr, false, CommandLine::kAnyMode, std::nullopt, "print the program's version and exit",
     nullptr,
     [](CommandLine& o, const QString&) {
       o.version = true;
       return QString();
     }},
    {"help", "h", nullptr, false, CommandLine::kAnyMode, std::nullopt, "show this text", nullptr,
     [](CommandLine& o, const QString&) {
       o.help = true;
       return QString();
     }},
};

// Qt's own options, which QGuiApplication and QApplication take from the
// command line themselves. They are let through here (with their values)
// and shown by no help of ours.
struct QtOption {
  // Stored without dashes; Parse strips one or two dashes from an argument before comparing.
  const char* name;
  // Decides whether the parser expects a value after the option, and whether Parse refuses the
  // "=VALUE" form.
  bool hasValue;
};
constexpr QtOption kQtOptions[] = {
    {"platform", true},        {"platformpluginpath", true},
    {"platformtheme", true},   {"plugin", true},
    {"qwindowgeometry", true}, {"geometry", true},
    {"qwindowtitle", true},    {"title", true},
    {"qwindowicon", true},     {"icon", true},
    {"display", true},         {"session", true},
    {"style", true},           {"stylesheet", true},
    {"qmljsdebugger", true},   {"reverse", false},
    {"widgetcount", false},    {"nograb", false},
    {"dograb", false},         {"testability", false},
};

QString Dashed(const CommandLine::Option& option) {
  return QStringLiteral("--") + QLatin1String(option.name);
}

// "-x", "--name", "-name": something meant as an option, not a value. A lone
// "-" (standard output) and negative numbers are values.
bool LooksLikeOption(const QString& argument) {
  // The second character decides: "-h" and "--probe" are options, while "-", "-5" and "-.5" are
  // values.
  return argument.size() >= 2 && argument[0] == u'-' && (argument[1] == u'-' || argument[1].isLetter());
}

// The option an argument names exactly (without "=VALUE"), or nullptr.
const CommandLine::Option* Named(const QString& argument) {
  // An argument with "=" carries its own value, so it needs none of the checks on the next
  // argument and goes to the parser as it is.
  if (!LooksLikeOption(argument) || argument.contains(u'=')) {
    return nullptr;
  }
  const bool doubleDash = argument.startsWith(QLatin1String("--"));
  const QString name = argument.mid(doubleDash ? 2 : 1);
  for (const auto& option : kOptions) {
    // The long name matches after one dash or two, the short name only after one: "-help",
    // "--help" and "-h" find the same row, "--h" finds none here.
    if (name == QLatin1String(option.name) ||
        (!doubleDash && option.shortName != nullptr && name == QLatin1String(option.shortName))) {
      return &option;
    }
  }
  return nullptr;
}

// Window has no row that selects it, so it gives an empty string. A row without selectsMode never
// equals a mode, because an empty optional differs from every value.
QString ModeOption(RunMode mode) {
  for (const auto& option : kOptions) {
    if (option.selectsMode == mode) return Dashed(option);
  }
  return {};
}

// An option's modes are a set of bits while a run mode is a single choice; this turns the choice
// into its bit so that the two can be tested with &.
unsigned ModeBit(RunMode mode) {
  switch (mode) {
    case RunMode::Window:
      return CommandLine::kWindow;
    case RunMode::Probe:
      return CommandLine::kProbe;
    case RunMode::CheckConfig:
      return CommandLine::kCheckConfig;
    case RunMode::Export:
      return CommandLine::kExport;
    case RunMode::Report:
      return CommandLine::kReport;
  }
  // Reached only for a value outside the enum; 0 matches no option's modes.
  return 0;
}

// Why an option is refused in a mode, in one line.
QString NotInMode(const CommandLine::Option& option, RunMode mode) {
  // In the window no mode option was given, so the helpful answer names the one to add. The first
  // match in this order wins: --json alone gives "--json works only with --probe", and --since,
  // which fits export and report, names --export.
  if (mode == RunMode::Window) {
    for (const RunMode other : {RunMode::Probe, RunMode::CheckConfig, RunMode::Export, RunMode::Report}) {
      if ((option.modes & ModeBit(other)) != 0) {
        return QStringLiteral("%1 works only with %2").arg(Dashed(option), ModeOption(other));
      }
    }
  }
  // Here a mode option was given and the two do not go together, as in "--run-for does nothing
  // with --probe".
  return QStringLiteral("%1 does nothing with %2").arg(Dashed(option), ModeOption(mode));
}

}  // namespace

// The span points into a constant table that lasts as long as the program, so callers may keep it.
std::span<const CommandLine::Option> CommandLine::Options() {
  return kOptions;
}

// The arguments come without the program's name. The first problem found ends the parse: the
// result is then empty and the message goes to *error, which may be null. The order of the steps
// matters, since the mode has to be known before options can be judged against it, and values have
// to be stored before their combinations are compared.
std::optional<CommandLine> CommandLine::Parse(const QStringList& arguments, QString* error) {
  const auto fail = [error](const QString& message) {
    if (error != nullptr) {
      *error = message;
    }
    return std::nullopt;
  };

  // QCommandLineParser knows no optional values, and takes whatever follows
  // a value option as its value. Both are settled here first: a bare option
  // whose value is optional is counted and left out; a value option
  // followed by another option is a mistake.
  std::map<const Option*, int> bare;
  // QCommandLineParser skips the first entry as the program's name; without this one the first
  // real argument would be lost.
  QStringList forParser{QStringLiteral("ostrelix")};
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    // Qt reads the values of its own options only after a space.
    if (LooksLikeOption(arguments[i]) && arguments[i].contains(u'=')) {
      // "-style=fusion" is refused with the advice to write "-style fusion". Left alone, our
      // parser would accept the "=" form while Qt would not read the value.
      const QString name = arguments[i].section(u'=', 0, 0);
      for (const auto& qt : kQtOptions) {
        if (qt.hasValue && name.mid(name.startsWith(QLatin1String("--")) ? 2 : 1) == QLatin1String(qt.name)) {
          return fail(QStringLiteral("Qt's option %1 takes its value after a space: %1 %2")
                          .arg(name, arguments[i].section(u'=', 1)));
        }
      }
    }
    // Null for plain values, for Qt's options, for unknown ones and for the "=VALUE" form; those
    // are passed on unchanged and judged by the parser.
    const Option* option = Named(arguments[i]);
    if (option != nullptr && option->valueName != nullptr) {
      const bool hasNext = i + 1 < arguments.size();
      const bool nextIsOption = hasNext && LooksLikeOption(arguments[i + 1]);
      // "--simulate --probe" and a --simulate at the end count as bare, while "--simulate
      // demo.json" goes on to the parser with its value.
      if (option->valueOptional && (!hasNext || nextIsOption)) {
        // Keyed by the address of the row in kOptions, which stays the same, so the loop over the
        // table can look it up again. The option is withheld from the parser, which would report a
        // missing value.
        ++bare[option];
        continue;
      }
      if (!hasNext) {
        return fail(QStringLiteral("%1 needs a value (%2)").arg(Dashed(*option), QLatin1String(option->valueName)));
      }
      // Otherwise the parser would take "--probe" in "--trace --probe" as the file name. A value
      // that starts like an option can still be given as "--trace=-x", and "--trace -" passes
      // because a lone dash is a value.
      if (nextIsOption) {
        return fail(QStringLiteral("%1 needs a value (%2), not the option %3")
                        .arg(Dashed(*option), QLatin1String(option->valueName), arguments[i + 1]));
      }
    }
    forParser << arguments[i];
  }

  QCommandLineParser parser;
  // Reads "-platform" as one long option, the way Qt's options are usually typed, and not as the
  // letters p, l, a and so on.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  for (const auto& option : kOptions) {
    QStringList names{QLatin1String(option.name)};
    if (option.shortName != nullptr) names << QLatin1String(option.shortName);
    // A row without a value name gives an empty string here, which makes the option a flag to the
    // parser.
    parser.addOption(QCommandLineOption(names, QString(), QLatin1String(option.valueName)));
  }
  for (const auto& qt : kQtOptions) {
    QCommandLineOption option(QLatin1String(qt.name), QString(), qt.hasValue ? QStringLiteral("value") : QString());
    option.setFlags(QCommandLineOption::HiddenFromHelp);
    parser.addOption(option);
  }
  // parse() only reports failure, whereas process() would print a message and exit by itself; the
  // caller keeps control of output and exit code.
  if (!parser.parse(forParser)) {
    // The parser gives unknown names without their dashes, so the loop looks for the first
    // argument that matches once its own dashes and any "=VALUE" are taken off. "--foo=1" is then
    // reported as "--foo".
    const QStringList unknown = parser.unknownOptionNames();
    if (!unknown.isEmpty()) {
      // The argument as it was typed, with its dashes.
      QString typed = unknown.first();
      for (const QString& argument : arguments) {
        if (LooksLikeOption(argument) &&
            argument.section(u'=', 0, 0).remove(0, argument.startsWith(QLatin1String("--")) ? 2 : 1) == typed) {
          typed = argument.section(u'=', 0, 0);
          break;
        }
      }
      return fail(QStringLiteral("unknown option: %1").arg(typed));
    }
    // What is left are errors such as a Qt option at the end without its value. Only the first
    // line is kept, without a closing full stop, in the style of the other messages.
    QString text = parser.errorText().trimmed();
    if (text.endsWith(u'.')) text.chop(1);
    return fail(text.split(u'\n').first());
  }
  // No option here takes a bare argument, so a file name without its option, such as "demo.json"
  // alone, is a mistake.
  if (!parser.positionalArguments().isEmpty()) {
    return fail(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));
  }

  CommandLine options;
  // Holds a name once for each time it was given, which is what makes the count below find
  // repeats.
  const QStringList found = parser.optionNames();
  std::vector<const Option*> given;
  for (const auto& option : kOptions) {
    // Adds up the long name, the short name and the bare uses: "-h --help" counts 2, and so does
    // "--simulate --simulate demo.json".
    const auto count = found.count(QLatin1String(option.name)) +
                       (option.shortName != nullptr ? found.count(QLatin1String(option.shortName)) : 0) +
                       (bare.contains(&option) ? bare.at(&option) : 0);
    if (count > 1) {
      return fail(QStringLiteral("%1 is given more than once").arg(Dashed(option)));
    }
    if (count == 0) continue;
    // Filled in the order of the table, not as typed, so the messages below depend on the row
    // order when several options are wrong.
    given.push_back(&option);
    const bool isBare = bare.contains(&option);
    const QString value = isBare ? QString() : parser.value(QLatin1String(option.name));
    // Catches "--trace=" and an empty string from an unset script variable. A bare option is let
    // through, since leaving its value out is allowed.
    if (option.valueName != nullptr && !isBare && value.isEmpty()) {
      return fail(QStringLiteral("%1 needs a value (%2)").arg(Dashed(option), QLatin1String(option.valueName)));
    }
    // apply stores the value in options and returns the rest of a sentence, which is completed
    // with the option's name: "--run-for needs a number of seconds ...".
    if (const QString problem = option.apply(options, value); !problem.isEmpty()) {
      return fail(Dashed(option) + QLatin1Char(' ') + problem);
    }
  }
  // Help and version are answered before the modes are compared, so "--probe --check-config
  // --help" still shows the help. Unknown options, repeats and bad values have been refused by
  // then.
  if (options.help || options.version) {
    return options;
  }
  // At most one option may select the mode; when none does, options.mode keeps its default.
  const Option* modeOption = nullptr;
  for (const Option* option : given) {
    if (!option->selectsMode) continue;
    if (modeOption != nullptr) {
      return fail(QStringLiteral("%1 and %2 cannot be used together").arg(Dashed(*modeOption), Dashed(*option)));
    }
    modeOption = option;
    options.mode = *option->selectsMode;
  }
  // A loop of its own, because the mode is known only after the whole list was read: in the table
  // --simulate comes before --probe, which decides whether it fits.
  for (const Option* option : given) {
    if ((option->modes & ModeBit(options.mode)) == 0) {
      return fail(NotInMode(*option, options.mode));
    }
  }
  // Options that do nothing without another one.
  for (const Option* option : given) {
    // needs holds the long name of another row. The bare form counts too, since given lists an
    // option whether or not it had a value.
    if (option->needs == nullptr) continue;
    const bool needed = std::any_of(given.begin(), given.end(),
                                    [option](const Option* g) { return std::strcmp(g->name, option->needs) == 0; });
    if (!needed) {
      return fail(QStringLiteral("%1 works only with --%2").arg(Dashed(*option), QLatin1String(option->needs)));
    }
  }
  // The probe keeps results only when it checks the unit.
  if (options.probe() && !options.resultsFile.isEmpty() && !options.check) {
    return fail(QStringLiteral("--results works only with --check"));
  }
  // The built-in demo is a scenario, not a recording (a scenario file named
  // to --simulate is told apart when it is read).
  if (options.replaySpeed && options.simulate && options.scenarioFile.isEmpty()) {
    return fail(
        QStringLiteral("--replay-speed works only with a HID recording given to --simulate, not the "
                       "built-in demo"));
  }
  // A report is of one check or of a span.
  {
    // Filled in a fixed order with --since last, so which[0] is --since only when neither --result
    // nor --serial was given. The tests below depend on that.
    QStringList which;
    if (!options.reportResultId.isEmpty()) which << QStringLiteral("--result");
    if (!options.reportSerial.isEmpty()) which << QStringLiteral("--serial");
    // Tied to the report mode because --since is an option of the export as well.
    if (options.mode == RunMode::Report && options.sinceUtcMs) which << QStringLiteral("--since");
    if (which.size() > 1) {
      return fail(QStringLiteral("%1 and %2 cannot be used together").arg(which[0], which[1]));
    }
    // An end makes sense for a span only: "--serial SN0001 --until ..." is refused, "--since ...
    // --until ..." goes on to the comparison of the two times.
    if (!which.isEmpty() && which[0] != QLatin1String("--since") && options.untilUtcMs) {
      return fail(QStringLiteral("--until does nothing with %1").arg(which[0]));
    }
  }
  // One source of results: the server, or a store file.
  if (options.fromServer && !options.resultsFile.isEmpty()) {
    return fail(QStringLiteral("--results and --from-server cannot be used together"));
  }
  // The start belongs to the span and the end does not, so equal times would select nothing and
  // are refused like reversed ones. To cover a single day, --until names the day after.
  if (options.sinceUtcMs && options.untilUtcMs && *options.untilUtcMs <= *options.sinceUtcMs) {
    return fail(QStringLiteral("--until needs a time later than --since's"));
  }
  return options;
}

// An empty result means the program should end with *exitCode, which must not be null. When
// options are returned, *exitCode is left as it was.
std::optional<CommandLine> CommandLine::ParseOrExplain(const QStringList& arguments, int* exitCode) {
  QString error;
  auto options = Parse(arguments, &error);
  if (!options) {
    // Mistakes go to the error stream, so they do not mix with output that a script reads. Their
    // exit code is 2, a number the exit statuses described in --probe and --check leave free.
    std::fprintf(stderr, "ostrelix: %s\nTry 'ostrelix --help' for more information.\n", qPrintable(error));
    *exitCode = 2;
    return std::nullopt;
  }
  // Asked-for text goes to standard output and counts as success. With both --help and --version,
  // the help wins.
  if (options->help) {
    std::fputs(qPrintable(HelpText()), stdout);
    *exitCode = 0;
    return std::nullopt;
  }
  if (options->version) {
    std::fputs(VersionBanner().c_str(), stdout);
    *exitCode = 0;
    return std::nullopt;
  }
  return options;
}

// Lays the table out in two columns, option names on the left and wrapped descriptions on the
// right, in the order of the rows.
QString CommandLine::HelpText() {
  constexpr qsizetype kColumn = 26;  // where descriptions start
  constexpr qsizetype kWidth = 79;
  QString text = QStringLiteral(
      "Usage: ostrelix [options]\n"
      "Quality-check station for pen tablets.\n"
      "\n"
      "Options:\n");
  for (const auto& option : kOptions) {
    QString names = QStringLiteral("  ");
    if (option.shortName != nullptr) names += QStringLiteral("-%1, ").arg(QLatin1String(option.shortName));
    names += Dashed(option);
    if (option.valueName != nullptr) {
      // Square brackets mark a value that may be left out: "--simulate [SCENARIO]" beside "--trace
      // FILE".
      names += option.valueOptional ? QStringLiteral(" [%1]").arg(QLatin1String(option.valueName))
                                    : QStringLiteral(" %1").arg(QLatin1String(option.valueName));
    }
    // The description, wrapped at word boundaries to fit 79 columns.
    QString line = names.size() + 2 > kColumn ? names + u'\n' + QString(kColumn, u' ') : names.leftJustified(kColumn);
    // Where the current output line begins inside line, so that line.size() - lineStart is the
    // column reached. Names that fit are padded to 26, giving 0; "  --probe-feature COMMAND,VALUE"
    // has 31 characters, so the description starts on a new line and this is 32, just past the
    // line break.
    qsizetype lineStart = line.size() - kColumn;
    // The placeholder is filled in before the text is split, so the format names are wrapped like
    // other words.
    const QString description =
        QString::fromUtf8(option.description).replace(QStringLiteral("{export-formats}"), ExportFormatsHelp());
    for (const QString& word : description.split(u' ')) {
      // Breaks only when the line already holds a word, so one too long for the width is printed
      // whole. At column 75 a word of 3 letters still fits (75 + 1 + 3 = 79), while one of 4 moves
      // to the next line.
      if (line.size() - lineStart > kColumn && line.size() - lineStart + 1 + word.size() > kWidth) {
        text += line + u'\n';
        line = QString(kColumn, u' ');
        // The finished line has been moved to text, so the new one starts at index 0.
        lineStart = 0;
      } else if (line.size() - lineStart > kColumn) {
        // A space goes between words only; the first word stands directly at the description
        // column.
        line += u' ';
      }
      line += word;
    }
    text += line + u'\n';
  }
  text += QStringLiteral(
      "\n"
      "Qt's own options work too, e.g. -platform offscreen for a run without a display.\n");
  // The closing section is made from the folders of the station it runs on, so this part of the
  // help can differ between stations.
  text += QLatin1Char('\n') + FilesText(SystemStationFolders());
  return text;
}
