#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/virtual/Scenario.h"
#include "record/ReplaySpeed.h"

// What --simulate=FILE plays: a scenario (a JSON object,
// docs/scenario-format.md) or a HID recording (docs/recordings.md), told
// apart by their content.
enum class SimulationKind { Scenario, Recording, Unknown };

// From the start of a file: after a byte-order mark and blank space, "{" (or
// a JSON comment) is a scenario; "#" or a header line such as "R:", "I:",
// "E:" a recording.
SimulationKind SniffSimulation(std::string_view head);

// The scenario that FILE describes or that replays it; nothing on a mistake,
// with a message that names the file and the place (line of a recording,
// field of a scenario). Files are read bounded: a scenario up to 16 MiB, a
// recording up to 64 MiB.
std::optional<Scenario> LoadSimulationFile(const std::string& path, double replaySpeed, std::string* error);
// The same for a text in memory; name is used in the messages.
std::optional<Scenario> ParseSimulation(std::string_view text, const std::string& name, double replaySpeed,
                                        std::string* error);
