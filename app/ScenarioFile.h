#pragma once

#include <QString>
#include <optional>

#include "platform/virtual/Scenario.h"

// Scenario files are small; a larger file is a mistake, not a scenario.
inline constexpr std::size_t kMaxScenarioFileSize = 16 * 1024 * 1024;

// The scenario of --simulate[=FILE]: the file (a regular file of at most
// kMaxScenarioFileSize, opened without waiting and read within that bound),
// or the built-in demo for an empty name. On a mistake nothing, with a
// one-line message in *error naming the file and the place in it.
std::optional<Scenario> LoadScenario(const QString& file, QString* error);
