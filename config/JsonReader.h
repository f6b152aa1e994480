#pragma once

#include <json/value.h>

#include <optional>
#include <string>
#include <string_view>

// The one reader of JSON text in the program: settings, golden models,
// scenarios, model files, recordings' identity lines and stored results all
// parse through ReadJson. It never throws and never recurses without bound:
// nesting beyond the syntax's depth is refused with its place before JsonCpp
// sees the text, and whatever JsonCpp still throws is caught and told.

// What a kind of document allows.
struct JsonSyntax {
  bool allowComments = false;  // // and /* */ comments
  bool strictRoot = true;      // the value is an object or an array
  bool failIfExtra = true;     // nothing but blanks after the value
  bool rejectDupKeys = false;  // a key twice in one object is refused
  int maxDepth = 64;           // arrays and objects nested at most this deep
};

// Where and why a text was refused.
struct JsonError {
  int line = 0;    // from 1; 0 when no place is known
  int column = 0;  // from 1, in bytes
  std::string message;

  // "line 3, column 7: Missing ',' or '}' in object declaration", or the
  // message alone when no place is known.
  std::string Text() const;
};

// Parses text as one JSON value. Nothing when it is not JSON of the syntax;
// then *error (when given) says where and why.
std::optional<Json::Value> ReadJson(std::string_view text, const JsonSyntax& syntax, JsonError* error = nullptr);

// Line and column (both from 1; the column counts bytes) of an offset in text.
std::pair<int, int> JsonLineColumn(std::string_view text, std::ptrdiff_t offset);
