#include "app/StartChecks.h"

#include "app/CommandLine.h"
#include "config/TargetFile.h"

QString CheckOutputFiles(const CommandLine& options) {
  const struct {
    const QString& file;
    const char* what;
    TargetFile::Mode mode;  // as its writer writes it
  } outputs[] = {
      {options.traceFile, "the trace file", TargetFile::Mode::Truncate},
      {options.screenshotFile, "the screenshot", TargetFile::Mode::Replace},
      {options.recordFile, "the recording", TargetFile::Mode::Replace},
  };
  for (const auto& output : outputs) {
    if (output.file.isEmpty() || (output.file == QLatin1String("-") && &output.file == &options.traceFile)) {
      continue;
    }
    const std::string why = TargetFile::WhyNot(output.file.toStdString(), output.mode);
    if (!why.empty()) {
      return QStringLiteral("cannot write %1 %2: %3")
          .arg(QLatin1String(output.what), output.file, QString::fromStdString(why));
    }
  }
  return {};
}
