/*
 * Builds the parts a run needs from the options and the settings, each function handing back what
 * it made together with the reason when a part is absent. Only an unwritable trace or an
 * unreadable scenario is returned as a failure; absent golden models or an unknown data folder
 * leave a null pointer the caller has to check. The trace comes first in use, since MakeTablets
 * takes it for its warnings and for the device stack.
 */
#include "app/StationStart.h"

#include <json/value.h>

#include <cstdio>

#include "app/CommandLine.h"
#include "app/ScenarioFile.h"
#include "app/SettingsFiles.h"
#include "app/Trace.h"
#include "config/QcModels.h"
#include "config/SettingsFolders.h"
#include "device/TabletProtocol.h"

namespace StationStart {

bool OpenTrace(const CommandLine& options, std::unique_ptr<Trace>& trace) {
  if (options.traceFile.isEmpty()) {
    return true;
  }
  trace = std::make_unique<Trace>(options.traceFile.toStdString());
  if (!trace->IsOpen()) {
    // The error text belongs to the trace, so it is printed before the reset; after a failure the
    // caller holds null and not a trace that is not open.
    std::fprintf(stderr, "ostrelix: cannot write the trace file %s: %s\n", qPrintable(options.traceFile),
                 trace->openError().c_str());
    trace.reset();
    return false;
  }
  return true;
}

std::optional<Tablets> MakeTablets(const CommandLine& options, const QcConfig& settings, DeviceStack::Sinks sinks,
                                   Trace* trace, QString* error) {
  Tablets tablets;
  tablets.source.modelOverride = options.modelOverride.toStdString();
  if (!options.simulate) {
    tablets.stack = DeviceStack::ForSystem(std::move(sinks), trace);
    return tablets;
  }
  const auto scenario = LoadScenario(options.scenarioFile, options.replaySpeed, error);
  if (!scenario) {
    return std::nullopt;
  }
  // Replaces the whole source, so the override set above is passed in again here.
  tablets.source = SimulationSource(options.scenarioFile, *scenario, options.modelOverride);
  // A recording of a tablet this station does not look for would replay to
  // nobody: said instead of staying silent.
  const uint16_t vendor = scenario->model.vendorId;
  // All three must hold: the scenario is a replay, its vendor is not the built-in one, and
  // QC.cfg's list lacks it. The run goes on after the warning.
  if (scenario->replay && vendor != kTabletVendorId && settings.vendorIds.count(vendor) == 0) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "the recording's tablet has vendor id 0x%04x, which this station does not look for (0x%04x and "
                  "QC.cfg's VID): it will not be found",
                  vendor, kTabletVendorId);
    Warn(text, trace);
  }
  if (!tablets.source.identityKnown && tablets.source.modelOverride.empty()) {
    Warn(
        "the recording kept no identity of the unit: its identity cannot be checked, and without --model RDCODE "
        "nothing else is",
        trace);
  }
  // Made after the warnings; sinks is moved from here or in the branch for the system's tablets,
  // never in both.
  tablets.stack = DeviceStack::ForScenario(*scenario, std::move(sinks), trace);
  return tablets;
}

GoldenModels LoadGoldenModels(const Log& log) {
  GoldenModels golden;
  QcModelsLoad load = FindAndLoadQcModels();
  if (load.models) {
    golden.models = std::make_shared<const QcModels>(std::move(*load.models));
    log("Settings: QcModels.json: " + load.path);
    return golden;
  }
  golden.problem = load.error;
  // An empty path means no file was found, which is only logged. With a path, the file was found
  // but could not be used, and that is also kept as a mistake and printed.
  if (load.path.empty()) {
    // The checklist names the folders looked in with its "no golden model".
    log("Settings: " + load.error + ": every check says \"no golden model\"");
    return golden;
  }
  golden.mistake = "QcModels.json not used: " + load.error;
  log(*golden.mistake);
  std::fprintf(stderr, "ostrelix: %s\n", golden.mistake->c_str());
  return golden;
}

Results StartResults(const CommandLine& options, ResultRecorder::MessageSink messages, const Log& log) {
  Results results;
  const auto qcCfg = FindSettingsFile("QC.cfg");
  // Without QC.cfg an empty JSON value goes through the same interpretation, which yields the
  // defaults.
  results.station = qcCfg ? LoadStationSettings(qcCfg->path) : InterpretStationSettings(Json::Value());
  results.files = StationResultsFiles(SystemStationFolders(), UserStateFolder(), options.resultsFile.toStdString());
  // Leaves recorder null, while station and files are still filled in.
  if (results.files.database.empty()) {
    log("Results: no data folder is known: ended checks are shown but not kept");
    return results;
  }
  ResultRecorder::Options recorder;
  // The paths are copied and not moved, because files is returned to the caller as well.
  recorder.databasePath = results.files.database;
  recorder.fallbackPath = results.files.fallback;
  recorder.server = results.station.resultServer;
  recorder.privateFolders = results.files.privateFolders;
  recorder.uploadSimulated = results.station.uploadSimulated;
  log("Results: " + results.files.database);
  results.recorder = std::make_unique<ResultRecorder>(std::move(recorder), std::move(messages));
  return results;
}

}  // namespace StationStart
