// Feeds arbitrary bytes to the QC.cfg reader as the contents of the file: the
// text handling and JSON parse of the loader, then the interpretation of the
// settings. Also checks ParseHexLong against strtol on the same bytes.

#include <json/value.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "config/JsonSettings.h"
#include "config/QcConfig.h"

namespace {

void Check(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void InterpretAs(std::string_view bytes, int mode) {
  Json::Value root;
  if (ParseJsonText(bytes, root, mode)) {
    const QcConfig config = InterpretQcConfig(root);
    if (!root.isObject()) {
      Check(config == QcConfig{});
    }
    if (!root.isObject() || !root.isMember("OffsetX") || !root.isMember("OffsetY")) {
      Check(config.offsetX == 0 && config.offsetY == 0);
    }
    Check(config.vendorIds.size() <= (root.isObject() && root["VID"].isArray() ? root["VID"].size() : 0u));
  }
}

// Where strtol's long holds the value within 32 bits the two must agree;
// beyond, ParseHexLong saturates at the 32-bit limit of the same sign.
void CompareWithStrtol(std::string_view bytes) {
  const std::string text(bytes.substr(0, bytes.find('\0')));
  errno = 0;
  const long expected = std::strtol(text.c_str(), nullptr, 16);
  const int32_t got = ParseHexLong(text);
  if (errno != ERANGE && expected >= INT32_MIN && expected <= INT32_MAX) {
    Check(got == expected);
  } else {
    Check(got == (expected < 0 ? INT32_MIN : INT32_MAX));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  InterpretAs(bytes, kJsonUtf8Text);
  InterpretAs(bytes, kJsonAnsiText);
  CompareWithStrtol(bytes);
  return 0;
}
