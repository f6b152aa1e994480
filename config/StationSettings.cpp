#include "config/StationSettings.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "config/JsonSettings.h"

namespace {

std::string TextKey(const Json::Value& root, const char* key, std::size_t maxBytes) {
  if (!root.isObject() || !root.isMember(key) || !root[key].isString()) {
    return {};
  }
  std::string text = root[key].asString();
  return text.size() <= maxBytes && text.find('\0') == std::string::npos ? text : std::string();
}

}  // namespace

StationSettings InterpretStationSettings(const Json::Value& root) {
  StationSettings settings;
  settings.station = TextKey(root, "Station", 200);
  if (settings.station.empty()) {
    settings.station = HostName();
  }
  settings.resultServer = TextKey(root, "ResultServer", 4096);
  settings.askSerial =
      root.isObject() && root.isMember("AskSerial") && root["AskSerial"].isBool() && root["AskSerial"].asBool();
  return settings;
}

StationSettings LoadStationSettings(const std::string& path) {
  Json::Value root;
  if (!LoadJsonFile(root, kJsonUtf8Text, path)) {
    root = Json::Value();
  }
  return InterpretStationSettings(root);
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  if (gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
    return "station";
  }
  return name;
}

std::string AccountName() {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
      found->pw_name != nullptr && found->pw_name[0] != '\0') {
    return found->pw_name;
  }
  return std::to_string(getuid());
}
