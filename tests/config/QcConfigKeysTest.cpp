// The table of QC.cfg's keys against what reads and documents them.
#include <gtest/gtest.h>
#include <json/value.h>

#include <fstream>
#include <sstream>
#include <string>

#include "config/JsonSettings.h"
#include "config/QcConfig.h"
#include "config/QcConfigKeys.h"
#include "config/StationSettings.h"

namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The text between a line holding `begin` and a line holding `end`.
std::string Between(const std::string& text, const std::string& begin, const std::string& end) {
  const std::size_t from = text.find(begin);
  const std::size_t to = text.find(end);
  if (from == std::string::npos || to == std::string::npos || to < from) return "(markers not found)";
  const std::size_t start = text.find('\n', from) + 1;
  return text.substr(start, text.rfind('\n', to) + 1 - start);
}

// A file with every key of the table at its example value is read without a
// problem, and each value takes effect.
TEST(QcConfigKeys, EveryKeyOfTheTableIsAcceptedAndRead) {
  std::string file = "{";
  for (const QcConfigKey& key : QcConfigKeys()) {
    file += std::string(file.size() > 1 ? ",\n" : "\n") + "\"" + key.name + "\": " + key.example;
  }
  file += "\n}";
  Json::Value root;
  std::string error;
  ASSERT_TRUE(ParseJsonText(file, root, kJsonUtf8Text, &error)) << error;
  std::vector<std::string> problems;
  const QcConfig config = InterpretQcConfig(root, &problems);
  EXPECT_EQ(problems, std::vector<std::string>{}) << file;
  EXPECT_EQ(config.offsetX, 12);
  EXPECT_EQ(config.offsetY, -4);
  EXPECT_EQ(config.vendorIds, std::set<uint16_t>{0x1a2b});
  EXPECT_EQ(config.vendorInfo, "Line 2");
  EXPECT_EQ(config.language, LanguageSetting::Auto);
  EXPECT_FALSE(config.recording);
  EXPECT_EQ(config.recordingFileMB, 16);
  EXPECT_EQ(config.recordingFolderMB, 512);
  EXPECT_EQ(config.shiftStartMinutes, (std::vector<int>{360, 840, 1320}));
  const StationSettings station = InterpretStationSettings(root);
  EXPECT_EQ(station.station, "line-3");
  EXPECT_EQ(station.resultServer, "host=qc-db dbname=qc user=station7");
  EXPECT_TRUE(station.askSerial);
  EXPECT_TRUE(station.uploadSimulated);
  // Every key has a default and a meaning, and its example is of its type.
  for (const QcConfigKey& key : QcConfigKeys()) {
    SCOPED_TRACE(key.name);
    EXPECT_EQ(FindQcConfigKey(key.name), &key);
    EXPECT_NE(std::string(key.defaultValue), "");
    EXPECT_NE(std::string(key.meaning), "");
    const Json::Value& value = root[key.name];
    switch (key.type) {
      case SettingType::Number:
      case SettingType::WholeNumber:
        EXPECT_TRUE(value.isNumeric() && !value.isBool());
        break;
      case SettingType::Text:
        EXPECT_TRUE(value.isString());
        break;
      case SettingType::Boolean:
        EXPECT_TRUE(value.isBool());
        break;
      case SettingType::TextList:
        EXPECT_TRUE(value.isArray());
        break;
    }
  }
  EXPECT_EQ(FindQcConfigKey("offsetx"), nullptr);  // letter case counts
}

// docs/settings-files.md and the man page hold the table's renderings
// between their markers: a key added to the table and not to them (or the
// other way round) fails here. The expected text is printed to paste in.
TEST(QcConfigKeys, DocsAndManPageListEveryKey) {
  const std::string docs = ReadText(OSTRELIX_SOURCE_DIR "/docs/settings-files.md");
  EXPECT_EQ(Between(docs, "<!-- QC.cfg keys: begin", "<!-- QC.cfg keys: end"), QcConfigKeysMarkdown());
  const std::string man = ReadText(OSTRELIX_SOURCE_DIR "/res/package/ostrelix.1");
  EXPECT_EQ(Between(man, ".\\\" QC.cfg keys: begin", ".\\\" QC.cfg keys: end"), QcConfigKeysRoff());
  // Every key's name appears in both, once in each table.
  for (const QcConfigKey& key : QcConfigKeys()) {
    EXPECT_NE(docs.find("| `" + std::string(key.name) + "` |"), std::string::npos) << key.name;
    EXPECT_NE(man.find(".B " + std::string(key.name) + "\n"), std::string::npos) << key.name;
  }
}

TEST(QcConfigKeys, SecretRefusalIsSaidWhereItApplies) {
  const std::string markdown = QcConfigKeysMarkdown();
  for (const QcConfigKey& key : QcConfigKeys()) {
    const std::size_t row = markdown.find("| `" + std::string(key.name) + "` |");
    const std::string line = markdown.substr(row, markdown.find('\n', row) - row);
    EXPECT_EQ(line.find("sslpassword") != std::string::npos, key.refusesSecrets) << line;
  }
  EXPECT_TRUE(FindQcConfigKey("ResultServer")->refusesSecrets);
}

}  // namespace
