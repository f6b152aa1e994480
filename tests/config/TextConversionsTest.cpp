/*
 * Checks the conversions between UTF-16 and UTF-8, the character set of the locale, and character
 * sets given by name. Most tests compare exact bytes or code units, and several convert back as
 * well. What cannot be converted is replaced and the rest is kept: U+FFFD when the result is
 * UTF-16 or comes from WideToUtf8, '?' when it comes from WideToCharset or WideToAnsi. Tests of
 * the Ansi functions set the locale through ScopedLocale first, since their results depend on it.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "config/TextConversions.h"
#include "tests/config/ScopedLocale.h"

namespace {

using namespace std::string_literals;

// Valid texts with their UTF-8 and UTF-16 forms: one, two, three and four
// byte sequences, and the edges of each.
struct Pair {
  std::string utf8;
  std::u16string utf16;
};

// U+D7FF and U+E000 lie on either side of the surrogate range, and U+FFFD appears as a real
// character that must survive. A new entry has to convert exactly in both directions.
const Pair kValidPairs[] = {
    {"", u""},
    {"Connect_HID  path=/dev/hidraw3", u"Connect_HID  path=/dev/hidraw3"},
    {"\x7F", u"\x7F"},
    {"\xC2\x80", u"\x0080"},
    {"caf\xC3\xA9", u"caf\u00E9"},
    {"\xDF\xBF", u"\u07FF"},
    {"\xE0\xA0\x80", u"\u0800"},
    {"\xE6\x89\xA7\xE8\xA1\x8C", u"\u6267\u884C"},
    {"\xED\x9F\xBF", u"\uD7FF"},
    {"\xEE\x80\x80", u"\uE000"},
    {"\xEF\xBF\xBD", u"\uFFFD"},
    {"\xEF\xBF\xBF", u"\uFFFF"},
    {"\xF0\x90\x80\x80", u"\U00010000"},
    {"pen \xF0\x9F\x96\x8A!", u"pen \U0001F58A!"},
    {"\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
};

TEST(TextConversions, Utf8AndUtf16RoundTrip) {
  for (const Pair& pair : kValidPairs) {
    SCOPED_TRACE(pair.utf8);
    EXPECT_EQ(Utf8ToWide(pair.utf8), pair.utf16);
    EXPECT_EQ(WideToUtf8(pair.utf16), pair.utf8);
    EXPECT_EQ(WideToUtf8(Utf8ToWide(pair.utf8)), pair.utf8);
  }
}

// Bytes that begin a valid sequence are replaced together, so E6 89 gives one U+FFFD. In ED A0 80
// the A0 cannot follow ED, so no longer part forms and each of the three bytes gets its own.
TEST(TextConversions, BadUtf8BecomesOneReplacementPerMaximalPart) {
  const struct {
    std::string bytes;
    std::u16string expected;
  } cases[] = {
      {"\x80", u"\uFFFD"},            // a lone trailing byte
      {"a\xBF"s + "b", u"a\uFFFDb"},  //
      {"\xC3", u"\uFFFD"},            // cut at the end
      {"\xE6\x89", u"\uFFFD"},        // two of three bytes: one replacement
      {"\xE6\x89"
       "A",
       u"\uFFFDA"},                                                 // the byte that breaks it is read again
      {"\xF0\x9F\x96", u"\uFFFD"},                                  //
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                                // overlong '/'
      {"\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},                      // overlong, three bytes
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},                      // an encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},            // beyond U+10FFFF
      {"\xF8\x88\x80\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD"},  // five-byte form
      {"\xFE\xFF", u"\uFFFD\uFFFD"},
      {"\xC3\xA9\xC3", u"\u00E9\uFFFD"},
  };
  for (const auto& c : cases) {
    // The bytes are not valid UTF-8, so they are printed in escaped form.
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    EXPECT_EQ(Utf8ToWide(c.bytes), c.expected);
  }
}

TEST(TextConversions, UnpairedSurrogatesBecomeReplacements) {
  // The literal is split because 'b' is a hex digit and would otherwise become part of the escape
  // before it.
  EXPECT_EQ(WideToUtf8(u"a\xD800"
                       u"b"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(WideToUtf8(u"\xDC00\xD83D"), "\xEF\xBF\xBD\xEF\xBF\xBD");
  // D83D DD8A is a pair and gives U+1F58A; the second DD8A has no partner left and is replaced.
  EXPECT_EQ(WideToUtf8(u"\xD83D\xDD8A\xDD8A"), "\xF0\x9F\x96\x8A\xEF\xBF\xBD");
  // Even with UTF-8 as the named set, a lone surrogate becomes '?', unlike in WideToUtf8.
  EXPECT_EQ(WideToCharset(u"a\xD800"
                          u"b\xDC00",
                          "UTF-8"),
            "a?b?");
  EXPECT_EQ(WideToCharset(u"a\xD800"
                          u"b\xDC00\xD800",
                          "ISO-8859-1"),
            "a?b??");
}

TEST(TextConversions, OnlyUtf8ToWideReadsPastAZero) {
  // The length is given because construction from the bare literal would stop at the zero.
  const std::string bytes("ab\0cd", 5);
  EXPECT_EQ(Utf8ToWide(bytes), std::u16string(u"ab\0cd", 5));
  EXPECT_EQ(WideToUtf8(std::u16string(u"ab\0cd", 5)), "ab");
  const ScopedLocale utf8("C.UTF-8");
  EXPECT_EQ(AnsiToWide(bytes), u"ab");
  EXPECT_EQ(WideToAnsi(std::u16string(u"ab\0cd", 5)), "ab");
}

TEST(TextConversions, AnsiFollowsTheLocale) {
  const std::u16string text = u"caf\u00E9 \u6267";
  const std::string utf8 = "caf\xC3\xA9 \xE6\x89\xA7";
  {
    const ScopedLocale utf8Locale("C.UTF-8");
    EXPECT_EQ(LocaleCharset(), "UTF-8");
    EXPECT_EQ(WideToAnsi(text), utf8);
    EXPECT_EQ(AnsiToWide(utf8), text);
  }
  {
    const ScopedLocale plain("C");  // ASCII
    // Going out, each character costs one '?'. Coming in, each byte above 0x7F costs one U+FFFD,
    // so the two-byte and three-byte characters give two and three.
    EXPECT_EQ(WideToAnsi(text), "caf? ?");
    EXPECT_EQ(AnsiToWide(utf8), u"caf\uFFFD\uFFFD \uFFFD\uFFFD\uFFFD");
    EXPECT_EQ(AnsiToWide("plain text"), u"plain text");
  }
}

TEST(TextConversions, NamedCharsetsRoundTripAndReplaceWhatTheyLack) {
  const struct {
    const char* charset;
    std::u16string text;
    std::string bytes;
  } cases[] = {
      {"ISO-8859-1", u"caf\u00E9", "caf\xE9"},
      {"CP1252", u"\u20AC5",
       "\x80"
       "5"},
      {"GBK", u"\u6267\u884C QC", "\xD6\xB4\xD0\xD0 QC"},
      {"SHIFT_JIS", u"\u30DA\u30F3", "\x83\x79\x83\x93"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(WideToCharset(c.text, c.charset), c.bytes);
    EXPECT_EQ(CharsetToWide(c.bytes, c.charset), c.text);
  }
  // The last character is a surrogate pair in UTF-16 but must give a single '?', not one for each
  // half.
  EXPECT_EQ(WideToCharset(u"\u6267 caf\u00E9 \U0001F58A", "ISO-8859-1"), "? caf\xE9 ?");
  EXPECT_EQ(WideToCharset(u"\u00E9\u6267", "GBK"), "\xA8\xA6\xD6\xB4");
  EXPECT_EQ(WideToCharset(u"\U0001F58A!", "GBK"), "?!");
}

TEST(TextConversions, BadBytesInNamedCharsetsBecomeReplacements) {
  // GBK: a lead byte without its trail at the end, and a byte no sequence starts with.
  EXPECT_EQ(CharsetToWide("ab\xD6", "GBK"), u"ab\uFFFD");
  // Only the bad byte is replaced; reading goes on right after it, so the valid pair D6 B4 is
  // still understood.
  EXPECT_EQ(CharsetToWide("\xFF"
                          "a\xD6\xB4",
                          "GBK"),
            u"\uFFFDa\u6267");
  // ASCII: every byte above 0x7F.
  EXPECT_EQ(CharsetToWide("a\x80\xFF"
                          "b",
                          "ANSI_X3.4-1968"),
            u"a\uFFFD\uFFFDb");
}

TEST(TextConversions, StatefulCharsetReturnsToItsInitialStateAroundReplacements) {
  // ISO-2022-JP switches sets with escape sequences; a '?' between Japanese
  // characters must be written in ASCII mode so that it reads back as '?'.
  const std::string bytes = WideToCharset(u"\u65E5\u00E9\u672C", "ISO-2022-JP");
  EXPECT_EQ(CharsetToWide(bytes, "ISO-2022-JP"), u"\u65E5?\u672C");
  // Without this closing escape, text appended later would be read in the Japanese set.
  EXPECT_EQ(bytes.substr(bytes.size() - 3), "\x1B(B");  // ends in ASCII mode
}

TEST(TextConversions, UnknownCharsetIsReadAsAscii) {
  EXPECT_EQ(CharsetToWide("ok\xC3\xA9", "NO-SUCH-CHARSET"), u"ok\uFFFD\uFFFD");
  // U+1F58A takes two code units but gives one '?'.
  EXPECT_EQ(WideToCharset(u"ok\u00E9\U0001F58A", "NO-SUCH-CHARSET"), "ok??");
}

TEST(TextConversions, LongTextsConvertWhole) {
  // Longer than the conversion buffers, with a character that straddles a
  // buffer end somewhere.
  std::u16string text;
  // Every seventh character is a wide one, 429 in all, so the text takes 3429 bytes in GBK and
  // 3858 in UTF-8.
  for (int i = 0; i < 3000; ++i) {
    text += (i % 7 == 0) ? u"\u6267" : u"x";
  }
  EXPECT_EQ(CharsetToWide(WideToCharset(text, "GBK"), "GBK"), text);
  EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
}

TEST(TextConversions, ThreadsConvertAtOnce) {
  const std::u16string text = u"\u6267\u884C caf\u00E9";
  const std::string gbk = WideToCharset(text, "GBK");
  std::vector<std::thread> threads;
  // Sized before the threads start, so each can count in its own element without a lock.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; the rest can be references, as
    // the threads are joined before those variables go.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        if (WideToCharset(text, "GBK") != gbk || CharsetToWide(gbk, "GBK") != text) {
          ++mismatches[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
