/*
 * Checks how the file of expected tablet models is read, refused and matched against the built-in
 * virtual tablets. Most cases start from one valid text and change it in a single place, then
 * parse it from memory with ParseQcModels. A result holds either the models or an error that
 * begins with file, line and column. Cases about the file itself, such as its type and size, go
 * through LoadQcModels on real paths. The last test compares the shipped file with the identities
 * in the model folder.
 */
#include <gtest/gtest.h>
#include <json/reader.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/JsonSettings.h"
#include "config/QcModels.h"
#include "tests/support/TempFolder.h"

namespace {

// A valid file with one model; cases below break it in one place.
const std::string kGood = R"({
  "version": 1,
  "models": {
    "T1s2": {
      "name": "Test tablet",
      "identity": {
        "maxX": 50800, "maxY": 31750, "maxPressure": 8191, "lpi": 5080,
        "penButtonCount": 2, "expressKeyCount": 8, "softKeyCount": 0, "productId": "0x006d",
        "firmwareDates": ["261201"]
      },
      "controls": {"expressKeys": 8, "dial": true, "slider": {"min": 1, "max": 200}},
      "thresholds": {"rateHz": [180, 320], "maxGapMs": 40}
    }
  }
})";

// With 32 copies of a date and one more appended, it builds a list of 33, one above the limit that
// the message states.
std::string Repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Changes the first match only. When the text to replace is not there, the failure is recorded and
// the text comes back unchanged, so an edit to the valid file cannot quietly turn a case into a
// test of nothing. It uses EXPECT because ASSERT does not work in a function that returns a value.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

TEST(QcModels, ReadsAModelWithItsDefaults) {
  const QcModelsLoad load = ParseQcModels(kGood, "QcModels.json");
  // Stops the test here, since an optional without a value must not be dereferenced below.
  ASSERT_TRUE(load.models) << load.error;
  const GoldenModel* g = load.models->Find("T1s2");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->name, "Test tablet");
  EXPECT_EQ(g->maxX, 50800u);
  // The file writes this as the text "0x006d", and the model holds it as a number.
  EXPECT_EQ(g->productId, 0x6du);
  EXPECT_EQ(g->firmwareDates, std::vector<std::string>{"261201"});
  EXPECT_TRUE(g->secondaryFirmwareDates.empty());
  // The file does not mention a pen, so this is a default, as is the absent touch below.
  EXPECT_TRUE(g->pen);
  EXPECT_EQ(g->expressKeys, 8);
  EXPECT_TRUE(g->dial);
  EXPECT_TRUE(g->slider);
  EXPECT_EQ(g->sliderMin, 1);
  EXPECT_EQ(g->sliderMax, 200);
  EXPECT_FALSE(g->touch);
  // The first number of the rateHz pair.
  EXPECT_EQ(g->minRateHz, 180);
  EXPECT_EQ(g->maxGapMs, 40);
  // Defaults where the file says nothing.
  EXPECT_EQ(g->pressurePercent, 95);
  EXPECT_EQ(g->cornerPercent, 3);
  EXPECT_EQ(g->p99Factor, 2);
  EXPECT_EQ(g->minBatteryPercent, 20);
  // A code that is not in the file gives a null pointer, which callers have to check before use.
  EXPECT_EQ(load.models->Find("V1k2"), nullptr);
}

// The entry is kept as the file wrote it, in one line without comments, so
// a stored result says what its unit was checked against.
TEST(QcModels, KeepsEachEntryAsCompactJson) {
  const std::string text = Replace(Replace(kGood, "\"Test tablet\"", "\"Tablette d\u00e9mo \xE2\x9C\x93\""),
                                   "\"controls\"", "/* the keys */ \"controls\"");
  const QcModelsLoad load = ParseQcModels(text, "QcModels.json");
  ASSERT_TRUE(load.models) << load.error;
  const GoldenModel* g = load.models->Find("T1s2");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->name, "Tablette d\xC3\xA9mo \xE2\x9C\x93");
  // Members come out in alphabetical order, as Json::Value keeps them, and not in the order of the
  // file: controls stands before identity and name. Values keep their form, so productId stays a
  // hexadecimal text and the accented letters stay UTF-8 rather than becoming escapes.
  EXPECT_EQ(g->entryJson,
            "{\"controls\":{\"dial\":true,\"expressKeys\":8,\"slider\":{\"max\":200,\"min\":1}},"
            "\"identity\":{\"expressKeyCount\":8,\"firmwareDates\":[\"261201\"],\"lpi\":5080,\"maxPressure\":8191,"
            "\"maxX\":50800,\"maxY\":31750,\"penButtonCount\":2,\"productId\":\"0x006d\",\"softKeyCount\":0},"
            "\"name\":\"Tablette d\xC3\xA9mo \xE2\x9C\x93\",\"thresholds\":{\"maxGapMs\":40,\"rateHz\":[180,320]}}");
  // Read again, the entry gives the same model.
  const QcModelsLoad again = ParseQcModels(R"({"models": {"T1s2": )" + g->entryJson + "}}", "again.json");
  // The wrapper has no "version" key, so this also shows that a file may leave it out.
  ASSERT_TRUE(again.models) << again.error;
  EXPECT_EQ(*again.models->Find("T1s2"), *g);
}

TEST(QcModels, MistakesAreNamedByPlace) {
  struct Case {
    const char* name;
    std::string text;
    // Only the start of the expected message, so a row can leave out an ending that it does not
    // want to fix, such as the parser's own wording.
    std::string error;
  };
  const Case cases[] = {
      {"syntax error", Replace(kGood, "\"lpi\": 5080,", "\"lpi\": 5080,,"),
       "QcModels.json:7:72: Missing '}' or object member name"},
      {"a misspelt key", Replace(kGood, "\"maxGapMs\"", "\"maxGapMS\""),
       "QcModels.json:12:56: models.T1s2.thresholds.maxGapMS: not a key of this object"},
      {"a number out of range", Replace(kGood, "\"maxX\": 50800", "\"maxX\": -1"),
       "QcModels.json:7:17: models.T1s2.identity.maxX: a whole number from 0 to 4294967295"},
      {"a fraction", Replace(kGood, "\"lpi\": 5080", "\"lpi\": 50.5"),
       "QcModels.json:7:67: models.T1s2.identity.lpi: a whole number from 0 to 65535"},
      {"a bad hex text", Replace(kGood, "\"0x006d\"", "\"0x6g\""),
       "QcModels.json:8:84: models.T1s2.identity.productId: a whole number"},
      {"a missing field", Replace(kGood, "\"maxY\": 31750, ", ""),
       "QcModels.json:6:19: models.T1s2.identity: lacks \"maxY\""},
      {"no firmware date", Replace(kGood, "[\"261201\"]", "[]"),
       "QcModels.json:9:26: models.T1s2.identity.firmwareDates: a list of one to 32 texts"},
      {"too many firmware dates", Replace(kGood, "[\"261201\"]", "[" + Repeat("\"261201\",", 32) + "\"261202\"]"),
       "QcModels.json:9:26: models.T1s2.identity.firmwareDates: a list of one to 32 texts"},
      {"a name too long for the checklist", Replace(kGood, "\"Test tablet\"", "\"" + std::string(201, 'n') + "\""),
       "QcModels.json:5:15: models.T1s2.name: a text of at most 200 bytes without control characters"},
      {"a name with a control character", Replace(kGood, "\"Test tablet\"", "\"Test\\u001b[2J\""),
       "QcModels.json:5:15: models.T1s2.name: a text of at most 200 bytes without control characters"},
      // Keys from the file are echoed escaped and cut, never raw or whole.
      {"a misspelt key with an escape sequence", Replace(kGood, "\"maxGapMs\"", "\"maxGap\\u001b[2JMs\""),
       "QcModels.json:12:65: models.T1s2.thresholds.maxGap\\x1b[2JMs: not a key of this object"},
      {"a huge misspelt key", Replace(kGood, "\"maxGapMs\"", "\"" + std::string(900000, 'k') + "\""),
       "QcModels.json:12:900048: models.T1s2.thresholds." + std::string(32, 'k') + "...: not a key of this object"},
      {"an R&D code with a control character", Replace(kGood, "\"T1s2\"", "\"T\\u0007s\""),
       "QcModels.json:4:17: models.T\\x07s: an R&D code of 1 to 4 printable characters as the key"},
      {"not UTF-8", Replace(kGood, "\"Test tablet\"", "\"Test tabl\xe9t\""),
       "QcModels.json:5:25: not UTF-8 (the file must be UTF-8)"},
      {"a date that is not text", Replace(kGood, "[\"261201\"]", "[261201]"),
       "QcModels.json:9:27: models.T1s2.identity.firmwareDates[0]: a text"},
      {"slider ends the wrong way", Replace(kGood, "\"min\": 1, \"max\": 200", "\"min\": 200, \"max\": 1"),
       "QcModels.json:11:62: models.T1s2.controls.slider: min below max"},
      {"rate range reversed", Replace(kGood, "[180, 320]", "[320, 180]"),
       "QcModels.json:12:32: models.T1s2.thresholds.rateHz: the lowest rate first"},
      {"more keys than the identity", Replace(kGood, "\"expressKeys\": 8", "\"expressKeys\": 9"),
       "QcModels.json:11:35: models.T1s2.controls.expressKeys: more keys than identity.expressKeyCount"},
      {"R&D code too long", Replace(kGood, "\"T1s2\"", "\"T1s2x\""),
       "QcModels.json:4:14: models.T1s2x: an R&D code of 1 to 4"},
      {"one R&D code twice", Replace(kGood, "\"version\": 1,", "\"version\": 1, \"models\": {},"),
       "QcModels.json:3:3: Duplicate key: 'models'"},
      {"a later version", Replace(kGood, "\"version\": 1", "\"version\": 2"), "QcModels.json:2:14: version: 1"},
      {"a model that is not an object", R"({"models": {"T1s2": []}})", "QcModels.json:1:21: models.T1s2: an object"},
      {"not an object at all", "[1, 2]", "QcModels.json:1:1: the file: an object"},
      {"empty", "", "QcModels.json:1:1:"},
      {"text after the object", kGood + " {}", "QcModels.json:15:3: Extra non-whitespace"},
      {"nesting beyond the limit", std::string(100000, '['), "QcModels.json:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QcModelsLoad load = ParseQcModels(c.text, "QcModels.json");
    // One mistake refuses the whole file: no models are handed out beside an error.
    EXPECT_FALSE(load.models);
    // Position 0 means that the error starts with the expected text. An empty error fails as well,
    // because find then returns npos.
    EXPECT_EQ(load.error.find(c.error), 0u) << load.error;
  }
}

TEST(QcModels, FilesThatCannotBeReadAreRefusedWithoutWaiting) {
  TempFolder folder;
  WriteFile(folder / "good.json", "\xEF\xBB\xBF" + kGood);  // a byte-order mark is fine
  const std::string fifo = folder / "fifo.json";
  // Opening a named pipe for reading normally waits until something opens it for writing, and
  // nothing does here. A loader that opened it that way would hang instead of failing.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string huge = folder / "huge.json";
  // Creates the file first, since resize_file works only on one that exists.
  std::ofstream(huge).close();
  // One byte above the limit, the smallest size that has to be refused. Growing the file this way
  // needs no buffer of that size.
  std::filesystem::resize_file(huge, kMaxSettingsFileSize + 1);
  std::filesystem::create_directory(folder / "folder.json");

  struct Case {
    const char* name;
    std::string path;
    bool read;
    std::string error;
  };
  const Case cases[] = {
      {"a good file", folder / "good.json", true, ""},
      {"missing", folder / "none.json", false, folder / "none.json: cannot be read (No such file or directory)"},
      {"a named pipe with no writer", fifo, false, fifo + ": not a regular file"},
      {"a folder", folder / "folder.json", false, folder / "folder.json: not a regular file"},
      {"too large", huge, false, huge + ": larger than 1 MiB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const QcModelsLoad load = LoadQcModels(c.path);
    EXPECT_EQ(load.path, c.path);
    EXPECT_EQ(load.models.has_value(), c.read);
    // Compared whole here, unlike in the table of mistakes, and empty when the file was read.
    EXPECT_EQ(load.error, c.error);
  }
}

// The shipped file has one model for each built-in virtual tablet, and the
// identity each of them reports matches it.
TEST(QcModels, ShippedFileMatchesTheVirtualTablets) {
  const std::string res = OSTRELIX_SOURCE_DIR "/res";
  const QcModelsLoad load = LoadQcModels(res + "/QcModels.json");
  ASSERT_TRUE(load.models) << load.error;
  // Counts the tablets compared, because a loop over an empty folder would otherwise pass without
  // checking anything.
  int matched = 0;
  for (const auto& entry : std::filesystem::directory_iterator(res + "/models")) {
    SCOPED_TRACE(entry.path().string());
    std::ifstream in(entry.path());
    Json::Value model;
    // Read with the JSON library directly, so the tablets' side of the comparison does not depend
    // on the reader under test.
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &model, nullptr));
    const Json::Value& id = model["identity"];
    const GoldenModel* g = load.models->Find(id["rdCode"].asString());
    // Ends the whole test at the first tablet without a model, as the comparisons below go through
    // the pointer.
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->maxX, id["maxX"].asUInt());
    EXPECT_EQ(g->maxY, id["maxY"].asUInt());
    EXPECT_EQ(g->maxPressure, id["maxPressure"].asUInt());
    EXPECT_EQ(g->lpi, id["lpi"].asUInt());
    EXPECT_EQ(g->penButtonCount, id["penButtonCount"].asUInt());
    EXPECT_EQ(g->expressKeyCount, id["expressKeyCount"].asUInt());
    EXPECT_EQ(g->softKeyCount, id["softKeyCount"].asUInt());
    // The product id stands beside the identity in the tablet's file, as hexadecimal text, hence
    // the base 16.
    EXPECT_EQ(g->productId, std::stoul(model["productId"].asString(), nullptr, 16));
    EXPECT_EQ(g->firmwareDates, std::vector<std::string>{id["firmwareDate"].asString()});
    // A key that is absent reads as an empty text, and the next check then expects an empty list
    // rather than a list with one empty date.
    const std::string second = id["secondaryFirmwareDate"].asString();
    EXPECT_EQ(g->secondaryFirmwareDates, second.empty() ? std::vector<std::string>{} : std::vector{second});
    EXPECT_EQ(g->bluetooth, model["bluetooth"].asBool());
    EXPECT_FALSE(g->name.empty());  // the checklist shows it beside the R&D code
    ++matched;
  }
  EXPECT_EQ(matched, 4);
  // The loop goes from tablets to models only, so this count is what catches a model in the
  // shipped file that has no tablet. Adding a tablet means raising both numbers.
  EXPECT_EQ(load.models->byRdCode.size(), 4u);
}

}  // namespace
