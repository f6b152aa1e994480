/*
 * Turns command-line style text into checked values: a model, looked up among the built-in names
 * before the file system, or a number in a range.
 */
#include "hil/ModelFile.h"

#include <json/json.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>

std::optional<VirtualModel> LoadModelNamedOrFile(const std::string& nameOrFile, std::string* error) {
  if (auto model = VirtualModel::BuiltIn(nameOrFile)) return model;
  std::ifstream in(nameOrFile);
  if (!in) {
    *error = "no built-in model and no file named " + nameOrFile;
    return std::nullopt;
  }
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string parseError;
  if (!Json::parseFromStream(builder, in, &root, &parseError)) {
    *error = nameOrFile + ": " + parseError;
    return std::nullopt;
  }
  return VirtualModel::FromJson(root, error);
}

bool ParseNumber(const char* text, long low, long high, long* value) {
  char* end = nullptr;
  errno = 0;
  *value = std::strtol(text, &end, 10);
  // Text without digits, trailing characters ("12x") and overflow, seen through errno, all fail;
  // *value is written even then.
  return errno == 0 && end != text && *end == '\0' && *value >= low && *value <= high;
}
