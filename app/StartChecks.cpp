#include "app/StartChecks.h"

#include "app/CommandLine.h"
#include "config/CheckedWriter.h"

QString CheckOutputFiles(const CommandLine& options) {
  const struct {
    const QString& file;
    const char* what;
  } outputs[] = {{options.traceFile, "the trace file"}, {options.screenshotFile, "the screenshot"}};
  for (const auto& output : outputs) {
    if (output.file.isEmpty() || (output.file == QLatin1String("-") && &output.file == &options.traceFile)) {
      continue;
    }
    const std::string why = CheckedWriter::WhyNotWritable(output.file.toStdString());
    if (!why.empty()) {
      return QStringLiteral("cannot write %1 %2: %3")
          .arg(QLatin1String(output.what), output.file, QString::fromStdString(why));
    }
  }
  return {};
}
