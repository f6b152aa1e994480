#pragma once

#include <optional>
#include <string>

#include "platform/virtual/VirtualModel.h"

// A built-in model by name, else a model file (res/models/*.json form); on a
// mistake nothing, with *error saying why.
std::optional<VirtualModel> LoadModelNamedOrFile(const std::string& nameOrFile, std::string* error);

// A whole decimal number within [low, high].
bool ParseNumber(const char* text, long low, long high, long* value);
