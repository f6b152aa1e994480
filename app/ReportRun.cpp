/*
 * Turns the report options of a command line into one PDF on disk. RunReport settles which kind of
 * report is asked for, OpenSource picks the station's SQLite store or the fleet's PostgreSQL
 * server, and both kinds of report read their checks through ResultSource::Query. A test report
 * keeps the last check read, while a summary feeds the checks one by one to a ShiftSummaryBuilder.
 * The PDF is made only after the query has succeeded, so a read that breaks off gives an error and
 * not a half-filled report.
 */
#include "app/ReportRun.h"

#include <json/value.h>

#include <cctype>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>

#include "app/CommandLine.h"
#include "app/ReportFigures.h"
#include "app/ResultsFiles.h"
#include "app/TestReport.h"
#include "config/PrintableText.h"
#include "config/SettingsFolders.h"
#include "config/StationSettings.h"
#include "store/PostgresResultStore.h"
#include "store/ResultRecorder.h"
#include "store/SqliteResultStore.h"
#include "store/UtcTime.h"

namespace {

// Returns 1, the exit status, so a caller can tell the error and leave in one statement.
// OpenSource drops the value, because RunReport turns its empty result into 1 without a second
// message.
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

// Where the report's results come from: the station's store, or the
// fleet's server. Both give the results a filter takes, oldest first.
struct ResultSource {
  // OpenSource sets one of the two before it returns a source. Query and Describe test only fleet
  // and otherwise use station unasked, so a source with neither would dereference null.
  std::unique_ptr<SqliteResultStore> station;
  std::unique_ptr<PostgresResultStore> fleet;

  StoreStatus Query(const ResultFilter& filter, const std::function<bool(const CheckResult&)>& each) {
    return fleet ? fleet->Query(filter, each) : station->Query(filter, each);
  }
  std::string Describe() const { return fleet ? fleet->Describe() : station->Describe(); }
};

// The source the options name; nothing (with the message told) when it
// cannot be used.
std::optional<ResultSource> OpenSource(const CommandLine& options) {
  ResultSource source;
  if (options.fromServer) {
    // The server of QC.cfg, as the station uploads to it: the password from
    // the PostgreSQL password file, the uploader's bound on every wait.
    const auto qcCfg = FindSettingsFile("QC.cfg");
    // Without a QC.cfg the settings are those of a null JSON value, so one test of resultServer
    // serves both cases and qcCfg only picks the message.
    const StationSettings station = qcCfg ? LoadStationSettings(qcCfg->path) : InterpretStationSettings(Json::Value());
    if (station.resultServer.empty()) {
      Fail(qcCfg ? "--from-server: " + Printable(qcCfg->path) + " names no ResultServer"
                 : std::string("--from-server: no QC.cfg names a ResultServer (ostrelix --check-config says where it "
                               "is looked for)"));
      return std::nullopt;
    }
    // Checked before the store is built, so a refused connection string ends here with its own
    // message and not later as a failed query.
    if (const StoreStatus usable = PostgresResultStore::CheckConnection(station.resultServer); !usable.ok()) {
      Fail(usable.message);
      return std::nullopt;
    }
    source.fleet = std::make_unique<PostgresResultStore>(station.resultServer, ResultRecorder::Options().serverTimeout);
    return source;
  }
  // Only the database path matters here; results waiting in the fallback file are not part of a
  // report.
  const ResultsFiles files =
      StationResultsFiles(SystemStationFolders(), UserStateFolder(), options.resultsFile.toStdString());
  if (files.database.empty()) {
    Fail("no results store: neither a data folder nor --results is known");
    return std::nullopt;
  }
  source.station = std::make_unique<SqliteResultStore>(files.database);
  if (const StoreStatus opened = source.station->Open(SqliteResultStore::Mode::ReadOnly); !opened.ok()) {
    Fail(opened.message);
    return std::nullopt;
  }
  return source;
}

}  // namespace

int RunReport(const CommandLine& options) {
  // An id or a serial takes precedence over a span: with either, the since and until options are
  // not looked at. Past the next test, a run that is not for a unit has sinceUtcMs, which the
  // summary dereferences.
  const bool unit = !options.reportResultId.isEmpty() || !options.reportSerial.isEmpty();
  if (!unit && !options.sinceUtcMs) {
    std::fprintf(stderr,
                 "ostrelix: --report needs --result ID, --serial SERIAL or --since DATE\n"
                 "Try 'ostrelix --help' for more information.\n");
    return 2;
  }
  std::optional<ResultSource> store = OpenSource(options);
  if (!store) {
    return 1;
  }
  ResultFilter filter;
  if (unit) {
    // Ids are stored in lower case; one typed in upper case is the same id.
    if (!options.reportResultId.isEmpty()) filter.resultId = options.reportResultId.toLower().toStdString();
    if (!options.reportSerial.isEmpty()) filter.serial = options.reportSerial.toStdString();
    std::optional<CheckResult> latest;  // oldest first: the last one read is the latest
    const StoreStatus read = store->Query(filter, [&latest](const CheckResult& r) {
      latest = r;
      return true;
    });
    if (!read.ok()) return Fail(read.message);
    if (!latest) {
      // With no id in the filter the serial must be there, since unit means that at least one was
      // given.
      return Fail(filter.resultId ? "no result " + *filter.resultId + " in " + store->Describe()
                                  : "no result of the serial " + *filter.serial + " in " + store->Describe());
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
  const StoreStatus read = store->Query(filter, [&](const CheckResult& r) {
    builder.Add(r);
    ++checks;
    return true;
  });
  if (!read.ok()) return Fail(read.message);
  // One arg() call with all three texts replaces the markers in a single pass, so a "%1" inside
  // the store's description stays as it is.
  const QString scope = QStringLiteral("Checks started from %1 %2 (UTC), from %3")
                            .arg(QString::fromStdString(FormatUtc(*options.sinceUtcMs)),
                                 options.untilUtcMs ? QStringLiteral("until before ") +
                                                          QString::fromStdString(FormatUtc(*options.untilUtcMs))
                                                    : QStringLiteral("on"),
                                 QString::fromStdString(store->Describe()));
  return Save(SummaryReportPdf(builder.Take(), scope), options, QStringLiteral("summary of %1 checks").arg(checks));
}
