/*
 * Turns the text of a settings file into a QcConfig and collects a message for what it could not
 * take as written. LoadQcConfig reads and parses the file, then hands the JSON tree and the
 * matching text to InterpretQcConfig, which judges the keys one group after another. A bad value
 * does not stop the reading: its field is left alone or gets a converted value, and a problem is
 * added. ParseShiftStarts and ParseHexLong do the work for single values, and DescribeQcConfig
 * puts a finished configuration back into words.
 */
#include "config/QcConfig.h"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "config/JsonReader.h"
#include "config/JsonSettings.h"
#include "config/PrintableText.h"
#include "config/QcConfigKeys.h"
#include "config/StationSettings.h"

namespace {

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// The range from '\t' to '\r' takes in line feed, vertical tab and form feed as well, whatever the
// locale.
bool IsCSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

// Blanks (spaces and tabs) at both ends taken off.
std::string_view Trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// "H:MM" or "HH:MM" as minutes after midnight; nothing otherwise.
std::optional<int> TimeOfDay(std::string_view text) {
  const std::size_t colon = text.find(':');
  // The colon's place fixes the length: "7:30" has it at 1 with 4 characters, "07:30" at 2 with 5.
  // The fixed indexes below rely on this check.
  if (colon == std::string_view::npos || colon == 0 || colon > 2 || text.size() != colon + 3) return std::nullopt;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i != colon && !IsDigit(text[i])) return std::nullopt;
  }
  const int hours = colon == 1 ? text[0] - '0' : (text[0] - '0') * 10 + (text[1] - '0');
  const int minutes = (text[colon + 1] - '0') * 10 + (text[colon + 2] - '0');
  if (hours > 23 || minutes > 59) return std::nullopt;
  return hours * 60 + minutes;
}

}  // namespace

// Splits the text at commas and gives minutes after midnight in rising order: "19:30, 7:30"
// becomes 450 and 1170. Blank text is valid and gives an empty list, which differs from the empty
// optional of a refusal. One bad item refuses the whole list.
std::optional<std::vector<int>> ParseShiftStarts(std::string_view text, std::string* why) {
  const auto fail = [why](std::string reason) -> std::optional<std::vector<int>> {
    if (why != nullptr) *why = std::move(reason);
    return std::nullopt;
  };
  std::vector<int> minutes;
  if (Trimmed(text).empty()) return minutes;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = Trimmed(text.substr(start, comma == std::string_view::npos ? comma : comma - start));
    // A comma at the end arrives here too: "7:30," leaves an empty last item.
    if (item.empty()) return fail("a time is missing between commas");
    const std::optional<int> time = TimeOfDay(item);
    if (!time) return fail("\"" + Printable(std::string(item), 64) + "\" is not a time of day HH:MM");
    // Compared as minutes, not as text, so "7:30" and "07:30" count as the same time.
    if (std::find(minutes.begin(), minutes.end(), *time) != minutes.end()) {
      // Needs no escaping: TimeOfDay has accepted the item, so it holds only digits and a colon.
      return fail(std::string(item) + " is given twice");
    }
    minutes.push_back(*time);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  std::sort(minutes.begin(), minutes.end());
  return minutes;
}

// Hours always get two digits, so 450 is written "07:30" even when the file said "7:30".
// ParseShiftStarts can read the result back.
std::string ShiftStartsText(const std::vector<int>& minutes) {
  std::string text;
  for (const int m : minutes) {
    char time[16];
    std::snprintf(time, sizeof time, "%02d:%02d", m / 60, m % 60);
    text += (text.empty() ? "" : ", ") + std::string(time);
  }
  return text;
}

// Reads leading blanks, a sign, an optional 0x and then hexadecimal digits up to the first other
// character. Text without digits gives 0, and a value out of range is held at the nearest end of
// the 32-bit range rather than wrapped.
int32_t ParseHexLong(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && IsCSpace(text[i])) {
    ++i;
  }
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  // "0x" counts as a prefix only before a digit; "0xg" reads as 0.
  if (i + 2 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigitValue(text[i + 2]) >= 0) {
    i += 2;
  }
  constexpr uint64_t kLimit = uint64_t{1} << 31;  // the magnitude of INT32_MIN
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    const int digit = HexDigitValue(text[i]);
    if (digit < 0) {
      break;
    }
    // Held at one above the limit, so a digit string of any length cannot overflow the 64 bits.
    // Once there it stays there, because each further digit multiplies by 16.
    magnitude = std::min(magnitude * 16 + static_cast<uint64_t>(digit), kLimit + 1);
  }
  if (negative) {
    // Negated in 64 bits, because a magnitude of 2^31 does not fit a positive int32_t although its
    // negative does.
    return magnitude > kLimit ? std::numeric_limits<int32_t>::min()
                              : static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  // The positive side ends one lower than the negative: "80000000" gives 2147483647, while
  // "-80000000" is exactly the minimum.
  return magnitude >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

// Builds the configuration from defaults and overwrites a field only when its key holds something
// usable. Unknown keys are told first and the station's keys last. problems may be null, and the
// result is the same without it; sourceText serves only to name places in messages.
QcConfig InterpretQcConfig(const Json::Value& root, std::vector<std::string>* problems, std::string_view sourceText) {
  const auto problem = [problems](std::string text) {
    if (problems != nullptr) {
      problems->push_back(std::move(text));
    }
  };
  // Where a value is in the file, when the text is known: "line 4, column 17: ".
  const auto placeOf = [sourceText](const Json::Value& value) {
    // An offset that does not fit the text gives no place at all rather than a wrong one.
    if (sourceText.empty() || value.getOffsetStart() < 0 ||
        static_cast<std::size_t>(value.getOffsetStart()) > sourceText.size()) {
      return std::string();
    }
    const auto [line, column] = JsonLineColumn(sourceText, value.getOffsetStart());
    return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": ";
  };
  QcConfig config;
  // Must come before the lookups below: JsonCpp throws when a member is asked of an array, a text
  // or a number.
  if (!root.isObject()) {
    problem("the top level is not an object: no setting is read");
    return config;
  }
  for (const std::string& key : root.getMemberNames()) {
    if (FindQcConfigKey(key) == nullptr) {
      problem("unknown key \"" + Printable(key, 64) + "\" (the keys are " + QcConfigKeyNames() + ")");
    }
  }
  if (root.isMember("OffsetX") && root.isMember("OffsetY")) {
    const Json::Value& x = root["OffsetX"];
    const Json::Value& y = root["OffsetY"];
    // Both are tested before either is stored, so one bad offset never leaves a half-set pair.
    // Convertible is wider than whole: 1.5, true and null pass as 1, 1 and 0, and the loop below
    // tells of them.
    if (x.isConvertibleTo(Json::intValue) && y.isConvertibleTo(Json::intValue)) {
      config.offsetX = x.asInt();
      config.offsetY = y.asInt();
      for (const auto& [key, value] : {std::pair{"OffsetX", &x}, std::pair{"OffsetY", &y}}) {
        if (!value->isNumeric() || (value->isDouble() && !value->isIntegral())) {
          problem(std::string(key) + " is not a whole number: read as " + std::to_string(value->asInt()));
        }
      }
    } else {
      problem(std::string(x.isConvertibleTo(Json::intValue) ? "OffsetY" : "OffsetX") +
              " is not a number within the 32-bit range: both offsets stay 0");
    }
  } else if (root.isMember("OffsetX") || root.isMember("OffsetY")) {
    problem(root.isMember("OffsetX") ? "OffsetX without OffsetY: both offsets stay 0"
                                     : "OffsetY without OffsetX: both offsets stay 0");
  }
  if (root.isMember("VendorInfo")) {
    if (root["VendorInfo"].isString()) {
      config.vendorInfo = root["VendorInfo"].asString();
    } else {
      problem("VendorInfo is not a text: the default is shown");
    }
  }
  if (root.isMember("Language")) {
    const Json::Value& language = root["Language"];
    const std::string value = language.isString() ? language.asString() : std::string();
    // The match is exact, so "EN" is refused like an unknown language.
    if (language.isString() && (value == "en" || value == "zh" || value == "auto")) {
      config.language = value == "zh"     ? LanguageSetting::Chinese
                        : value == "auto" ? LanguageSetting::Auto
                                          : LanguageSetting::English;
    } else {
      problem("Language is not \"en\", \"zh\" or \"auto\": English is used");
    }
  }
  // field comes in holding its default, which is why the message can name the value that stays in
  // use. 500.0 counts as whole; 0, -5 and 0.5 do not pass.
  const auto megabytes = [&root, &problem](const char* key, int64_t& field) {
    if (!root.isMember(key)) return;
    const Json::Value& v = root[key];
    if (v.isIntegral() && v.isInt64() && v.asInt64() > 0) {
      field = v.asInt64();
    } else {
      problem(std::string(key) + " is not a whole number above 0: " + std::to_string(field) + " is used");
    }
  };
  if (root.isMember("Recording")) {
    if (root["Recording"].isBool()) {
      config.recording = root["Recording"].asBool();
    } else {
      problem("Recording is not true or false: connections are recorded");
    }
  }
  megabytes("RecordingFileMB", config.recordingFileMB);
  megabytes("RecordingFolderMB", config.recordingFolderMB);
  // On a const object JsonCpp gives a null value for a missing key and adds nothing, so without
  // VID the loop below is passed over.
  const Json::Value& vendorIds = root["VID"];
  if (root.isMember("VID") && !vendorIds.isArray()) {
    problem("VID is not an array of texts: no vendor id is read");
  }
  if (vendorIds.isArray()) {
    for (Json::ArrayIndex i = 0; i < vendorIds.size(); ++i) {
      const Json::Value& element = vendorIds[i];
      const std::string where = "VID[" + std::to_string(i) + "]";
      // asString throws for arrays and objects, so they are passed over first. Numbers, booleans
      // and null do convert; null becomes an empty text and is read as id 0.
      if (element.isArray() || element.isObject()) {
        problem(where + " is not a text: skipped");
        continue;
      }
      const std::string text = element.asString();
      const int32_t number = ParseHexLong(text);
      // Keeps the low 16 bits: "1256c" is stored as 0x256c and "-1" as 0xffff, both with a problem
      // told below.
      const auto id = static_cast<uint16_t>(static_cast<uint32_t>(number) & 0xFFFFu);
      config.vendorIds.insert(id);
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(id));
      std::string message = where;
      // A bare number goes through its decimal digits: 9580 is read as 0x9580, not as 0x256c,
      // which is its value. The message therefore shows the id that came out.
      if (!element.isString()) {
        message.append(" is not a text: ").append(Printable(text, 64)).append(" is read as hexadecimal, ").append(hex);
        problem(message.append("; write ids as texts"));
      } else if (text.find_first_of("0123456789abcdefABCDEF") == std::string::npos) {
        problem(
            message.append(" \"").append(Printable(text, 64)).append("\" holds no hexadecimal number: read as 0x0000"));
      } else if (number < 0 || number > 0xFFFF) {
        problem(
            message.append(" \"").append(Printable(text, 64)).append("\" is not a 16-bit id: read as ").append(hex));
      }
    }
  }
  if (root.isMember("ShiftStart")) {
    const Json::Value& value = root["ShiftStart"];
    std::string why = "not a text";
    const auto minutes =
        value.isString() ? ParseShiftStarts(value.asString(), &why) : std::optional<std::vector<int>>();
    // A blank text gives an empty list, not a refusal, so it is taken without a problem.
    if (minutes) {
      config.shiftStartMinutes = *minutes;
    } else {
      problem(
          placeOf(value) + "ShiftStart " +
          (value.isString() ? "\"" + Printable(value.asString(), 64) + "\": " + why : std::string("is not a text")) +
          ": the day starts at midnight");
    }
  }
  // The station's keys: read where they are used, their problems told here.
  InterpretStationSettings(root, problems);
  return config;
}

std::string DescribeQcConfig(const QcConfig& config) {
  std::string text =
      "OffsetX " + std::to_string(config.offsetX) + ", OffsetY " + std::to_string(config.offsetY) + "; vendor ids";
  if (config.vendorIds.empty()) {
    text += " none";
  }
  // Starts as a blank so that the first id follows the words directly, as in "vendor ids 0x0001,
  // 0x256c".
  const char* separator = " ";
  for (const uint16_t id : config.vendorIds) {
    char hex[8];
    std::snprintf(hex, sizeof hex, "0x%04x", static_cast<unsigned>(id));
    text += separator;
    text += hex;
    separator = ", ";
  }
  const char* language = config.language == LanguageSetting::Chinese ? "zh"
                         : config.language == LanguageSetting::Auto  ? "auto"
                                                                     : "en";
  text += "; VendorInfo \"" + config.vendorInfo + "\"; Language " + language;
  if (!config.shiftStartMinutes.empty()) {
    text += "; ShiftStart " + ShiftStartsText(config.shiftStartMinutes);
  }
  return text;
}

QcConfig LoadQcConfig(const std::string& path) {
  return LoadQcConfig(path, nullptr);
}

// A file that cannot be read, is empty or does not parse gives the default configuration and a
// single problem with the reason. Otherwise the problems are those of InterpretQcConfig, added
// after whatever the caller's list already holds.
QcConfig LoadQcConfig(const std::string& path, std::vector<std::string>* problems) {
  Json::Value root;
  std::string error;
  // LoadJsonFile's steps, keeping the text: problems of values name their place.
  const std::optional<std::string> bytes = ReadWholeFile(path, &error);
  if (bytes && bytes->empty()) error = "empty";
  if (!bytes || bytes->empty() || !ParseJsonText(*bytes, root, kJsonUtf8Text, &error)) {
    if (problems != nullptr) {
      problems->push_back(error);
    }
    return {};
  }
  // The parser counts after a byte-order mark and ends at a zero byte.
  std::string_view text(*bytes);
  // The same cuts in the same order as in ParseJsonText, because the offsets of the values count
  // from where the parser began. With the three-byte mark left in, each offset would point three
  // bytes too early.
  text = text.substr(0, text.find('\0'));
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return InterpretQcConfig(root, problems, text);
}
