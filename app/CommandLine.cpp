#include "app/CommandLine.h"

#include <cstdio>

std::optional<CommandLine> CommandLine::Parse(const QStringList& arguments, QString* error) {
  CommandLine options;
  const auto fail = [error](const QString& message) {
    if (error != nullptr) {
      *error = message;
    }
    return std::nullopt;
  };
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& arg = arguments[i];
    const auto value = [&](const char* name) -> std::optional<QString> {
      const QString prefix = QString::fromLatin1(name) + QLatin1Char('=');
      if (arg.startsWith(prefix)) {
        return arg.mid(prefix.size());
      }
      if (i + 1 < arguments.size()) {
        return arguments[++i];
      }
      return std::nullopt;
    };
    const auto is = [&arg](const char* name) {
      return arg == QLatin1String(name) || arg.startsWith(QString::fromLatin1(name) + QLatin1Char('='));
    };
    if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
      options.help = true;
    } else if (arg == QLatin1String("--simulate")) {
      options.simulate = true;
    } else if (arg.startsWith(QLatin1String("--simulate="))) {
      options.simulate = true;
      options.scenarioFile = arg.mid(11);
      if (options.scenarioFile.isEmpty()) {
        return fail(QStringLiteral("--simulate= needs a scenario file"));
      }
    } else if (is("--run-for")) {
      const auto text = value("--run-for");
      bool ok = false;
      const double seconds = text ? text->toDouble(&ok) : 0.0;
      if (!ok || seconds <= 0 || seconds > 7 * 24 * 3600) {
        return fail(QStringLiteral("--run-for needs a number of seconds greater than 0"));
      }
      options.runForSeconds = seconds;
    } else if (is("--screenshot")) {
      const auto file = value("--screenshot");
      if (!file || file->isEmpty()) {
        return fail(QStringLiteral("--screenshot needs a file name"));
      }
      options.screenshotFile = *file;
    } else if (is("--trace")) {
      const auto file = value("--trace");
      if (!file || file->isEmpty()) {
        return fail(QStringLiteral("--trace needs a file name"));
      }
      options.traceFile = *file;
    } else if (arg == QLatin1String("--probe")) {
      options.probe = true;
    } else if (is("--probe-seconds")) {
      const auto text = value("--probe-seconds");
      bool ok = false;
      const double seconds = text ? text->toDouble(&ok) : 0.0;
      if (!ok || seconds <= 0 || seconds > 7 * 24 * 3600) {
        return fail(QStringLiteral("--probe-seconds needs a number of seconds greater than 0"));
      }
      options.probeSeconds = seconds;
    } else if (is("--probe-feature")) {
      const auto text = value("--probe-feature");
      const QStringList parts = text ? text->split(QLatin1Char(',')) : QStringList{};
      bool commandOk = false;
      bool valueOk = false;
      const uint command = parts.size() == 2 ? parts[0].trimmed().toUInt(&commandOk, 0) : 0;
      const int number = parts.size() == 2 ? parts[1].trimmed().toInt(&valueOk, 0) : 0;
      if (!commandOk || !valueOk || command > 0xFFFF) {
        return fail(QStringLiteral("--probe-feature needs COMMAND,VALUE (a 16-bit command, a 32-bit value)"));
      }
      options.probeFeature = std::make_pair(static_cast<uint16_t>(command), static_cast<int32_t>(number));
    } else {
      return fail(QStringLiteral("unknown option: %1").arg(arg));
    }
  }
  return options;
}

std::optional<CommandLine> CommandLine::ParseOrExplain(const QStringList& arguments, int* exitCode) {
  QString error;
  auto options = Parse(arguments, &error);
  if (!options) {
    std::fprintf(stderr, "ostrelix: %s\n%s", qPrintable(error), qPrintable(HelpText()));
    *exitCode = 2;
    return std::nullopt;
  }
  if (options->help) {
    std::fputs(qPrintable(HelpText()), stdout);
    *exitCode = 0;
    return std::nullopt;
  }
  return options;
}

QString CommandLine::HelpText() {
  return QStringLiteral(
      "Usage: ostrelix [options]\n"
      "Quality-check station for pen tablets.\n"
      "\n"
      "Options:\n"
      "  --simulate[=SCENARIO]  attach the virtual tablet: the built-in demo, or the\n"
      "                         scenario file SCENARIO (JSON, see docs/scenario-format.md)\n"
      "  --run-for SECONDS      quit after SECONDS\n"
      "  --screenshot FILE      save the canvas as PNG when the program quits\n"
      "  --trace FILE           write what the program shows and does as JSON lines\n"
      "                         (see docs/trace-format.md)\n"
      "  --probe                find the tablet without a window: print its DeviceInfo,\n"
      "                         battery and product name, its reports and their rate,\n"
      "                         connections and disconnections; exit status 0 when a\n"
      "                         tablet was found, 1 when none was\n"
      "  --probe-seconds SECONDS  how long the probe runs (5)\n"
      "  --probe-feature COMMAND,VALUE\n"
      "                         with --probe: send the vendor command once connected\n"
      "                         (numbers in decimal, or hexadecimal with 0x)\n"
      "  -h, --help             show this text\n"
      "\n"
      "Qt's own options work too, e.g. -platform offscreen for a run without a display.\n");
}
