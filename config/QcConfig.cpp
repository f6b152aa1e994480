#include "config/QcConfig.h"

#include <algorithm>
#include <limits>

#include "config/JsonSettings.h"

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

bool IsCSpace(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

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
    magnitude = std::min(magnitude * 16 + static_cast<uint64_t>(digit), kLimit + 1);
  }
  if (negative) {
    return magnitude > kLimit ? std::numeric_limits<int32_t>::min()
                              : static_cast<int32_t>(-static_cast<int64_t>(magnitude));
  }
  return magnitude >= kLimit ? std::numeric_limits<int32_t>::max() : static_cast<int32_t>(magnitude);
}

QcConfig InterpretQcConfig(const Json::Value& root) {
  QcConfig config;
  if (!root.isObject()) {
    return config;
  }
  if (root.isMember("OffsetX") && root.isMember("OffsetY")) {
    const Json::Value& x = root["OffsetX"];
    const Json::Value& y = root["OffsetY"];
    if (x.isConvertibleTo(Json::intValue) && y.isConvertibleTo(Json::intValue)) {
      config.offsetX = x.asInt();
      config.offsetY = y.asInt();
    }
  }
  if (root.isMember("VendorInfo") && root["VendorInfo"].isString()) {
    config.vendorInfo = root["VendorInfo"].asString();
  }
  if (const Json::Value& language = root["Language"]; language.isString()) {
    const std::string value = language.asString();
    config.language = value == "zh"     ? LanguageSetting::Chinese
                      : value == "auto" ? LanguageSetting::Auto
                                        : LanguageSetting::English;
  }
  const auto megabytes = [&root](const char* key, int64_t& field) {
    const Json::Value& v = root[key];
    if (v.isIntegral() && v.isInt64() && v.asInt64() > 0) field = v.asInt64();
  };
  if (root["Recording"].isBool()) config.recording = root["Recording"].asBool();
  megabytes("RecordingFileMB", config.recordingFileMB);
  megabytes("RecordingFolderMB", config.recordingFolderMB);
  const Json::Value& vendorIds = root["VID"];
  if (vendorIds.isArray()) {
    for (Json::ArrayIndex i = 0; i < vendorIds.size(); ++i) {
      const Json::Value& element = vendorIds[i];
      if (element.isArray() || element.isObject()) {
        continue;
      }
      config.vendorIds.insert(static_cast<uint16_t>(static_cast<uint32_t>(ParseHexLong(element.asString())) & 0xFFFFu));
    }
  }
  return config;
}

QcConfig LoadQcConfig(const std::string& path) {
  Json::Value root;
  if (!LoadJsonFile(root, kJsonUtf8Text, path)) {
    return {};
  }
  return InterpretQcConfig(root);
}
