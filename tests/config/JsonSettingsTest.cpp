#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/JsonSettings.h"
#include "tests/config/ScopedLocale.h"
#include "tests/config/TempFolder.h"

namespace {

using namespace std::string_literals;

TEST(ReadWholeFile, GivesEveryByte) {
  TempFolder folder;
  const std::string bytes = "{\"a\":1}\0\xFF\r\n"s;
  WriteFile(folder / "f.cfg", bytes);
  EXPECT_EQ(ReadWholeFile(folder / "f.cfg"), bytes);

  WriteFile(folder / "empty.cfg", "");
  const auto empty = ReadWholeFile(folder / "empty.cfg");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
}

TEST(ReadWholeFile, RefusesWhatIsNotASmallRegularFile) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "dir.cfg");
  ASSERT_EQ(mkfifo((folder / "pipe.cfg").c_str(), 0600), 0);  // would block a plain open
  const auto makeSized = [&](const char* name, off_t size) {
    const int fd = open((folder / name).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
  };
  makeSized("largest.cfg", static_cast<off_t>(kMaxSettingsFileSize));
  makeSized("too-large.cfg", static_cast<off_t>(kMaxSettingsFileSize) + 1);

  EXPECT_FALSE(ReadWholeFile(folder / "missing.cfg"));
  EXPECT_FALSE(ReadWholeFile(""));
  EXPECT_FALSE(ReadWholeFile(folder / "dir.cfg"));
  EXPECT_FALSE(ReadWholeFile(folder / "pipe.cfg"));
  EXPECT_FALSE(ReadWholeFile(folder / "too-large.cfg"));
  const auto largest = ReadWholeFile(folder / "largest.cfg");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), kMaxSettingsFileSize);
}

// What ParseJsonText makes of the text {"t":"é"} (and variants) in each mode
// and locale: mode 1 and a byte-order mark keep UTF-8 as it is; other modes
// read the locale's character set, which in the "C" locale is ASCII.
TEST(ParseJsonText, ModesAndByteOrderMark) {
  const std::string json = "{\"t\":\"caf\xC3\xA9\"}";
  const std::string bom = "\xEF\xBB\xBF";
  const std::string replaced = "caf\xEF\xBF\xBD\xEF\xBF\xBD";
  const struct {
    const char* locale;
    std::string bytes;
    int mode;
    std::string expected;
  } cases[] = {
      {"C", json, kJsonUtf8Text, "caf\xC3\xA9"},
      {"C", json, kJsonAnsiText, replaced},
      {"C", json, 7, replaced},
      {"C", json, -1, replaced},
      {"C", bom + json, kJsonAnsiText, "caf\xC3\xA9"},
      {"C", bom + json, kJsonUtf8Text, "caf\xC3\xA9"},
      {"C.UTF-8", json, kJsonAnsiText, "caf\xC3\xA9"},
      {"C.UTF-8", "{\"t\":\"caf\xE9\"}", kJsonAnsiText, "caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.locale << " mode " << c.mode << " " << testing::PrintToString(c.bytes));
    const ScopedLocale locale(c.locale);
    Json::Value root;
    ASSERT_TRUE(ParseJsonText(c.bytes, root, c.mode));
    EXPECT_EQ(root["t"].asString(), c.expected);
  }
}

TEST(ParseJsonText, AcceptsAndRejects) {
  const struct {
    std::string text;
    bool parses;
  } cases[] = {
      {"{\"a\":1}", true},
      {"[1,2]", true},
      {"42", true},  // any value at the top level
      {"  null  ", true},
      {"// note\n{\"a\":1 /* one */}", true},  // comments
      {"{\"a\":1} trailing words", true},      // text after the first value is not read
      {"{\"a\":1}\0not json"s, true},          // the text ends at the zero byte
      {"{\"a\":\0 1}"s, false},
      {"", false},
      {"\0{\"a\":1}"s, false},
      {"\xEF\xBB\xBF", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBF{}", false},  // only one mark is skipped
      {"{\"a\":1,}", false},                  // no trailing commas
      {"[1,]", false},
      {"{'a':1}", false},
      {"{\"a\":NaN}", false},
      {"not json", false},
      {std::string(100000, '['), false},  // too deep: refused, not a stack overflow
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text.substr(0, 40)));
    Json::Value root;
    EXPECT_EQ(ParseJsonText(c.text, root, kJsonUtf8Text), c.parses);
  }
}

TEST(LoadJsonFile, ReadsAndParsesAFile) {
  TempFolder folder;
  WriteFile(folder / "cmd.cfg", "\xEF\xBB\xBF[{\"cmd\":\"0x0101\"}]");
  WriteFile(folder / "empty.cfg", "");
  WriteFile(folder / "bad.cfg", "[{");

  Json::Value root;
  ASSERT_TRUE(LoadJsonFile(root, kJsonUtf8Text, folder / "cmd.cfg"));
  EXPECT_EQ(root[0]["cmd"].asString(), "0x0101");
  EXPECT_FALSE(LoadJsonFile(root, kJsonUtf8Text, folder / "empty.cfg"));
  EXPECT_FALSE(LoadJsonFile(root, kJsonUtf8Text, folder / "bad.cfg"));
  EXPECT_FALSE(LoadJsonFile(root, kJsonUtf8Text, folder / "missing.cfg"));
}

}  // namespace
