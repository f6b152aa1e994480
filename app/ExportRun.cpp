/*
 * Runs the command-line export: finds the results store, narrows it by the given times and
 * verdict, and writes the matches to the export file. The return value is 0 on success and 1 when
 * no store path is known or the export fails.
 */
#include "app/ExportRun.h"

#include <cstdio>

#include "app/CommandLine.h"
#include "app/ResultsFiles.h"
#include "config/SettingsFolders.h"
#include "store/ResultExport.h"

int RunExport(const CommandLine& options) {
  const ResultsFiles files =
      StationResultsFiles(SystemStationFolders(), UserStateFolder(), options.resultsFile.toStdString());
  if (files.database.empty()) {
    std::fprintf(stderr, "ostrelix: no results store: neither a data folder nor --results is known\n");
    return 1;
  }
  ResultFilter filter;
  filter.sinceUtcMs = options.sinceUtcMs;
  filter.untilUtcMs = options.untilUtcMs;
  filter.verdict = options.verdictFilter;
  const ExportOutcome outcome = ExportResults(files.database, options.exportFile.toStdString(), filter);
  if (!outcome.ok) {
    std::fprintf(stderr, "ostrelix: %s\n", outcome.message.c_str());
    return 1;
  }
  // The cast gives %lld the exact type it requires.
  std::printf("%lld results exported to %s\n", static_cast<long long>(outcome.results),
              options.exportFile.toLocal8Bit().constData());
  return 0;
}
