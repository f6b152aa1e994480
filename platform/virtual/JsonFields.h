#pragma once

#include <json/value.h>

#include <cstdint>
#include <string>
#include <vector>

// Reading the fields of the virtual tablet's JSON files, with mistakes
// reported by place ("identity.maxX: out of range 0 to 16777215").
namespace JsonFields {

class Error {
 public:
  explicit Error(std::string message) : m_message(std::move(message)) {}
  const std::string& message() const { return m_message; }

 private:
  std::string m_message;
};

// A JSON integer or a text holding one ("0x256c", "9580"), within [min, max].
int64_t Integer(const Json::Value& value, const std::string& where, int64_t min, int64_t max);

template <typename T>
T Field(const Json::Value& object, const char* name, T fallback, const std::string& where, int64_t min, int64_t max) {
  if (!object.isMember(name)) {
    return fallback;
  }
  return static_cast<T>(Integer(object[name], where + "." + name, min, max));
}

// A text field as UTF-16 (empty when absent).
std::u16string Text16(const Json::Value& object, const char* name, const std::string& where);
std::string Text(const Json::Value& object, const char* name, const std::string& where);
// Hex bytes ("07 81 10", "0781"), between minSize and maxSize of them.
std::vector<uint8_t> HexBytes(const Json::Value& value, const std::string& where, std::size_t minSize,
                              std::size_t maxSize);

}  // namespace JsonFields
