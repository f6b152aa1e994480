#pragma once

#include <json/value.h>

#include <cstdint>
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
QcConfig InterpretQcConfig(const Json::Value& root, std::vector<std::string>* problems = nullptr);

// The settings in effect in one line, e.g. "OffsetX 3, OffsetY -2; vendor ids
// 0x1234; VendorInfo \"Line 2\"; Language en".
std::string DescribeQcConfig(const QcConfig& config);

// Reads text as strtol(text, nullptr, 16) does where long has 32 bits: leading
// white space, an optional sign, an optional "0x" or "0X", hexadecimal digits
// up to the first other character (0 when there are none); a value beyond the
// 32-bit range gives INT32_MAX, or INT32_MIN when negative. The 32-bit range
// keeps a file's meaning the same on every platform.
int32_t ParseHexLong(std::string_view text);
