#include <gtest/gtest.h>

#include <string>

#include "config/JsonReader.h"

namespace {

struct Case {
  std::string text;
  JsonSyntax syntax;
  std::string error;  // empty: accepted
};

// Depth is counted outside strings and comments only, and refused at the
// bracket that goes one level too deep; JsonCpp's own refusals keep their
// place and words.
TEST(JsonReader, RefusesWithPlaceAndReason) {
  const JsonSyntax three{.allowComments = true, .maxDepth = 3};
  const Case cases[] = {
      {"[[[1]]]", three, ""},
      {"[[[[1]]]]", three, "line 1, column 4: nested more than 3 levels deep"},
      {"[\n [\n  [\n   [1]]]]", three, "line 4, column 4: nested more than 3 levels deep"},
      {R"([["[[[[", "\"[[[["]])", three, ""},
      {"[[ // [[[[\n /* [[[[ */ 1]]", three, ""},
      {"[[[{\"a\": 1}]]]", three, "line 1, column 4: nested more than 3 levels deep"},
      {"[1,]", three, "line 1, column 4: Syntax error: value, object or array expected."},
      {"{\"a\": 1} x", three, "line 1, column 10: Extra non-whitespace after JSON value."},
      {"{\"a\": 1, \"a\": 2}", JsonSyntax{.rejectDupKeys = true}, "line 1, column 10: Duplicate key: 'a'"},
      {"7", JsonSyntax{.strictRoot = true},
       "line 1, column 1: A valid JSON document must be either an array or an object value."},
      {"7", JsonSyntax{.strictRoot = false}, ""},
      {"[1] // note", JsonSyntax{.allowComments = false}, "line 1, column 5"},
      {"", JsonSyntax{}, "line 1, column 1: Syntax error: value, object or array expected."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    JsonError error;
    const auto value = ReadJson(c.text, c.syntax, &error);
    if (c.error.empty()) {
      EXPECT_TRUE(value.has_value()) << error.Text();
    } else {
      EXPECT_FALSE(value.has_value());
      EXPECT_EQ(error.Text().substr(0, c.error.size()), c.error);
    }
  }
}

// A million brackets: refused at once, without recursing into them.
TEST(JsonReader, AHostileDepthIsRefusedBeforeParsing) {
  const std::string text(1000000, '[');
  JsonError error;
  EXPECT_FALSE(ReadJson(text, JsonSyntax{}, &error));
  EXPECT_EQ(error.Text(), "line 1, column 65: nested more than 64 levels deep");
}

}  // namespace
