#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "config/ConfigHelpText.h"
#include "config/JsonSettings.h"
#include "config/QcConfig.h"
#include "tests/config/TempFolder.h"

// Found by argument-dependent lookup, so it lives beside QcConfig.
void PrintTo(const QcConfig& config, std::ostream* out) {
  *out << "offsets (" << config.offsetX << ", " << config.offsetY << ") ids {";
  for (const uint16_t id : config.vendorIds) {
    *out << " 0x" << std::hex << id << std::dec;
  }
  *out << " } vendor info \"" << config.vendorInfo << "\" language " << static_cast<int>(config.language)
       << " recording " << config.recording << " " << config.recordingFileMB << "/" << config.recordingFolderMB
       << " MiB";
}

namespace {

using namespace std::string_literals;

struct QcCase {
  const char* name;
  std::optional<std::string> file;  // nothing: no file at all
  QcConfig expected;
};

const QcCase kCases[] = {
    // Files that give the defaults.
    {"missing file", std::nullopt, {}},
    {"empty file", "", {}},
    {"not JSON", "OffsetX=3", {}},
    {"cut JSON", "{\"OffsetX\":1,\"OffsetY\":2", {}},
    {"trailing comma", "{\"OffsetX\":1,\"OffsetY\":2,}", {}},
    {"top level null", "null", {}},
    {"top level array", "[{\"OffsetX\":1,\"OffsetY\":2,\"VID\":[\"0x1\"]}]", {}},
    {"top level text", "\"OffsetX\"", {}},
    // Offsets.
    {"both offsets", "{\"OffsetX\":5,\"OffsetY\":-7}", {5, -7, {}}},
    {"OffsetX without OffsetY", "{\"OffsetX\":5}", {}},
    {"OffsetY without OffsetX", "{\"OffsetY\":5}", {}},
    {"keys in another case", "{\"offsetx\":5,\"OFFSETY\":6}", {}},
    {"real truncated toward zero, true is 1", "{\"OffsetX\":-3.9,\"OffsetY\":true}", {-3, 1, {}}},
    {"false and null are 0", "{\"OffsetX\":false,\"OffsetY\":null,\"VID\":[\"1\"]}", {0, 0, {1}}},
    {"32-bit edges", "{\"OffsetX\":-2147483648,\"OffsetY\":2147483647}", {INT32_MIN, INT32_MAX, {}}},
    {"reals at the edges", "{\"OffsetX\":2147483646.9,\"OffsetY\":-2147483647.5}", {2147483646, -2147483647, {}}},
    // Offsets that cannot be converted: the pair is ignored.
    {"text offset", "{\"OffsetX\":\"12\",\"OffsetY\":3}", {}},
    {"array offset", "{\"OffsetX\":3,\"OffsetY\":[4]}", {}},
    {"object offset", "{\"OffsetX\":{},\"OffsetY\":4}", {}},
    {"offset beyond 32 bits", "{\"OffsetX\":2147483648,\"OffsetY\":1}", {}},
    {"negative offset beyond 32 bits", "{\"OffsetX\":1,\"OffsetY\":-2147483649}", {}},
    {"real offset beyond 32 bits", "{\"OffsetX\":1,\"OffsetY\":1e10}", {}},
    {"unconvertible offset keeps the vendor ids", "{\"OffsetX\":\"a\",\"OffsetY\":1,\"VID\":[\"0x2\"]}", {0, 0, {2}}},
    // Vendor ids.
    {"three spellings of one id", "{\"VID\":[\"0x256c\",\"256C\",\"0X256c\"]}", {0, 0, {0x256C}}},
    {"low 16 bits", "{\"VID\":[\"0x1256C\"]}", {0, 0, {0x256C}}},
    {"number read as hex digits", "{\"VID\":[9580]}", {0, 0, {0x9580}}},
    {"real read as its text", "{\"VID\":[1.5, 9580.0]}", {0, 0, {0x1, 0x9580}}},
    {"single text instead of an array", "{\"VID\":\"0x256c\"}", {}},
    {"number instead of an array", "{\"VID\":9580}", {}},
    {"object instead of an array", "{\"VID\":{\"a\":\"0x256c\"}}", {}},
    {"empty array", "{\"VID\":[]}", {}},
    {"texts without hex digits give 0", "{\"VID\":[\"\",\"zz\",\"0x\",\"0xg1\",null,true]}", {0, 0, {0}}},
    {"false reads as fa", "{\"VID\":[false]}", {0, 0, {0xFA}}},
    {"space, sign and stop", "{\"VID\":[\" \\t+0x12g\",\"-1\",\"  -0X10\"]}", {0, 0, {0x12, 0xFFFF, 0xFFF0}}},
    {"beyond 32 bits saturates", "{\"VID\":[\"0x100000000\",\"-0x100000000\"]}", {0, 0, {0xFFFF, 0x0000}}},
    {"arrays and objects inside are skipped", "{\"VID\":[\"0x1\",[\"0x2\"],{\"v\":\"0x3\"},\"0x4\"]}", {0, 0, {1, 4}}},
    {"text stops at an escaped zero", "{\"VID\":[\"0x12\\u00003\"]}", {0, 0, {0x12}}},
    // The vendor-information text.
    {"vendor information", "{\"VendorInfo\":\"Werk 3, Linie 2\"}", {0, 0, {}, "Werk 3, Linie 2"}},
    {"vendor information not a text", "{\"VendorInfo\":42}", {}},
    // The screen's language.
    {"language en", "{\"Language\":\"en\"}", {0, 0, {}, kDefaultVendorInfo, LanguageSetting::English}},
    {"language zh", "{\"Language\":\"zh\"}", {0, 0, {}, kDefaultVendorInfo, LanguageSetting::Chinese}},
    {"language auto", "{\"Language\":\"auto\"}", {0, 0, {}, kDefaultVendorInfo, LanguageSetting::Auto}},
    {"language in another case", "{\"Language\":\"ZH\"}", {}},
    {"language unknown", "{\"Language\":\"fr\"}", {}},
    {"language a locale name", "{\"Language\":\"zh_CN\"}", {}},
    {"language not a text", "{\"Language\":1}", {}},
    {"language key in another case", "{\"language\":\"zh\"}", {}},
    {"language beside offsets",
     "{\"OffsetX\":1,\"OffsetY\":2,\"Language\":\"zh\"}",
     {1, 2, {}, kDefaultVendorInfo, LanguageSetting::Chinese}},
    // Recording limits.
    {"recording limits",
     "{\"RecordingFileMB\":8,\"RecordingFolderMB\":100}",
     {0, 0, {}, kDefaultVendorInfo, LanguageSetting::English, true, 8, 100}},
    {"recording off", "{\"Recording\":false}", {0, 0, {}, kDefaultVendorInfo, LanguageSetting::English, false}},
    {"recording on", "{\"Recording\":true}", {}},
    {"recording not true or false", "{\"Recording\":0}", {}},
    {"recording limits not whole numbers above 0", "{\"RecordingFileMB\":0,\"RecordingFolderMB\":-5}", {}},
    {"recording limits as texts or reals", "{\"RecordingFileMB\":\"8\",\"RecordingFolderMB\":2.5}", {}},
    {"other keys ignored", "{\"cmd\":1,\"OffsetX\":1,\"OffsetY\":2,\"VID\":[\"0x3\"]}", {1, 2, {3}}},
    // The file's bytes.
    {"byte-order mark", "\xEF\xBB\xBF{\"OffsetX\":1,\"OffsetY\":2,\"VID\":[\"0x3\"]}", {1, 2, {3}}},
    {"zero byte ends the text", "{\"OffsetX\":1,\"OffsetY\":2}\0{\"VID\":[\"3\"]}"s, {1, 2, {}}},
    {"zero byte inside the object", "{\"OffsetX\":1,\0\"OffsetY\":2}"s, {}},
    {"comments", "/* QC station 4 */\n{\"OffsetX\":1, // left\n\"OffsetY\":2}", {1, 2, {}}},
    {"deep nesting", "{\"VID\":" + std::string(50000, '['), {}},
};

TEST(QcConfig, LoadsFileContents) {
  for (const QcCase& c : kCases) {
    SCOPED_TRACE(c.name);
    TempFolder folder;
    if (c.file) {
      WriteFile(folder / "QC.cfg", *c.file);
    }
    EXPECT_EQ(LoadQcConfig(folder / "QC.cfg"), c.expected);
  }
}

// The commented example the package ships parses, and spells out the defaults.
TEST(QcConfig, ShippedExampleGivesTheDefaults) {
  Json::Value root;
  ASSERT_TRUE(LoadJsonFile(root, kJsonUtf8Text, OSTRELIX_EXAMPLE_QC_CFG));
  for (const char* key : {"OffsetX", "OffsetY", "VID", "VendorInfo", "Language"}) {
    EXPECT_TRUE(root.isMember(key)) << key;
  }
  EXPECT_EQ(InterpretQcConfig(root), QcConfig{});
}

TEST(QcConfig, AFolderNamedLikeTheFileGivesTheDefaults) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "QC.cfg");
  EXPECT_EQ(LoadQcConfig(folder / "QC.cfg"), QcConfig{});
}

// ParseHexLong reads like strtol(text, nullptr, 16) wherever the value fits
// in 32 bits, and saturates at the 32-bit limits otherwise.
TEST(QcConfig, ParseHexLongReadsLikeStrtol) {
  const char* texts[] = {"0x256c",
                         "256C",
                         "0X256c",
                         "  \t\n\v\f\r1f",
                         "+0x7fffffff",
                         "-0x80000000",
                         "-0x7fffffff",
                         "0x",
                         "0xg",
                         "-",
                         "+",
                         "x12",
                         "0x0x12",
                         "00x12",
                         "1 2",
                         " -ff",
                         "ABCDEF",
                         "abcdefg",
                         "",
                         "- 1",
                         "0x80000000",
                         "-0x80000001",
                         "fffffffffffffffffffff",
                         "-fffffffffffffffffffff"};
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    errno = 0;
    const long expected = std::strtol(text, nullptr, 16);
    if (errno != ERANGE && expected >= INT32_MIN && expected <= INT32_MAX) {
      EXPECT_EQ(ParseHexLong(text), expected);
    } else {
      EXPECT_EQ(ParseHexLong(text), expected < 0 ? INT32_MIN : INT32_MAX);
    }
  }
}

TEST(QcConfig, HelpTextListsBothFilesWithItsLineEnds) {
  const std::u16string expected =
      u"执行目录下增加JSON格式配置文件:QC.cfg\n\r"
      u"OffsetX,OffsetY:屏幕校准 x y轴 在自动计算偏移量后附加的偏移量\n\r"
      u"VID:有效的PID列表(16进制 例如:0x256c)\n\r"
      u"\n\r\n\r"
      u"执行目录下增加JSON格式配置文件:cmd.cfg 显示自定义命令信息\n\r";
  EXPECT_EQ(ConfigHelpText(), expected);
}

}  // namespace
