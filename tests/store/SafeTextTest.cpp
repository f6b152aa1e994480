/*
 * Feeds damaged and well-formed text to the store's text cleaners and compares the exact output.
 * The byte cases go through SafeUtf8 and the UTF-16 ones through SafeUtf16, and the last test runs
 * MakeTextSafe over a CheckResult to show that both kinds of field, and the JSON text, get the
 * same treatment in place. Cleaning text that is already clean must change nothing.
 */
#include <gtest/gtest.h>

#include "store/SafeText.h"
#include "tests/store/StoreTestSupport.h"

namespace {

const std::string kReplacement = "\xef\xbf\xbd";  // U+FFFD in UTF-8

// Each byte that cannot be part of a valid sequence becomes its own U+FFFD, not one per broken
// sequence: the three bytes ED A0 80 give three replacements, and the cut-off E6 A3 gives two. A
// NUL is valid UTF-8, so it is dropped without a replacement.
TEST(SafeText, Utf8IsMadeValidAndLosesItsNuls) {
  const struct Case {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"plain text stays", "line-3 V1k2", "line-3 V1k2"},
      {"valid multi-byte text stays", "K\xc3\xb8kken \xe6\xa3\x80\xe6\x9f\xa5 \xf0\x9f\x96\x8a",
       "K\xc3\xb8kken \xe6\xa3\x80\xe6\x9f\xa5 \xf0\x9f\x96\x8a"},
      {"Latin-1", "K\xf8kken", "K" + kReplacement + "kken"},
      {"NUL dropped",
       std::string("peak 81\0"
                   "91",
                   10),
       "peak 8191"},
      {"overlong NUL", "a\xc0\x80z", "a" + kReplacement + kReplacement + "z"},
      {"an encoded surrogate", "a\xed\xa0\x80z", "a" + kReplacement + kReplacement + kReplacement + "z"},
      {"cut off at the end", "abc\xe6\xa3", "abc" + kReplacement + kReplacement},
      {"beyond U+10FFFF", "a\xf4\x90\x80\x80", "a" + kReplacement + kReplacement + kReplacement + kReplacement},
      {"a lone continuation byte", "a\x80z", "a" + kReplacement + "z"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = SafeUtf8(c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(SafeUtf8(out), out);  // what is safe stays
    EXPECT_EQ(out.find('\0'), std::string::npos);
  }
}

TEST(SafeText, Utf16LosesUnpairedSurrogatesAndNuls) {
  EXPECT_EQ(SafeUtf16(u"V1k2"), u"V1k2");
  EXPECT_EQ(SafeUtf16(u"\xd83d\xdd8a"), u"\xd83d\xdd8a");  // a pair stays
  // The length 5 is needed because the pointer constructor would stop at the NUL and test only
  // "V1".
  EXPECT_EQ(SafeUtf16(std::u16string(u"V1\0k2", 5)), u"V1k2");
  EXPECT_EQ(SafeUtf16(u"a\xd83d"), u"a\xfffd");
  // The literal is split because a hex escape takes all the hex digits that follow it, so "b"
  // would become part of the number.
  EXPECT_EQ(SafeUtf16(u"\xdd8a"
                      u"b"),
            u"\xfffd"
            u"b");
}

// Every text of a result, the golden model's JSON included (an escaped NUL
// in it is what PostgreSQL's json types refuse).
TEST(SafeText, EveryTextOfAResult) {
  CheckResult r = MakeResult(1);
  r.station = "K\xf8kken";
  r.account = std::string("qc\0", 3);
  r.serial = "SN\xff";
  r.items[0].name = std::string("key\0A", 5);
  r.items[0].figure = "\xc0";
  r.identity.rdCode = std::u16string(u"V1\0k", 4);
  r.sourceFile = "rec\xfe.hid";
  r.modelName = "Model\xe2";
  r.goldenModel = R"({"keys":{"A\u0000B":1,"C":"x\u0000y"},"name":"ok"})";
  MakeTextSafe(r);
  EXPECT_EQ(r.station, "K" + kReplacement + "kken");
  EXPECT_EQ(r.account, "qc");
  EXPECT_EQ(r.serial, "SN" + kReplacement);
  EXPECT_EQ(r.items[0].name, "keyA");
  EXPECT_EQ(r.items[0].figure, kReplacement);
  EXPECT_EQ(r.identity.rdCode, u"V1k");
  EXPECT_EQ(r.sourceFile, "rec" + kReplacement + ".hid");
  EXPECT_EQ(r.modelName, "Model" + kReplacement);
  EXPECT_EQ(r.goldenModel, R"({"keys":{"AB":1,"C":"xy"},"name":"ok"})");
  // Already safe: nothing changes.
  const CheckResult safe = r;
  MakeTextSafe(r);
  EXPECT_EQ(r, safe);
}

}  // namespace
