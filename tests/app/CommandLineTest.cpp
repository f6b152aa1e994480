/*
 * Holds the command line parser to tables of accepted and refused argument lists, to its own table
 * of options, and to the texts that document it. Describe flattens a parsed result into one line,
 * so that a whole result is compared at once. The test over the option table builds its arguments
 * from the table's names, examples and mode bits. HelpOptions and ManPageOptions reduce two
 * differently formatted texts to sorted lists that must be equal. The last test checks the folder
 * text that closes the help, once with fixed folders and once with those of the running system.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <algorithm>

#include "app/CommandLine.h"
#include "app/FilesText.h"
#include "config/SettingsFolders.h"

namespace {

// The options as one line, for comparing whole results.
std::string Describe(const CommandLine& o) {
  // Parts are added when they are set, so an option that was wrongly read shows up as extra text.
  // The order is fixed here and not by the arguments: "--probe-feature 257,-1 --probe" still gives
  // the seconds before the feature. A field added to CommandLine needs a part here, or these tests
  // cannot see it.
  QString text;
  // The last branch takes whatever mode is left, so a new RunMode would be printed as
  // "check-config" until it gets a branch of its own.
  text += o.mode == RunMode::Window   ? "window"
          : o.mode == RunMode::Probe  ? "probe"
          : o.mode == RunMode::Export ? "export"
          : o.mode == RunMode::Report ? "report"
                                      : "check-config";
  // The simulate flag and the scenario file are separate: the flag with an empty file name means
  // the built-in demo.
  if (o.simulate) text += " simulate=" + (o.scenarioFile.isEmpty() ? QStringLiteral("demo") : o.scenarioFile);
  // QString::number prints a double with six significant digits by default. That is just enough
  // for the longest accepted run, 604800; a seventh digit would turn it into exponent form.
  if (o.runForSeconds) text += " run-for=" + QString::number(*o.runForSeconds);
  if (!o.screenshotFile.isEmpty()) text += " screenshot=" + o.screenshotFile;
  if (!o.windowScreenshotFile.isEmpty()) text += " window-screenshot=" + o.windowScreenshotFile;
  if (!o.traceFile.isEmpty()) text += " trace=" + o.traceFile;
  if (o.help) text += " help";
  if (o.version) text += " version";
  // The probe's limit is printed even when it was not given, which makes its default visible: 5
  // seconds, or 60 with --check. In other modes it appears when the option was given, as in
  // "window help seconds=2".
  if (o.mode == RunMode::Probe || o.probeSeconds) text += " seconds=" + QString::number(o.probeTimeLimit());
  if (o.check) text += " check";
  // Both numbers are printed in decimal whatever form they were typed in: 0x0203 is 2 * 256 + 3,
  // so it reads 515.
  if (o.probeFeature) {
    text += QStringLiteral(" feature=%1,%2").arg(o.probeFeature->first).arg(o.probeFeature->second);
  }
  if (!o.exportFile.isEmpty()) text += " export=" + o.exportFile;
  if (o.sinceUtcMs) text += " since=" + QString::number(*o.sinceUtcMs);
  if (o.untilUtcMs) text += " until=" + QString::number(*o.untilUtcMs);
  if (o.verdictFilter) text += QStringLiteral(" verdict=") + VerdictName(*o.verdictFilter);
  if (!o.resultsFile.isEmpty()) text += " results=" + o.resultsFile;
  if (o.replaySpeed) text += " speed=" + QString::number(*o.replaySpeed);
  if (o.json) text += " json";
  if (o.probeReports) text += " reports";
  if (!o.recordFile.isEmpty()) text += " record=" + o.recordFile;
  if (!o.reportFile.isEmpty()) text += " report=" + o.reportFile;
  if (!o.reportResultId.isEmpty()) text += " result=" + o.reportResultId;
  if (!o.reportSerial.isEmpty()) text += " serial=" + o.reportSerial;
  if (o.fromServer) text += " from-server";
  return text.toStdString();
}

TEST(CommandLine, ReadsOptionsInEveryForm) {
  // Dates are expected as UTC milliseconds, with or without a final Z. 2026-03-01 is
  // 1772323200000; eight hours add 28800000 and give 1772352000000, and a whole day adds 86400000
  // and gives 1772409600000. A lone "-" counts as a value, not as an option, both for --trace and
  // for --simulate. Verdicts are accepted in any letter case and come out in capitals. With
  // --version the mode stays at window even after --probe.
  const struct {
    QStringList args;
    const char* expected;
  } cases[] = {
      {{}, "window"},
      {{"--simulate"}, "window simulate=demo"},
      {{"--simulate", "s.json"}, "window simulate=s.json"},
      {{"--simulate=s.json"}, "window simulate=s.json"},
      // A bare --simulate before another option is the demo; it never takes the option.
      {{"--simulate", "--run-for", "2"}, "window simulate=demo run-for=2"},
      {{"--run-for=2.5", "--simulate"}, "window simulate=demo run-for=2.5"},
      {{"--simulate", "-", "--run-for", "1"}, "window simulate=- run-for=1"},
      {{"--run-for", "604800"}, "window run-for=604800"},
      {{"--screenshot=a.png", "--trace", "t.jsonl"}, "window screenshot=a.png trace=t.jsonl"},
      // The screenshot's format by its name, in any letter case.
      {{"--screenshot", "A.JPG"}, "window screenshot=A.JPG"},
      {{"--screenshot", "b.Jpeg"}, "window screenshot=b.Jpeg"},
      {{"--window-screenshot", "w.PNG", "--screenshot", "c.png"}, "window screenshot=c.png window-screenshot=w.PNG"},
      {{"--trace", "-"}, "window trace=-"},
      {{"-h"}, "window help"},
      {{"--help"}, "window help"},
      {{"--version"}, "window version"},
      {{"--probe", "--version"}, "window version"},
      // Help wins over a mode mismatch.
      {{"--probe-seconds", "2", "--help"}, "window help seconds=2"},
      // Qt's own options pass, with their values.
      {{"-platform", "offscreen", "--simulate"}, "window simulate=demo"},
      {{"-platform", "offscreen", "-reverse"}, "window"},
      {{"--probe"}, "probe seconds=5"},
      {{"--probe", "--probe-seconds", "2.5", "--probe-feature=0x0203,258"}, "probe seconds=2.5 feature=515,258"},
      {{"--probe-feature", "257,-1", "--probe"}, "probe seconds=5 feature=257,-1"},
      {{"--probe", "--simulate", "--trace", "-"}, "probe simulate=demo trace=- seconds=5"},
      {{"--probe", "--simulate", "s.json", "--probe-seconds=1"}, "probe simulate=s.json seconds=1"},
      {{"--check-config"}, "check-config"},
      {{"--export", "r.csv"}, "export export=r.csv"},
      {{"--export=R.JSON", "--verdict", "FAIL", "--results", "db.sqlite"},
       "export export=R.JSON verdict=FAIL results=db.sqlite"},
      {{"--since", "2026-03-01", "--export", "r.csv"}, "export export=r.csv since=1772323200000"},
      {{"--export", "r.csv", "--since=2026-03-01T08:00:00Z", "--verdict=pass"},
       "export export=r.csv since=1772352000000 verdict=PASS"},
      {{"--export", "r.csv", "--since", "2026-03-01", "--until", "2026-03-02", "--verdict", "error"},
       "export export=r.csv since=1772323200000 until=1772409600000 verdict=ERROR"},
      {{"--export", "r.json", "--until=2026-03-01T08:00:00", "--verdict=Aborted"},
       "export export=r.json until=1772352000000 verdict=ABORTED"},
      {{"--simulate", "--results", "db.sqlite"}, "window simulate=demo results=db.sqlite"},
      {{"--simulate", "run.hid", "--replay-speed", "2.5"}, "window simulate=run.hid speed=2.5"},
      // A check runs longer by default; it ends sooner by itself.
      {{"--probe", "--check", "--simulate", "--results", "db.sqlite"},
       "probe simulate=demo seconds=60 check results=db.sqlite"},
      {{"--check", "--probe", "--probe-seconds", "20", "--json"}, "probe seconds=20 check json"},
      {{"--probe", "--simulate=run.hid", "--replay-speed=0.5", "--json", "--probe-reports", "--record", "p.hid"},
       "probe simulate=run.hid seconds=5 speed=0.5 json reports record=p.hid"},
      {{"--report", "u.pdf", "--result", "00000000-0000-4000-8000-00000000000A", "--from-server"},
       "report report=u.pdf result=00000000-0000-4000-8000-00000000000A from-server"},
      {{"--from-server", "--report=d.pdf", "--since", "2026-03-01", "--until", "2026-03-02"},
       "report since=1772323200000 until=1772409600000 report=d.pdf from-server"},
  };
  for (const auto& c : cases) {
    // Names the arguments in a failure message, since the expectations below are shared by the
    // whole table.
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QString error;
    const auto options = CommandLine::Parse(c.args, &error);
    // Stops the test here, because the next check dereferences the result; the parser's own
    // message says why it was refused.
    ASSERT_TRUE(options) << error.toStdString();
    EXPECT_EQ(Describe(*options), c.expected);
  }
}

TEST(CommandLine, RefusesMistakesWithOneLine) {
  // The messages are compared as beginnings, so an entry may leave out the tail that quotes the
  // value. Several entries sit right at a limit: 604801 is one second above the longest run, 65536
  // one above what 16 bits hold, and 2026-02-30 has the right form but is no calendar date. "-1"
  // after --run-for is taken as a value and refused as a number, whereas "-h" after --screenshot
  // is seen as an option. A range whose two ends are equal is refused as well.
  const struct {
    QStringList args;
    const char* message;
  } cases[] = {
      {{"--frobnicate"}, "unknown option: --frobnicate"},
      {{"-platform=offscreen"}, "Qt's option -platform takes its value after a space: -platform offscreen"},
      {{"extra"}, "unexpected argument: extra"},
      {{"--run-for"}, "--run-for needs a value (SECONDS)"},
      {{"--run-for", "soon"}, "--run-for needs a number of seconds"},
      {{"--run-for", "0"}, "--run-for needs a number of seconds"},
      {{"--run-for", "-1"}, "--run-for needs a number of seconds"},
      {{"--run-for", "nan"}, "--run-for needs a number of seconds"},
      {{"--run-for", "inf"}, "--run-for needs a number of seconds"},
      {{"--run-for=1e300"}, "--run-for needs a number of seconds"},
      {{"--run-for", "604801"}, "--run-for needs a number of seconds"},
      {{"--probe", "--probe-seconds", "nan"}, "--probe-seconds needs a number of seconds"},
      // A value option never takes the next option as its value.
      {{"--trace", "--run-for", "5"}, "--trace needs a value (FILE), not the option --run-for"},
      {{"--screenshot", "-h"}, "--screenshot needs a value (FILE), not the option -h"},
      {{"--trace="}, "--trace needs a value (FILE)"},
      {{"--simulate="}, "--simulate needs a value (SCENARIO)"},
      {{"--screenshot"}, "--screenshot needs a value (FILE)"},
      // Each option once.
      {{"--trace", "a", "--trace=b"}, "--trace is given more than once"},
      {{"--simulate", "--simulate", "x.json"}, "--simulate is given more than once"},
      {{"--probe", "--probe"}, "--probe is given more than once"},
      {{"-h", "--help"}, "--help is given more than once"},
      // Options that would do nothing in the chosen mode.
      {{"--probe-seconds", "2"}, "--probe-seconds works only with --probe"},
      {{"--probe-feature", "1,2"}, "--probe-feature works only with --probe"},
      {{"--probe", "--run-for", "1"}, "--run-for does nothing with --probe"},
      {{"--probe", "--screenshot", "a.png"}, "--screenshot does nothing with --probe"},
      {{"--probe", "--window-screenshot", "a.png"}, "--window-screenshot does nothing with --probe"},
      {{"--check-config", "--simulate"}, "--simulate does nothing with --check-config"},
      {{"--check-config", "--probe"}, "--probe and --check-config cannot be used together"},
      {{"--report", "r.pdf", "--result", "00000000-0000-4000-8000-000000000001", "--serial", "S"},
       "--result and --serial cannot be used together"},
      {{"--report", "r.pdf", "--serial", "S", "--until", "2026-03-01"}, "--until does nothing with --serial"},
      {{"--report", "r.pdf", "--serial", "a\nb"}, "--serial needs a serial number, not 'a\\nb'"},
      {{"--report", "r.PDF.txt"}, "--report needs a file name ending in .pdf, not 'r.PDF.txt'"},
      {{"--report", "r.pdf", "--serial", "S", "--from-server", "--results", "db.sqlite"},
       "--results and --from-server cannot be used together"},
      {{"--from-server"}, "--from-server works only with --report"},
      {{"--export", "a.csv", "--from-server"}, "--from-server does nothing with --export"},
      // Bad values.
      {{"--probe", "--probe-feature", "1"}, "--probe-feature needs COMMAND,VALUE"},
      {{"--probe", "--probe-feature", "65536,1"}, "--probe-feature needs COMMAND,VALUE"},
      {{"--probe", "--probe-feature", "a,b"}, "--probe-feature needs COMMAND,VALUE"},
      {{"--probe", "--probe-feature", "1,2,3"}, "--probe-feature needs COMMAND,VALUE"},
      {{"--export", "results.txt"}, "--export needs a file name ending in .csv or .json"},
      {{"--export", "a.csv", "--since", "2026-02-30"}, "--since needs a date"},
      {{"--export", "a.csv", "--since", "01.03.2026"}, "--since needs a date"},
      {{"--export", "a.csv", "--verdict", "passed"}, "--verdict needs pass, fail, error or aborted, not 'passed'"},
      {{"--export", "a.csv", "--verdict", "fail\n"}, "--verdict needs pass, fail, error or aborted, not 'fail\\n'"},
      // A value with a line end is not trimmed, and the message shows it.
      {{"--export", "a.csv", "--since", "2026-05-28\n"},
       "--since needs a date YYYY-MM-DD or a time YYYY-MM-DDTHH:MM:SS (UTC), not '2026-05-28\\n'"},
      {{"--export", "a\x1b[2J.txt"}, "--export needs a file name ending in .csv or .json, not 'a\\x1b[2J.txt'"},
      {{"--export", "a.csv", "--until", " 2026-05-28"}, "--until needs a date"},
      {{"--export", "a.csv", "--until", "2026-05-28x"}, "--until needs a date"},
      {{"--export", "a.csv", "--since", "2026-05-28", "--until", "2026-05-28"},
       "--until needs a time later than --since's"},
      {{"--until", "2026-03-01"}, "--until works only with --export"},
      {{"--since", "2026-03-01"}, "--since works only with --export"},
      {{"--export", "a.csv", "--simulate"}, "--simulate does nothing with --export"},
      {{"--export", "a.csv", "--probe"}, "--probe and --export cannot be used together"},
      {{"--replay-speed", "0"}, "--replay-speed needs a number from 0.01 to 100, not '0'"},
      {{"--replay-speed", "fast"}, "--replay-speed needs a number from 0.01 to 100, not 'fast'"},
      {{"--replay-speed", "101"}, "--replay-speed needs a number from 0.01 to 100, not '101'"},
      {{"--json"}, "--json works only with --probe"},
      {{"--record", "a.hid"}, "--record works only with --probe"},
      // Combinations that would do nothing.
      {{"--replay-speed", "2"}, "--replay-speed works only with --simulate"},
      {{"--probe", "--replay-speed", "2"}, "--replay-speed works only with --simulate"},
      {{"--simulate", "--replay-speed", "2"},
       "--replay-speed works only with a HID recording given to --simulate, not the built-in demo"},
      {{"--screenshot", "shot.bmp"}, "--screenshot needs a file name ending in .png, .jpg or .jpeg, not 'shot.bmp'"},
      {{"--screenshot", "shot"}, "--screenshot needs a file name ending in .png, .jpg or .jpeg, not 'shot'"},
      {{"--screenshot", "png"}, "--screenshot needs a file name ending in .png, .jpg or .jpeg, not 'png'"},
      {{"--window-screenshot", "w.gif"},
       "--window-screenshot needs a file name ending in .png, .jpg or .jpeg, not 'w.gif'"},
      {{"--probe", "--record"}, "--record needs a value (FILE)"},
      {{"--check"}, "--check works only with --probe"},
      {{"--probe", "--results", "db.sqlite"}, "--results works only with --check"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    QString error;
    EXPECT_FALSE(CommandLine::Parse(c.args, &error));
    EXPECT_TRUE(error.startsWith(QString::fromUtf8(c.message))) << error.toStdString();
    // Arguments are quoted back in the messages, so one with a line end in it could split the
    // message; it has to stay on one line.
    EXPECT_FALSE(error.contains(u'\n')) << error.toStdString();
  }
}

// Runs over the table of options itself, so an option added later is held to
// the same rules: it is in the help, it is read in each of its modes and
// refused in the others, it is refused when given twice, and a value option
// does not take the next option as its value.
TEST(CommandLine, EveryOptionOfTheTable) {
  // Pairs each mode with its bit in an option's modes mask and with arguments that are enough to
  // select it. Window is the default and needs none. A new mode has to be added here to be covered
  // by the loop below.
  const struct {
    RunMode mode;
    unsigned bit;
    QStringList select;
  } modes[] = {{RunMode::Window, CommandLine::kWindow, {}},
               {RunMode::Probe, CommandLine::kProbe, {"--probe"}},
               {RunMode::CheckConfig, CommandLine::kCheckConfig, {"--check-config"}},
               {RunMode::Export, CommandLine::kExport, {"--export", "out.csv"}},
               {RunMode::Report, CommandLine::kReport, {"--report", "out.pdf"}}};
  const QString help = CommandLine::HelpText();
  for (const CommandLine::Option& option : CommandLine::Options()) {
    const QString name = QStringLiteral("--") + QLatin1String(option.name);
    SCOPED_TRACE(name.toStdString());
    EXPECT_TRUE(help.contains(name));
    // The short form is looked for with its comma, as in "-h, ", because "-h" alone could also
    // match inside a longer option name.
    if (option.shortName != nullptr) {
      EXPECT_TRUE(help.contains(QStringLiteral("-%1, ").arg(QLatin1String(option.shortName))));
    }
    QStringList args{name};
    // An option whose value is optional is tried bare. One that must have a value needs an example
    // in the table that the parser accepts, or the checks below would fail for the wrong reason.
    if (option.valueName != nullptr && !option.valueOptional) {
      ASSERT_NE(option.example, nullptr);
      args << QString::fromUtf8(option.example);
    }
    QString error;
    // An option that needs another is refused alone, and read with it.
    if (option.needs != nullptr) {
      // Compared as a whole, unlike in the refusal table, so the message must name exactly the
      // option that the table says is needed.
      EXPECT_FALSE(CommandLine::Parse(args, &error));
      EXPECT_EQ(error, name + QStringLiteral(" works only with --") + QLatin1String(option.needs));
      // Names are plain C strings, so they are wrapped in QLatin1String; comparing the bare
      // pointers would compare addresses. The assertion after the search catches a "needs" entry
      // that names no option of the table.
      const auto needed = std::find_if(
          CommandLine::Options().begin(), CommandLine::Options().end(),
          [&option](const CommandLine::Option& o) { return QLatin1String(o.name) == QLatin1String(option.needs); });
      ASSERT_NE(needed, CommandLine::Options().end());
      args << QStringLiteral("--") + QLatin1String(needed->name);
      // The example is added even where the needed option's value is optional, since a bare one
      // may not do: --replay-speed after a bare --simulate is refused above.
      if (needed->example != nullptr) args << QString::fromUtf8(needed->example);
    }
    // Doubles the whole list, including a needed option and its value, so the arguments are in
    // order except for the repetition.
    EXPECT_FALSE(CommandLine::Parse(args + args, &error));
    EXPECT_TRUE(error.contains("more than once")) << error.toStdString();
    if (option.valueName != nullptr && !option.valueOptional) {
      EXPECT_FALSE(CommandLine::Parse({name, "--help"}, &error));
      EXPECT_TRUE(error.contains("not the option --help")) << error.toStdString();
    }
    // Help and version are read in any mode, and end the run before one is chosen.
    if (QLatin1String(option.name) == QLatin1String("help") || QLatin1String(option.name) == QLatin1String("version"))
      continue;
    for (const auto& m : modes) {
      // Modes whose own selecting arguments do not parse are passed over. The window's list is
      // empty and is never passed over for this reason.
      if (!m.select.isEmpty() && !CommandLine::Parse(m.select, &error)) continue;  // no such mode (yet)
      // An option that selects a mode is tried in that mode alone; two mode options together are
      // covered by the refusal table.
      if (option.selectsMode && option.selectsMode != m.mode) continue;
      // When the option itself selects the mode, its own arguments are enough. Adding the mode's
      // as well would give --export twice, for example, and be refused as a repetition. An option
      // that selects no mode compares unequal to each of them and gets the selecting arguments in
      // front.
      const QStringList withMode = (option.selectsMode == m.mode ? QStringList{} : m.select) + args;
      auto options = CommandLine::Parse(withMode, &error);
      // An option that in the probe means something only to its check.
      if (!options && m.mode == RunMode::Probe && error == name + QStringLiteral(" works only with --check")) {
        // The second try decides the outcome: --results with --probe is first refused for want of
        // --check, and is then judged with --check added.
        options = CommandLine::Parse(withMode + QStringList{"--check"}, &error);
      }
      // Checks both directions at once: an option must be accepted where its mode bit is set and
      // refused where it is not, so a wrong mask fails either way.
      EXPECT_EQ(options.has_value(), (option.modes & m.bit) != 0) << withMode.join(' ').toStdString();
      if (options) {
        EXPECT_EQ(options->mode, m.mode);
      }
    }
  }
}

}  // namespace

namespace {

// The options a text lists, each once, sorted.
QStringList Sorted(QStringList options) {
  // The help and the man page may list options in different orders or name one twice; neither
  // should count as a difference.
  options.removeDuplicates();
  options.sort();
  return options;
}

// The options of --help: the lines of its option list that start with one.
QStringList HelpOptions(const QString& help) {
  QStringList options;
  // Two spaces must be followed directly by an option, so more deeply indented continuation lines
  // do not match. "  -h, --help" gives "-h, " as the first group, cut to "-h" below, and "--help"
  // as the second.
  static const QRegularExpression line(R"(^  (-[a-z], )?(--[a-z][a-z-]*))");
  for (const QString& text : help.split('\n')) {
    const QRegularExpressionMatch m = line.match(text);
    if (!m.hasMatch()) continue;
    if (!m.captured(1).isEmpty()) options << m.captured(1).left(2);
    options << m.captured(2);
  }
  return Sorted(options);
}

// The options the man page's OPTIONS section describes: the tag line of each
// .TP paragraph.
QStringList ManPageOptions(const QString& roff) {
  QStringList options;
  // Two flags carry the state from line to line: whether the current section is OPTIONS, and
  // whether the next line is the tag of a paragraph.
  bool inOptions = false;
  bool tagLine = false;
  // An option must stand at the start of the line or after white space or a quote, so the hyphen
  // inside a name such as check-config does not start another one. Capital letters end the match,
  // which leaves value names out.
  static const QRegularExpression option(R"((?:^|[\s"])(--?[a-z][a-z-]*))");
  for (QString text : roff.split('\n')) {
    // Any section heading sets the flag anew, so the heading after OPTIONS ends the search.
    if (text.startsWith(".SH")) inOptions = text.trimmed() == ".SH OPTIONS";
    if (!inOptions) continue;
    if (text.startsWith(".TP")) {
      // The tag is on the line after .TP, so the flag is kept for the next turn of the loop.
      tagLine = true;
      continue;
    }
    if (tagLine) {
      // The man page writes option hyphens as \- and the pattern expects plain ones. The loop
      // variable is a copy for this reason.
      text.replace("\\-", "-");
      for (const auto& m : option.globalMatch(text)) options << m.captured(1);
      // Clearing the flag after one line keeps options that are merely mentioned in a description
      // out of the list.
      tagLine = false;
    }
  }
  return Sorted(options);
}

TEST(CommandLine, ManPageAndHelpListTheSameOptions) {
  // OSTRELIX_MAN_PAGE has to be defined as a string literal when this is compiled, since
  // QStringLiteral joins a prefix to it.
  QFile file(QStringLiteral(OSTRELIX_MAN_PAGE));
  ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << OSTRELIX_MAN_PAGE;
  const QString roff = QString::fromUtf8(file.readAll());
  const QStringList help = HelpOptions(CommandLine::HelpText());
  // Without a lower bound, two empty lists would compare equal below and hide a pattern that no
  // longer fits the help's layout.
  EXPECT_GE(help.size(), 9) << help.join(' ').toStdString();  // the parsing above found the list
  // Joined into one string each, so that a failure prints both lists in full.
  EXPECT_EQ(ManPageOptions(roff).join(' ').toStdString(), help.join(' ').toStdString());
  // Qt's option for a run without a display is named in both.
  EXPECT_TRUE(CommandLine::HelpText().contains("-platform offscreen"));
  // The help's pattern wants two hyphens before a long name and so cannot collect this one; it is
  // looked for directly, here with the hyphen as the man page escapes it.
  EXPECT_TRUE(roff.contains("\\-platform offscreen"));
}

}  // namespace

namespace {

// --help ends with the folders of this run: an installed program's are the
// user's XDG folders.
TEST(CommandLine, HelpSaysWhereFilesGo) {
  StationFolders installed;
  installed.settings = {"/usr/bin", "/home/qc/.config/ostrelix", "/etc/ostrelix"};
  // The models start from the same three folders as the settings, and the shipped folder is then
  // set for them alone. That is why the expected text has a fourth folder under the golden models
  // and not under the settings.
  installed.models = installed.settings;
  installed.models.shippedFolder = "/usr/share/ostrelix";
  installed.logFolder = "/home/qc/.local/state/ostrelix/Log";
  installed.dataFolder = "/home/qc/.local/share/ostrelix";
  // Compared in full, so a change to the wording, the indentation or the line ends of this text
  // has to be made here too.
  EXPECT_EQ(FilesText(installed).toStdString(),
            "Files of this run:\n"
            "  settings (QC.cfg, cmd.cfg, LogConfig.txt), the first found in:\n"
            "    /usr/bin, /home/qc/.config/ostrelix, /etc/ostrelix\n"
            "  golden models (QcModels.json), the first found in:\n"
            "    /usr/bin, /home/qc/.config/ostrelix, /etc/ostrelix, /usr/share/ostrelix\n"
            "  log (with LogConfig.txt): /home/qc/.local/state/ostrelix/Log\n"
            "  results and other data: /home/qc/.local/share/ostrelix\n"
            "Documentation: man ostrelix, /usr/share/doc/ostrelix (installed package)\n");

  StationFolders portable;
  // The empty folder in the middle must be skipped without leaving an empty place or a second
  // comma: the line reads "/opt/qc, /etc/ostrelix".
  portable.settings = {"/opt/qc", "", "/etc/ostrelix"};
  portable.besideExecutable = true;
  portable.logFolder = "/opt/qc/Log";
  portable.fallbackLogFolder = "";
  portable.dataFolder = "/opt/qc";
  const QString text = FilesText(portable);
  EXPECT_TRUE(text.contains("    /opt/qc, /etc/ostrelix\n")) << text.toStdString();
  EXPECT_TRUE(text.contains("  log (with LogConfig.txt): /opt/qc/Log\n")) << text.toStdString();

  // Both sides take the folders from the running system, so the check holds on any machine, and it
  // ties the help to the same function that was tested above with fixed folders.
  EXPECT_TRUE(CommandLine::HelpText().endsWith(FilesText(SystemStationFolders())));
}

}  // namespace
