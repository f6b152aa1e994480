/*
 * Checks how QC.cfg is turned into settings and how anything not used as written is reported. The
 * table tests write each row to a file in a temporary folder of its own and load it with
 * LoadQcConfig, so parsing, conversion and defaults are exercised together. The settings are
 * compared whole, and the problem lines are compared exactly and in order, so a reworded message
 * fails here too. The remaining tests cover the shipped example file, the one-line description,
 * the help text and the hexadecimal reader that vendor ids depend on.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "config/ConfigHelpText.h"
#include "config/JsonSettings.h"
#include "config/QcConfig.h"
#include "config/QcConfigKeys.h"
#include "tests/support/TempFolder.h"

// Found by argument-dependent lookup, so it lives beside QcConfig.
void PrintTo(const QcConfig& config, std::ostream* out) {
  *out << "offsets (" << config.offsetX << ", " << config.offsetY << ") ids {";
  // The ids print in hexadecimal and std::dec comes back after each one. The base sticks to the
  // stream, so without it the recording limits printed later would come out in hexadecimal too, 32
  // as 20.
  for (const uint16_t id : config.vendorIds) {
    *out << " 0x" << std::hex << id << std::dec;
  }
  *out << " } vendor info \"" << config.vendorInfo << "\" language " << static_cast<int>(config.language)
       << " recording " << config.recording << " " << config.recordingFileMB << "/" << config.recordingFolderMB
       << " MiB";
}

namespace {

using namespace std::string_literals;

// One file and the settings it must give. The name goes into the trace, so that a failure tells
// which row it belongs to.
struct QcCase {
  const char* name = nullptr;
  // An empty text is a different case from nothing: it writes a file of zero bytes, while nothing
  // leaves the folder without QC.cfg.
  std::optional<std::string> file;  // nothing: no file at all
  // Rows fill this by position: offsets, vendor ids, vendor text, language, recording, file limit,
  // folder limit. Whatever a row leaves out keeps its default, so {5, -7, {}} still expects the
  // default vendor text and English. A field added to QcConfig between these would shift the
  // values of the longer rows.
  QcConfig expected;
};

// Vendor ids are read as hexadecimal text, limited to 32 bits, and then cut to the low 16. "-1"
// gives 0xFFFF. "0x100000000" stops at the limit 0x7FFFFFFF, which leaves 0xFFFF, and its negative
// stops at 0x80000000, which leaves 0x0000. Values that are not texts go through their text form:
// 9580 becomes 0x9580, false gives 0xFA because reading stops at the l, and true starts with no
// hex digit and gives 0. Equal ids merge, so three spellings of 0x256c expect one entry.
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
    // A new folder for each row, as the row without a file must not find the QC.cfg of another
    // row.
    TempFolder folder;
    // Without a file text nothing is written, and the load below meets a path that does not exist.
    if (c.file) {
      WriteFile(folder / "QC.cfg", *c.file);
    }
    // No problem list is passed here, so this also covers callers that want only the settings.
    EXPECT_EQ(LoadQcConfig(folder / "QC.cfg"), c.expected);
  }
}

// The commented example the package ships parses, and spells out the defaults.
TEST(QcConfig, ShippedExampleGivesTheDefaults) {
  // Parsed first without being interpreted, so that the keys can be looked up in the file itself.
  Json::Value root;
  ASSERT_TRUE(LoadJsonFile(root, kJsonUtf8Text, OSTRELIX_EXAMPLE_QC_CFG));
  // A key added to the table needs an entry in the shipped example as well. A key left out there
  // would still give its default, so the comparison of settings below would not notice.
  for (const QcConfigKey& key : QcConfigKeys()) {
    EXPECT_TRUE(root.isMember(key.name)) << key.name;
  }
  std::vector<std::string> problems;
  EXPECT_EQ(InterpretQcConfig(root, &problems), QcConfig{});
  // Needed beside the comparison above: a value that is refused also falls back to its default,
  // and only the problem list tells the two apart.
  EXPECT_EQ(problems, std::vector<std::string>{});
}

// The same reading, with a line for each thing not used as written (the
// settings themselves stay as above).
TEST(QcConfig, NamesEveryProblem) {
  // Columns count bytes from 1. In the second line of the Latin-1 row, one space, the quoted key,
  // the colon, the opening quote, P and r take 14 bytes, so the bad byte is at 15. A byte-order
  // mark is not counted: in the row that has one, the bad byte is at column 19 of the text after
  // the mark. Literals are split after an escape such as \xfc when a hex digit follows, because
  // the compiler would otherwise take that digit into the escape.
  const struct {
    std::string file;
    // Compared as a whole list, so both a line too many and a changed order fail. An empty list
    // means that everything in the file was used as written.
    std::vector<std::string> problems;
  } cases[] = {
      {"{\"OffsetX\":5,\"OffsetY\":-7,\"VID\":[\"0x256c\",\"1a2b\"],\"VendorInfo\":\"Line 2\"}", {}},
      {"/* station 4 */ {\"VID\":[]}", {}},
      {"", {"empty"}},
      {"{\"OffsetX\":1,", {"not valid JSON: line 1, column 14: Missing '}' or object member name"}},
      {"[1]", {"the top level is not an object: no setting is read"}},
      {"{\"vid\":[\"0x1\"]}",
       {"unknown key \"vid\" (the keys are OffsetX, OffsetY, VID, VendorInfo, Language, Recording, RecordingFileMB, "
        "RecordingFolderMB, Station, ResultServer, AskSerial, UploadSimulated, ShiftStart)"}},
      // A key echoed in a message never carries a control character to the
      // terminal, nor a huge key in full.
      {"{\"\x1b]0;owned\x07\":1}", {"unknown key \"\\x1b]0;owned\\x07\" (the keys are " + QcConfigKeyNames() + ")"}},
      {"{\"" + std::string(900000, 'k') + "\":1}",
       {"unknown key \"" + std::string(64, 'k') + "...\" (the keys are " + QcConfigKeyNames() + ")"}},
      // The station's and the recorder's keys.
      {"{\"Station\":\"line 3\",\"ResultServer\":\"host=db\",\"AskSerial\":true,\"UploadSimulated\":false,"
       "\"Recording\":false,\"RecordingFileMB\":8,\"RecordingFolderMB\":100}",
       {}},
      {"{\"Station\":7,\"AskSerial\":\"yes\",\"UploadSimulated\":1}",
       {"Station is not a text: the host name is used", "AskSerial is not true or false: false is used",
        "UploadSimulated is not true or false: false is used"}},
      {"{\"Station\":\"" + std::string(201, 's') + "\"}", {"Station is longer than 200 bytes: the host name is used"}},
      {"{\"Station\":\"line\\u001b[31m3\"}",
       {"Station holds a control character (\"line\\x1b[31m3\"): the host name is used"}},
      {"{\"ResultServer\":[\"host=db\"]}", {"ResultServer is not a text: no results server is used"}},
      {"{\"Recording\":\"off\",\"RecordingFileMB\":0,\"RecordingFolderMB\":1.5}",
       {"Recording is not true or false: connections are recorded",
        "RecordingFileMB is not a whole number above 0: 32 is used",
        "RecordingFolderMB is not a whole number above 0: 1024 is used"}},
      // Settings files are UTF-8: a file saved in Latin-1 is refused with the
      // place of its first bad byte, not converted.
      {"{\"OffsetX\":1,\"OffsetY\":2,\n \"Station\":\"Pr\xfc"
       "fplatz\"}",
       {"not UTF-8: line 2, column 15: byte 0xfc (settings files are UTF-8)"}},
      {"\xEF\xBB\xBF{\"VendorInfo\":\"caf\xe9\"}",
       {"not UTF-8: line 1, column 19: byte 0xe9 (settings files are UTF-8)"}},
      {"{\"OffsetX\":5}", {"OffsetX without OffsetY: both offsets stay 0"}},
      {"{\"OffsetY\":5}", {"OffsetY without OffsetX: both offsets stay 0"}},
      {"{\"OffsetX\":\"12\",\"OffsetY\":3}", {"OffsetX is not a number within the 32-bit range: both offsets stay 0"}},
      {"{\"OffsetX\":1,\"OffsetY\":1e10}", {"OffsetY is not a number within the 32-bit range: both offsets stay 0"}},
      {"{\"OffsetX\":-3.9,\"OffsetY\":true}",
       {"OffsetX is not a whole number: read as -3", "OffsetY is not a whole number: read as 1"}},
      {"{\"VID\":\"0x256c\"}", {"VID is not an array of texts: no vendor id is read"}},
      {"{\"VID\":[9580,[\"0x2\"],\"zz\",\"0x1256C\",\"-1\"]}",
       {"VID[0] is not a text: 9580 is read as hexadecimal, 0x9580; write ids as texts",
        "VID[1] is not a text: skipped", "VID[2] \"zz\" holds no hexadecimal number: read as 0x0000",
        "VID[3] \"0x1256C\" is not a 16-bit id: read as 0x256c", "VID[4] \"-1\" is not a 16-bit id: read as 0xffff"}},
      {"{\"VendorInfo\":42}", {"VendorInfo is not a text: the default is shown"}},
      {"{\"Language\":\"zh\"}", {}},
      {"{\"Language\":\"ZH\"}", {"Language is not \"en\", \"zh\" or \"auto\": English is used"}},
      {"{\"Language\":1}", {"Language is not \"en\", \"zh\" or \"auto\": English is used"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    TempFolder folder;
    WriteFile(folder / "QC.cfg", c.file);
    std::vector<std::string> problems;
    const QcConfig withProblems = LoadQcConfig(folder / "QC.cfg", &problems);
    EXPECT_EQ(problems, c.problems);
    // The same file is loaded again without a list: asking for the problems must not change the
    // settings that come out.
    EXPECT_EQ(withProblems, LoadQcConfig(folder / "QC.cfg"));
  }
  std::vector<std::string> problems;
  // A file that does not exist still gives the defaults, but the caller is told the system's
  // reason, so the two cases can be told apart.
  EXPECT_EQ(LoadQcConfig("/nonexistent/QC.cfg", &problems), QcConfig{});
  EXPECT_EQ(problems, std::vector<std::string>{"No such file or directory"});
}

// ShiftStart: times of day read in any order, blanks and one-digit hours
// allowed; a value with any mistake is refused whole, named with its line
// and column, and the day starts at midnight.
TEST(QcConfig, ShiftStartIsReadOrRefusedWithItsPlace) {
  // Blank text is accepted and means no shift times, while an empty place between or after commas
  // is a mistake. Both leave the minutes empty, and the problem text is what separates them.
  const struct {
    std::string value;  // the JSON value of ShiftStart, on the file's third line
    // Minutes after midnight in ascending order, whatever the order in the file: "22:00, 6:00
    // ,14:30" gives 360, 870 and 1320. The last minute of the day, 23:59, is 23 * 60 + 59 = 1439.
    std::vector<int> minutes;
    std::string problem;  // after "line 3, column 17: ShiftStart "
  } cases[] = {
      {R"("06:00,14:00,22:00")", {360, 840, 1320}, ""},
      {R"("22:00, 6:00 ,14:30")", {360, 870, 1320}, ""},
      {R"("00:00")", {0}, ""},
      {R"("23:59")", {1439}, ""},
      {R"("")", {}, ""},
      {R"(" ")", {}, ""},
      {R"("6am,14:00")", {}, R"("6am,14:00": "6am" is not a time of day HH:MM)"},
      {R"("24:00")", {}, R"("24:00": "24:00" is not a time of day HH:MM)"},
      {R"("14:60")", {}, R"("14:60": "14:60" is not a time of day HH:MM)"},
      {R"("14:0")", {}, R"("14:0": "14:0" is not a time of day HH:MM)"},
      {R"("014:00")", {}, R"("014:00": "014:00" is not a time of day HH:MM)"},
      {R"("-6:00")", {}, R"("-6:00": "-6:00" is not a time of day HH:MM)"},
      {R"("06:00;14:00")", {}, R"("06:00;14:00": "06:00;14:00" is not a time of day HH:MM)"},
      {R"("06:00,,14:00")", {}, R"("06:00,,14:00": a time is missing between commas)"},
      {R"("06:00,")", {}, R"("06:00,": a time is missing between commas)"},
      {R"("14:00,6:00,14:00")", {}, R"("14:00,6:00,14:00": 14:00 is given twice)"},
      {R"(["06:00"])", {}, "is not a text"},
      {"600", {}, "is not a text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    TempFolder folder;
    // The layout fixes the place that the messages name. The Station line pushes ShiftStart to the
    // third line, and there two spaces, the twelve characters of the quoted key, the colon and a
    // space put the value at column 17. Changing this text means changing the expected prefix
    // below.
    WriteFile(folder / "QC.cfg", "{\n  \"Station\": \"line-3\",\n  \"ShiftStart\": " + c.value + "\n}\n");
    std::vector<std::string> problems;
    const QcConfig config = LoadQcConfig(folder / "QC.cfg", &problems);
    EXPECT_EQ(config.shiftStartMinutes, c.minutes);
    // An empty problem stands for a value accepted in full, so the list has to be empty too.
    if (c.problem.empty()) {
      EXPECT_EQ(problems, std::vector<std::string>{});
    } else {
      // Exactly one line for each refused value, even where it holds several times. The place is
      // that of the whole value, not of the time inside it that is wrong, which is why the message
      // quotes both.
      EXPECT_EQ(problems, std::vector<std::string>{"line 3, column 17: ShiftStart " + c.problem +
                                                   ": the day starts at midnight"});
    }
  }
}

TEST(QcConfig, DescribesTheSettingsInEffect) {
  EXPECT_EQ(DescribeQcConfig({}), "OffsetX 0, OffsetY 0; vendor ids none; VendorInfo \"" +
                                      std::string(kDefaultVendorInfo) + "\"; Language en");
  // The ids are given in descending order and expected in ascending order, since vendorIds is a
  // set. Each is padded to four digits, so 1 shows as 0x0001.
  EXPECT_EQ(DescribeQcConfig({3, -2, {0x1a2b, 0x0001}, "Line 2", LanguageSetting::Auto}),
            "OffsetX 3, OffsetY -2; vendor ids 0x0001, 0x1a2b; VendorInfo \"Line 2\"; Language auto");
}

// On Linux a folder can be opened for reading and only the read itself fails, so a successful open
// does not prove that there is text to parse.
TEST(QcConfig, AFolderNamedLikeTheFileGivesTheDefaults) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "QC.cfg");
  EXPECT_EQ(LoadQcConfig(folder / "QC.cfg"), QcConfig{});
}

// ParseHexLong reads like strtol(text, nullptr, 16) wherever the value fits
// in 32 bits, and saturates at the 32-bit limits otherwise.
TEST(QcConfig, ParseHexLongReadsLikeStrtol) {
  // These cover blanks, signs, prefixes and stops. "0x" and "0xg" give 0, because without a digit
  // after the x only the leading zero counts; "0x0x12" stops at the second x and gives 0 as well.
  // The last four lie beyond 32 bits, two on each side.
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
    // strtol sets errno on overflow but does not clear it on success, so a value left from an
    // earlier row would look like an overflow in this one.
    errno = 0;
    const long expected = std::strtol(text, nullptr, 16);
    // Both checks are needed. Where long has 64 bits, 0x80000000 converts without an error and
    // only the range comparison catches it, while the long runs of f overflow long itself and set
    // ERANGE.
    if (errno != ERANGE && expected >= INT32_MIN && expected <= INT32_MAX) {
      EXPECT_EQ(ParseHexLong(text), expected);
    } else {
      // On overflow strtol returns the largest or smallest long, so the sign still tells which
      // 32-bit limit to expect.
      EXPECT_EQ(ParseHexLong(text), expected < 0 ? INT32_MIN : INT32_MAX);
    }
  }
}

// The help names both files and the keys the program reads from QC.cfg, in
// six lines that each end with a line feed and a carriage return, and its
// example vendor id is one that the reader takes as written.
TEST(QcConfig, HelpTextNamesTheFilesAndKeys) {
  const std::u16string text = ConfigHelpText();
  std::vector<std::u16string> lines;
  // Each step takes the text up to the next line end and goes on two characters later, past the
  // pair. Text after the last pair would not be collected, so the check below that the help ends
  // with a pair is what rules it out.
  for (std::size_t start = 0, end; (end = text.find(u"\n\r", start)) != std::u16string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  // Stops the test on a wrong count, because lines[0] and lines[5] are read further down.
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_TRUE(text.ends_with(u"\n\r"));
  EXPECT_EQ(text.find(u'\r'), text.find(u"\n\r") + 1);  // no other carriage returns before the first line end
  EXPECT_NE(lines[0].find(u"QC.cfg"), std::u16string::npos);
  EXPECT_NE(lines[5].find(u"cmd.cfg"), std::u16string::npos);
  for (const std::u16string key : {u"OffsetX", u"OffsetY", u"VID"}) {
    EXPECT_NE(text.find(key), std::u16string::npos);
  }
  const std::size_t example = text.find(u"0x");
  // Has to stop the test: substr throws when it is given npos as its start.
  ASSERT_NE(example, std::u16string::npos);
  // Six characters are the prefix and four hex digits, so the example in the help has to keep that
  // length.
  const std::u16string id = text.substr(example, 6);
  // The id is plain ASCII, so copying it character by character into a narrow string loses
  // nothing.
  EXPECT_EQ(ParseHexLong(std::string(id.begin(), id.end())), 0x256C);
}

}  // namespace
