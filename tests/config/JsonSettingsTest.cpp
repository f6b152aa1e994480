#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "config/JsonSettings.h"
#include "tests/config/ScopedLocale.h"
#include "tests/support/TempFolder.h"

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

// Bad files: each is refused at once (never blocks, never reads past the
// limit) with a reason.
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
  std::filesystem::create_symlink("/dev/zero", folder / "zero.cfg");

  const struct {
    std::string path;
    const char* why;
  } refused[] = {
      {folder / "missing.cfg", "No such file or directory"},
      {"", "No such file or directory"},
      {folder / "dir.cfg", "a folder, not a file"},
      {folder / "pipe.cfg", "not a regular file"},
      {folder / "zero.cfg", "not a regular file"},  // endless: never read
      {"/dev/zero", "not a regular file"},
      {folder / "too-large.cfg", "larger than 1024 KiB (1048577 bytes)"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.path);
    std::string why;
    EXPECT_FALSE(ReadWholeFile(c.path, &why));
    EXPECT_EQ(why, c.why);
  }
  const auto largest = ReadWholeFile(folder / "largest.cfg");
  ASSERT_TRUE(largest);
  EXPECT_EQ(largest->size(), kMaxSettingsFileSize);
  // Another limit for other files.
  std::string why;
  EXPECT_FALSE(ReadRegularFile(folder / "largest.cfg", kMaxSettingsFileSize - 1, &why));
  EXPECT_EQ(ReadRegularFile(folder / "too-large.cfg", kMaxSettingsFileSize + 1, &why)->size(),
            kMaxSettingsFileSize + 1);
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

// A file that is not valid JSON is refused with its place and reason, in one
// line.
TEST(ParseJsonText, SaysWhereAndWhy) {
  const struct {
    std::string text;
    const char* error;
  } cases[] = {
      {"", "not valid JSON: line 1, column 1: Syntax error: value, object or array expected."},
      {"[1,]", "not valid JSON: line 1, column 4: Syntax error: value, object or array expected."},
      {"{\"a\":\n  1\n  \"b\":2}", "not valid JSON: line 3, column 3: Missing ',' or '}' in object declaration"},
      {"{\"a\":1,}", "not valid JSON: line 1, column 8: Missing '}' or object member name"},
      {std::string(100000, '['), "not valid JSON: line 1, column 65: nested more than 64 levels deep"},
      // Taken as UTF-8, so it must be UTF-8: the first bad byte's place.
      {"[\"ok\",\n  \"caf\xE9\"]", "not UTF-8: line 2, column 7: byte 0xe9 (settings files are UTF-8)"},
      {"\xEF\xBB\xBF[\"\xC0\xAF\"]", "not UTF-8: line 1, column 3: byte 0xc0 (settings files are UTF-8)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 20));
    Json::Value root;
    std::string error;
    EXPECT_FALSE(ParseJsonText(c.text, root, kJsonUtf8Text, &error));
    EXPECT_EQ(error, c.error);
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
  std::string error;
  EXPECT_FALSE(LoadJsonFile(root, kJsonUtf8Text, folder / "empty.cfg", &error));
  EXPECT_EQ(error, "empty");
  EXPECT_FALSE(LoadJsonFile(root, kJsonUtf8Text, folder / "bad.cfg", &error));
  EXPECT_EQ(error.substr(0, 30), "not valid JSON: line 1, column");
  EXPECT_FALSE(LoadJsonFile(root, kJsonUtf8Text, folder / "missing.cfg", &error));
  EXPECT_EQ(error, "No such file or directory");
}

}  // namespace
