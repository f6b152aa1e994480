#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/CheckStation.h"
#include "app/DeviceStack.h"
#include "app/ResultsFiles.h"
#include "config/QcConfig.h"
#include "config/StationSettings.h"
#include "store/ResultRecorder.h"

struct CommandLine;
struct QcModels;
class Trace;

// What the window and the probe start alike, made the same way for both:
// the trace of --trace, the tablets (a scenario's virtual ones with
// --simulate, else the system's), the golden models and the station's
// results (QC.cfg's station keys, the store and its recorder). Each step
// says what it found through the caller's log (the window's log file, the
// probe's "log" lines).
//
// Thread: the thread that runs the program (the GUI thread for the window).
namespace StationStart {

using Log = std::function<void(const std::string& line)>;

// The trace file of --trace (null without it). False when it cannot be
// written; why is on standard error.
bool OpenTrace(const CommandLine& options, std::unique_ptr<Trace>& trace);

struct Tablets {
  std::unique_ptr<DeviceStack> stack;
  CheckSource source;  // where the reports come from, for every result
};
// With --simulate the scenario's (a recording of a tablet this station does
// not look for, or one that kept no identity, is warned of), else the
// system's. Nothing, and *error, when the scenario cannot be read.
std::optional<Tablets> MakeTablets(const CommandLine& options, const QcConfig& settings, DeviceStack::Sinks sinks,
                                   Trace* trace, QString* error);

struct GoldenModels {
  std::shared_ptr<const QcModels> models;  // null: none, `problem` says why
  std::string problem;
  // A QcModels.json with a mistake: "QcModels.json not used: ..." (also
  // said on standard error), for the window to show once it is up.
  std::optional<std::string> mistake;
};
GoldenModels LoadGoldenModels(const Log& log);

struct Results {
  StationSettings station;  // QC.cfg's station keys (defaults without QC.cfg)
  ResultsFiles files;
  std::unique_ptr<ResultRecorder> recorder;  // null: no data folder is known
};
// The recorder's messages come on its threads: `messages` hands them on.
Results StartResults(const CommandLine& options, ResultRecorder::MessageSink messages, const Log& log);

}  // namespace StationStart
