#include "app/ReportRun.h"

#include <cctype>
#include <cstdio>
#include <optional>

#include "app/CommandLine.h"
#include "app/ReportFigures.h"
#include "app/ResultsFiles.h"
#include "app/TestReport.h"
#include "config/SettingsFolders.h"
#include "store/SqliteResultStore.h"
#include "store/UtcTime.h"

namespace {

int Fail(const std::string& message) {
  std::fprintf(stderr, "ostrelix: %s\n", message.c_str());
  return 1;
}

int Save(const QByteArray& pdf, const CommandLine& options, const QString& what) {
  QString why;
  if (!SaveReport(pdf, options.reportFile, &why)) {
    return Fail(why.toStdString());
  }
  std::printf("%s written to %s\n", what.toUtf8().constData(), options.reportFile.toLocal8Bit().constData());
  return 0;
}

}  // namespace

int RunReport(const CommandLine& options) {
  const bool unit = !options.reportResultId.isEmpty() || !options.reportSerial.isEmpty();
  if (!unit && !options.sinceUtcMs) {
    std::fprintf(stderr,
                 "ostrelix: --report needs --result ID, --serial SERIAL or --since DATE\n"
                 "Try 'ostrelix --help' for more information.\n");
    return 2;
  }
  const ResultsFiles files =
      StationResultsFiles(SystemStationFolders(), UserStateFolder(), options.resultsFile.toStdString());
  if (files.database.empty()) {
    return Fail("no results store: neither a data folder nor --results is known");
  }
  SqliteResultStore store(files.database);
  if (const StoreStatus opened = store.Open(SqliteResultStore::Mode::ReadOnly); !opened.ok()) {
    return Fail(opened.message);
  }
  ResultFilter filter;
  if (unit) {
    // Ids are stored in lower case; one typed in upper case is the same id.
    if (!options.reportResultId.isEmpty()) filter.resultId = options.reportResultId.toLower().toStdString();
    if (!options.reportSerial.isEmpty()) filter.serial = options.reportSerial.toStdString();
    std::optional<CheckResult> latest;  // oldest first: the last one read is the latest
    const StoreStatus read = store.Query(filter, [&latest](const CheckResult& r) {
      latest = r;
      return true;
    });
    if (!read.ok()) return Fail(read.message);
    if (!latest) {
      return Fail(filter.resultId ? "no result " + *filter.resultId + " in " + store.Describe()
                                  : "no result of the serial " + *filter.serial + " in " + store.Describe());
    }
    return Save(UnitReportPdf(*latest), options,
                QStringLiteral("test report of %1 (serial %2, %3)")
                    .arg(QString::fromStdString(latest->resultId), QString::fromStdString(latest->serial),
                         QLatin1String(VerdictName(latest->verdict))));
  }
  filter.sinceUtcMs = options.sinceUtcMs;
  filter.untilUtcMs = options.untilUtcMs;
  ShiftSummaryBuilder builder;
  int64_t checks = 0;
  const StoreStatus read = store.Query(filter, [&](const CheckResult& r) {
    builder.Add(r);
    ++checks;
    return true;
  });
  if (!read.ok()) return Fail(read.message);
  const QString scope = QStringLiteral("Checks started from %1 %2 (UTC), from %3")
                            .arg(QString::fromStdString(FormatUtc(*options.sinceUtcMs)),
                                 options.untilUtcMs ? QStringLiteral("until before ") +
                                                          QString::fromStdString(FormatUtc(*options.untilUtcMs))
                                                    : QStringLiteral("on"),
                                 QString::fromStdString(store.Describe()));
  return Save(SummaryReportPdf(builder.Take(), scope), options, QStringLiteral("summary of %1 checks").arg(checks));
}
