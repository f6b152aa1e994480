#pragma once

#include <json/value.h>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// The settings of QC.cfg, a JSON object:
//   "OffsetX", "OffsetY": numbers added to the computed offsets when screen
//       calibration is written; they take effect only together.
//   "VID": an array of texts, each a hexadecimal vendor id such as "0x256c",
//       that device discovery accepts besides the maker's own.
//   "VendorInfo": the text of the vendor-information line that the hidden
//       key sequence reveals (UTF-8); kDefaultVendorInfo without it.
//   "Language": the screen's labels: "en" English (the default), "zh"
//       Chinese, "auto" Chinese when the system's locale is Chinese.
//   "Recording": false turns the recording of connections off at start (the
//       menu turns it on again); true or missing leaves it on.
//   "RecordingFileMB", "RecordingFolderMB": the size limits of one recording
//       and of the recordings folder, in MiB (whole numbers above 0; other
//       values leave the defaults). The recorder keeps them within its own
//       bounds (RecordingLimits).
//   "ShiftStart": the local times of day at which a shift begins, as a text
//       "06:00,14:00,22:00" (HH:MM, 24-hour, commas between); the day
//       panel counts since the latest of them. Empty or missing: the day
//       starts at midnight. A value with any mistake is refused whole.
// Keys are matched exactly; other keys are ignored (and told as problems).
// config/QcConfigKeys.h lists every key, the station's too.
inline constexpr const char* kDefaultVendorInfo = "Ostrelix pen tablet quality check";

// The "Language" key.
enum class LanguageSetting { English, Chinese, Auto };

struct QcConfig {
  int32_t offsetX = 0;
  int32_t offsetY = 0;
  std::set<uint16_t> vendorIds;
  std::string vendorInfo = kDefaultVendorInfo;
  LanguageSetting language = LanguageSetting::English;
  bool recording = true;
  int64_t recordingFileMB = 32;
  int64_t recordingFolderMB = 1024;
  // ShiftStart: minutes after local midnight, ascending, each once; empty:
  // the day starts at midnight.
  std::vector<int> shiftStartMinutes{};

  bool operator==(const QcConfig&) const = default;
};

// Reads QC.cfg at path (as UTF-8). A missing, unreadable, empty or invalid
// file gives the defaults: both offsets 0 and no vendor ids. The maker's own
// vendor id is not added here.
QcConfig LoadQcConfig(const std::string& path);
// The same, adding to *problems one line for each thing in the file that was
// not used as written: a file that cannot be read, is not UTF-8 or not valid
// JSON, a key that is unknown, of the wrong type or without its partner (the
// station's keys of StationSettings included). The settings are the same as
// without problems.
QcConfig LoadQcConfig(const std::string& path, std::vector<std::string>* problems);

// The settings held by a parsed QC.cfg. A top level that is not an object has
// none of the keys.
//  - Offsets: both keys present, each converted like Json::Value::asInt (reals
//    truncated toward zero, true 1, false and null 0). When either value
//    cannot be converted (a text, an array, an object, a number outside the
//    signed 32-bit range), the pair is ignored and both stay 0, as when a key
//    is missing.
//  - "VID": ignored unless it is an array. Each element is converted to text
//    like Json::Value::asString (a number gives its decimal digits, which are
//    then read as hexadecimal: 9580 gives 0x9580), read with ParseHexLong,
//    and its low 16 bits are kept. An element that has no text form (an
//    array or an object) is skipped.
//  - "Language": the text "en", "zh" or "auto", exactly; anything else
//    (another text, another letter case, a number) leaves English.
//  - "ShiftStart": see ParseShiftStarts; a value that is not a text or has a
//    mistake leaves the day starting at midnight.
// `sourceText`, when given, is the JSON text root was parsed from: a problem of a
// value then names its line and column ("line 4, column 17: ShiftStart ...").
QcConfig InterpretQcConfig(const Json::Value& root, std::vector<std::string>* problems = nullptr,
                           std::string_view sourceText = {});

// "06:00,14:00,22:00" as minutes after midnight, ascending. Each time is H:MM
// or HH:MM (hours 0 to 23, minutes 00 to 59), blanks around it allowed; an
// empty or blank text is no shift start. Nothing on a mistake (an empty
// item, a time given twice), with *why saying which ("\"6am\" is not a time
// of day HH:MM").
std::optional<std::vector<int>> ParseShiftStarts(std::string_view text, std::string* why = nullptr);

// "06:00, 14:00, 22:00".
std::string ShiftStartsText(const std::vector<int>& minutes);

// The settings in effect in one line, e.g. "OffsetX 3, OffsetY -2; vendor ids
// 0x1234; VendorInfo \"Line 2\"; Language en".
std::string DescribeQcConfig(const QcConfig& config);

// Reads text as strtol(text, nullptr, 16) does where long has 32 bits: leading
// white space, an optional sign, an optional "0x" or "0X", hexadecimal digits
// up to the first other character (0 when there are none); a value beyond the
// 32-bit range gives INT32_MAX, or INT32_MIN when negative. The 32-bit range
// keeps a file's meaning the same on every platform.
int32_t ParseHexLong(std::string_view text);
