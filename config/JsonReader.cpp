#include "config/JsonReader.h"

#include <json/reader.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <memory>

namespace {

// The offset of the first bracket that opens a level deeper than maxDepth,
// or npos. Strings and comments are passed over as JsonCpp reads them, so a
// bracket inside either does not count. JsonCpp's reader recurses once per
// level; checking here first means a hostile text never reaches it, and the
// refusal can name its place.
std::size_t TooDeepAt(std::string_view text, int maxDepth) {
  int depth = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      for (++i; i < text.size() && text[i] != '"'; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '/') {
      while (i < text.size() && text[i] != '\n') ++i;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string_view::npos) return std::string_view::npos;
      i = end + 1;
    } else if (c == '[' || c == '{') {
      if (++depth > maxDepth) return i;
    } else if (c == ']' || c == '}') {
      depth = std::max(0, depth - 1);
    }
    ++i;
  }
  return std::string_view::npos;
}

// JsonCpp's first error ("* Line 3, Column 7\n  Missing ',' or '}' in object
// declaration\n[See Line ...]") as a place and a message.
JsonError FirstError(const std::string& errors) {
  JsonError error;
  std::size_t start = 0;
  bool placed = false;
  while (start < errors.size()) {
    std::size_t end = errors.find('\n', start);
    if (end == std::string::npos) end = errors.size();
    const std::string line = errors.substr(start, end - start);
    start = end + 1;
    if (line.starts_with("* ")) {
      if (placed) break;  // the next error
      placed = std::sscanf(line.c_str(), "* Line %d, Column %d", &error.line, &error.column) == 2;
      if (!placed) error.line = error.column = 0;
    } else if (error.message.empty()) {
      const auto first = line.find_first_not_of(' ');
      if (first != std::string::npos) error.message = line.substr(first);
    }
  }
  if (error.message.empty()) error.message = errors.substr(0, errors.find('\n'));
  return error;
}

}  // namespace

std::string JsonError::Text() const {
  if (line <= 0) return message;
  return "line " + std::to_string(line) + ", column " + std::to_string(column) + ": " + message;
}

std::pair<int, int> JsonLineColumn(std::string_view text, std::ptrdiff_t offset) {
  int line = 1;
  int column = 1;
  const auto end = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(offset, 0, std::ssize(text)));
  for (std::size_t i = 0; i < end; ++i) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
    } else {
      ++column;
    }
  }
  return {line, column};
}

std::optional<Json::Value> ReadJson(std::string_view text, const JsonSyntax& syntax, JsonError* error) {
  const auto fail = [error](JsonError why) -> std::optional<Json::Value> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  if (const std::size_t deep = TooDeepAt(text, syntax.maxDepth); deep != std::string_view::npos) {
    const auto [line, column] = JsonLineColumn(text, static_cast<std::ptrdiff_t>(deep));
    return fail({line, column, "nested more than " + std::to_string(syntax.maxDepth) + " levels deep"});
  }
  Json::CharReaderBuilder builder;
  builder["collectComments"] = false;
  builder["allowComments"] = syntax.allowComments;
  builder["allowTrailingCommas"] = false;
  builder["strictRoot"] = syntax.strictRoot;
  builder["allowDroppedNullPlaceholders"] = false;
  builder["allowNumericKeys"] = false;
  builder["allowSingleQuotes"] = false;
  // A backstop: the scan above already refused anything deeper.
  builder["stackLimit"] = syntax.maxDepth + 8;
  builder["failIfExtra"] = syntax.failIfExtra;
  builder["rejectDupKeys"] = syntax.rejectDupKeys;
  builder["allowSpecialFloats"] = false;
  builder["skipBom"] = false;
  try {
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    const char* begin = text.empty() ? "" : text.data();
    if (!reader->parse(begin, begin + text.size(), &root, &errors)) {
      return fail(FirstError(errors));
    }
    return root;
  } catch (const std::bad_alloc&) {
    return fail({0, 0, "not enough memory to read it"});
  } catch (const std::exception& e) {
    return fail({0, 0, e.what()});
  }
}
