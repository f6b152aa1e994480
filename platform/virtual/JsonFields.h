#pragma once

#include <json/value.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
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

// The JSON document of a file: comments allowed, nothing after the value,
// no key twice, at most stackLimit levels of nesting. Throws Error naming the
// place ("line 3, column 7: Missing ',' or '}' in object declaration").
Json::Value ParseDocument(std::string_view text, int stackLimit);

// Refuses a key of object that is not among the known ones, naming them all
// ("steps[2]: unknown key \"buton\" (known: do, button, times)").
void CheckKeys(const Json::Value& object, const std::string& where, std::initializer_list<const char*> known);

// A JSON true or false; fallback when absent.
bool Bool(const Json::Value& object, const char* name, bool fallback, const std::string& where);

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
