/*
 * Turns values of a parsed JSON document into checked C++ values, and throws Error with the place
 * of the mistake when one does not fit. ParseDocument comes first and yields the root; the other
 * functions take a value or an object with a field name, plus the text that names its place. They
 * share no state. A missing field gives a fallback or an empty result, while a field of the wrong
 * type throws.
 */
#include "platform/virtual/JsonFields.h"

#include <optional>

#include "config/JsonReader.h"
#include "config/PrintableText.h"

namespace JsonFields {

namespace {

// At the root the place is empty, and the message then stands alone without a leading colon.
std::string Join(const std::string& where, const std::string& what) {
  return where.empty() ? what : where + ": " + what;
}

}  // namespace

Json::Value ParseDocument(std::string_view text, int stackLimit) {
  JsonError why;
  std::optional<Json::Value> root = ReadJson(
      text,
      {.allowComments = true, .strictRoot = false, .failIfExtra = true, .rejectDupKeys = true, .maxDepth = stackLimit},
      &why);
  if (!root) {
    throw Error("not JSON: " + why.Text());
  }
  return std::move(*root);
}

void CheckKeys(const Json::Value& object, const std::string& where, std::initializer_list<const char*> known) {
  // A value that is not an object passes without complaint, so its type is the caller's to check.
  if (!object.isObject()) {
    return;
  }
  for (const std::string& key : object.getMemberNames()) {
    bool found = false;
    for (const char* name : known) found = found || key == name;
    if (!found) {
      std::string message = "unknown key \"";
      message.append(Printable(key, 32)).append("\" (known: ");
      bool first = true;
      for (const char* name : known) {
        message.append(first ? "" : ", ").append(name);
        first = false;
      }
      throw Error(Join(where, message.append(")")));
    }
  }
}

bool Bool(const Json::Value& object, const char* name, bool fallback, const std::string& where) {
  if (!object.isMember(name)) {
    return fallback;
  }
  if (!object[name].isBool()) {
    throw Error((where.empty() ? std::string() : where + ".") + name + ": true or false");
  }
  return object[name].asBool();
}

// Base 0 lets the prefix choose the base: "0x256c" gives 9580 and "010" gives 8. The whole text
// must be used up: "12ab" stops after 2 of 4 characters and is refused. A real number without a
// fraction, such as 3.0, counts as an integer.
int64_t Integer(const Json::Value& value, const std::string& where, int64_t min, int64_t max) {
  int64_t number = 0;
  if (value.isString()) {
    const std::string text = value.asString();
    std::size_t used = 0;
    try {
      number = std::stoll(text, &used, 0);
    } catch (...) {
      used = 0;
    }
    if (used == 0 || used != text.size()) {
      throw Error(where + ": not a number");
    }
  } else if (value.isIntegral()) {
    // Values above the int64_t range are caught here, because asInt64 would throw JsonCpp's own
    // exception instead of Error.
    if (value.isUInt64() && !value.isInt64()) {
      throw Error(where + ": out of range " + std::to_string(min) + " to " + std::to_string(max));
    }
    number = value.asInt64();
  } else {
    throw Error(where + ": not a number");
  }
  if (number < min || number > max) {
    throw Error(where + ": out of range " + std::to_string(min) + " to " + std::to_string(max));
  }
  return number;
}

// An absent field and an empty text look the same to the caller.
std::string Text(const Json::Value& object, const char* name, const std::string& where) {
  if (!object.isMember(name)) {
    return {};
  }
  if (!object[name].isString()) {
    throw Error(where + "." + name + ": not a text");
  }
  return object[name].asString();
}

std::u16string Text16(const Json::Value& object, const char* name, const std::string& where) {
  const std::string utf8 = Text(object, name, where);
  std::u16string out;
  // The Basic Multilingual Plane is enough for the texts a tablet sends.
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    char32_t cp = c;
    std::size_t len = 1;
    if (c >= 0xE0 && i + 2 < utf8.size()) {
      // Three bytes carry 4, 6 and 6 bits: E2 82 AC gives 0x2000 | 0x80 | 0x2C = 0x20AC.
      cp = ((c & 0x0Fu) << 12) | ((utf8[i + 1] & 0x3Fu) << 6) | (utf8[i + 2] & 0x3Fu);
      len = 3;
    } else if (c >= 0xC0 && i + 1 < utf8.size()) {
      // Two bytes carry 5 and 6 bits: C3 A9 gives 0xC0 | 0x29 = 0xE9.
      cp = ((c & 0x1Fu) << 6) | (utf8[i + 1] & 0x3Fu);
      len = 2;
    }
    out.push_back(static_cast<char16_t>(cp));
    i += len;
  }
  return out;
}

std::vector<uint8_t> HexBytes(const Json::Value& value, const std::string& where, std::size_t minSize,
                              std::size_t maxSize) {
  if (!value.isString()) {
    throw Error(where + ": not a hex text");
  }
  std::vector<uint8_t> bytes;
  // The first digit of a pair, or -1 between pairs. Separators leave it alone, so "0 7" reads as
  // one byte, 7.
  int high = -1;
  for (const char c : value.asString()) {
    if (c == ' ' || c == ',' || c == ':') {
      continue;
    }
    int digit = -1;
    if (c >= '0' && c <= '9') digit = c - '0';
    if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    if (digit < 0) {
      throw Error(where + ": not a hex digit: " + std::string(1, c));
    }
    if (high < 0) {
      high = digit;
    } else {
      // For "81" this is 8 * 16 + 1 = 129.
      bytes.push_back(static_cast<uint8_t>(high * 16 + digit));
      high = -1;
    }
  }
  if (high >= 0) {
    throw Error(where + ": odd number of hex digits");
  }
  // Counts decoded bytes, not characters; an empty text passes only when minSize is 0.
  if (bytes.size() < minSize || bytes.size() > maxSize) {
    throw Error(where + ": " + std::to_string(minSize) + " to " + std::to_string(maxSize) + " bytes");
  }
  return bytes;
}

}  // namespace JsonFields
