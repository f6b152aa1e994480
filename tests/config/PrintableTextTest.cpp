/*
 * Checks with tables of byte strings where invalid UTF-8 is found and how text is escaped and cut
 * for display.
 */
#include <gtest/gtest.h>

#include <string>

#include "config/PrintableText.h"

namespace {

using namespace std::string_literals;

TEST(PrintableText, FindsTheFirstByteThatIsNotUtf8) {
  const struct {
    std::string text;
    // The offset of the first byte of the bad sequence, not of the place where it breaks:
    // "x\xE2\x9C" gives 1, the lead byte.
    std::optional<std::size_t> bad;
  } cases[] = {
      {"", std::nullopt},
      {"plain ASCII", std::nullopt},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", std::nullopt},
      {"\0inside"s, std::nullopt},
      {"caf\xE9", 3},           // Latin-1
      {"ab\xC0\xAF", 2},        // overlong
      {"ab\xE0\x80\xAF", 2},    // overlong, three bytes
      {"\xED\xA0\x80", 0},      // a surrogate
      {"\xF4\x90\x80\x80", 0},  // beyond U+10FFFF
      {"x\xE2\x9C", 1},         // cut short at the end
      {"x\xE2\x9C"
       "y",
       1},          // cut short inside
      {"\x80", 0},  // a lone continuation byte
      {"ok\xFF", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(InvalidUtf8At(c.text), c.bad);
  }
}

TEST(PrintableText, EscapesControlsAndBadBytesAndCutsLongText) {
  const struct {
    std::string text;
    // 0 means no limit. Otherwise it counts bytes of output, escapes included and the dots not:
    // with 5, the first ESC takes four as \x1b, a second would make eight, so one stays.
    std::size_t max;
    std::string expected;
  } cases[] = {
      {"models.V1k2", 0, "models.V1k2"},
      {"\x1b[2Jwiped", 0, "\\x1b[2Jwiped"},
      {"tab\there\nnl\x7f", 0, "tab\\x09here\\x0anl\\x7f"},
      {"c1 \xC2\x9B"
       "31m",
       0, "c1 \\u009b31m"},                                         // CSI in its C1 form
      {"caf\xC3\xA9 \xC2\xA0nbsp", 0, "caf\xC3\xA9 \xC2\xA0nbsp"},  // printable non-ASCII stays
      {"latin1 caf\xE9", 0, "latin1 caf\\xe9"},
      {std::string(900000, 'k'), 32, std::string(32, 'k') + "..."},
      {"\xE2\x9C\x93\xE2\x9C\x93", 4, "\xE2\x9C\x93..."},  // never cut inside a character
      {"\x1b\x1b\x1b", 5, "\\x1b..."},
  };
  for (const auto& c : cases) {
    // Cut to 40 bytes so that the 900000-byte row does not flood a failure report.
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
    EXPECT_EQ(Printable(c.text, c.max), c.expected);
  }
  EXPECT_TRUE(HasControlCharacter("a\x1b"));
  // U+0085 is a control character encoded in two bytes, neither of them below 0x20.
  EXPECT_TRUE(HasControlCharacter("a\xC2\x85"));
  EXPECT_FALSE(HasControlCharacter("caf\xC3\xA9"));
  // The limit of 5 falls inside the second three-byte character, so 3 bytes are kept, without
  // dots.
  EXPECT_EQ(Utf8Prefix("\xE2\x9C\x93\xE2\x9C\x93", 5), "\xE2\x9C\x93");
}

}  // namespace
