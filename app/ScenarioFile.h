#pragma once

#include <QString>
#include <optional>

#include "app/CheckStation.h"
#include "platform/virtual/Scenario.h"

// What --simulate[=FILE] plays: the file, a scenario or a HID recording told
// apart by content (a recording's times divided by replaySpeed, 1 when none
// is given), or the built-in demo when file is empty. Nothing, with a
// one-line message in *error naming the file and the place in it, when it
// cannot be read or is neither, or when a replay speed is given for what is
// not a recording.
std::optional<Scenario> LoadScenario(const QString& file, std::optional<double> replaySpeed, QString* error);

// Where the reports of a --simulate run come from, for every result: the
// built-in demo or a scenario file (simulated), or a recording (replay), with
// the file's name and the SHA-256 of its bytes. modelOverride: --model.
CheckSource SimulationSource(const QString& file, const Scenario& scenario, const QString& modelOverride);
