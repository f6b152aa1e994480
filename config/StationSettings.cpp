/*
 * Turns the station's keys of a parsed JSON value into StationSettings, and looks up the host and
 * account names. A bad key never makes the reading fail: TextKey and BoolKey put the default in
 * its place and, when the caller gave a list, add a line saying so. LoadStationSettings gives no
 * list, so mistakes in the file pass silently there.
 */
#include "config/StationSettings.h"

#include <pwd.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "config/JsonSettings.h"
#include "config/PrintableText.h"

namespace {

using Problems = std::vector<std::string>*;

void Tell(Problems problems, std::string text) {
  if (problems != nullptr) problems->push_back(std::move(text));
}

// A text key; empty when missing or not usable (told, with what is used
// instead). Control characters are refused: the text goes into every stored
// result, exports and terminals.
std::string TextKey(const Json::Value& root, const char* key, std::size_t maxBytes, const char* instead,
                    Problems problems) {
  // The type is checked before isMember, which is meant for objects; a file may hold an array or a
  // bare number at its top.
  if (!root.isObject() || !root.isMember(key)) {
    return {};
  }
  const std::string why = " " + std::string(instead) + " is used";
  if (!root[key].isString()) {
    Tell(problems, std::string(key) + " is not a text:" + why);
    return {};
  }
  std::string text = root[key].asString();
  // The limit counts bytes, not characters: 200 bytes are accepted for Station and 201 refused,
  // and a non-ASCII letter in UTF-8 takes two or more.
  if (text.size() > maxBytes) {
    Tell(problems, std::string(key) + " is longer than " + std::to_string(maxBytes) + " bytes:" + why);
    return {};
  }
  if (HasControlCharacter(text)) {
    Tell(problems, std::string(key) + " holds a control character (\"" + Printable(text, 64) + "\"):" + why);
    return {};
  }
  return text;
}

bool BoolKey(const Json::Value& root, const char* key, Problems problems) {
  if (!root.isObject() || !root.isMember(key)) {
    return false;
  }
  // Only a JSON true or false passes; 1 or "true" is reported and read as false.
  if (!root[key].isBool()) {
    Tell(problems, std::string(key) + " is not true or false: false is used");
    return false;
  }
  return root[key].asBool();
}

}  // namespace

StationSettings InterpretStationSettings(const Json::Value& root, std::vector<std::string>* problems) {
  StationSettings settings;
  settings.station = TextKey(root, "Station", StationSettings::kMaxStationBytes, "the host name", problems);
  // Covers a missing, a refused and an empty name alike; an empty one gets here without a problem
  // line.
  if (settings.station.empty()) {
    settings.station = HostName();
  }
  settings.resultServer =
      TextKey(root, "ResultServer", StationSettings::kMaxResultServerBytes, "no results server", problems);
  settings.askSerial = BoolKey(root, "AskSerial", problems);
  settings.uploadSimulated = BoolKey(root, "UploadSimulated", problems);
  return settings;
}

StationSettings LoadStationSettings(const std::string& path) {
  Json::Value root;
  if (!LoadJsonFile(root, kJsonUtf8Text, path)) {
    // Drops whatever a failed load left behind, so that every key counts as missing.
    root = Json::Value();
  }
  return InterpretStationSettings(root);
}

std::string HostName() {
  char name[HOST_NAME_MAX + 1] = {};
  // One byte less than the array is offered, so the last zero stays and a cut name is still
  // terminated.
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
    // pw_name points into buffer, so it is copied into the returned string before the buffer goes.
    return found->pw_name;
  }
  return std::to_string(getuid());
}
