#pragma once

#include <QString>
#include <optional>

#include "platform/virtual/Scenario.h"

// The scenario of --simulate[=FILE]: the file, or the built-in demo when
// file is empty. Nothing, with a message in *error, when it cannot be read
// or is not a scenario.
std::optional<Scenario> LoadScenario(const QString& file, QString* error);
