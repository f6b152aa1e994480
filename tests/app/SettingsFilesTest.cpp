#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/SettingsFiles.h"

namespace {

// A program folder, a user config folder and a station config folder, with
// files put in by hand.
class Folders {
 public:
  Folders() {
    QDir(m_dir.path()).mkpath("bin");
    QDir(m_dir.path()).mkpath("config");
    QDir(m_dir.path()).mkpath("etc");
  }
  std::string bin() const { return m_dir.filePath("bin").toStdString(); }
  std::string config() const { return m_dir.filePath("config").toStdString(); }
  std::string etc() const { return m_dir.filePath("etc").toStdString(); }
  SettingsSearch search() const { return {bin(), config(), etc()}; }
  void Put(const QString& relative, const QByteArray& bytes) const {
    QFile file(m_dir.filePath(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  void Folder(const QString& relative) const { QDir(m_dir.path()).mkpath(relative); }

 private:
  QTemporaryDir m_dir;
};

TEST(CheckSettingsFiles, ReportsEveryPlaceTheFileReadItsProblemsAndTheValues) {
  Folders f;
  f.Put("bin/QC.cfg", R"({"OffsetX": 3, "OffsetY": -2, "VID": "0x1234", "Vendorinfo": "x"})");
  f.Put("config/QC.cfg", R"({"VID": ["0x9999"]})");
  f.Put("config/cmd.cfg", R"([{"cmd": 1, "value": 2, "describ": "a"}, {"cmd": 2, "describ": "no value"},
                              {"cmd": 3, "value": 4, "describ": "b %1"}])");
  f.Put("etc/QC.cfg", R"({"VID": ["0x8888"]})");
  f.Put("etc/LogConfig.txt", "");
  const SettingsCheck check = CheckSettingsFiles(f.search());
  EXPECT_EQ(check.problems, 3);
  EXPECT_EQ(
      check.report,
      "QC.cfg\n"
      "  beside the program: " +
          f.bin() +
          "/QC.cfg: read\n"
          "  in the user's config folder: " +
          f.config() +
          "/QC.cfg: not read (the one beside the program is used)\n"
          "  in the station's config folder: " +
          f.etc() +
          "/QC.cfg: not read (the one beside the program is used)\n"
          "  problem: unknown key \"Vendorinfo\" (the keys are OffsetX, OffsetY, VID, VendorInfo, Language)\n"
          "  problem: VID is not an array of texts: no vendor id is read\n"
          "  in effect: OffsetX 3, OffsetY -2; vendor ids none; VendorInfo \"Ostrelix pen tablet quality check\"; "
          "Language en (vendor id 0x256c is accepted always)\n"
          "cmd.cfg\n"
          "  beside the program: " +
          f.bin() +
          "/cmd.cfg: not there\n"
          "  in the user's config folder: " +
          f.config() +
          "/cmd.cfg: read\n"
          "  in the station's config folder: " +
          f.etc() +
          "/cmd.cfg: not there\n"
          "  problem: [1] is not an object with a number \"cmd\", a number \"value\" and a text \"describ\": not "
          "listed\n"
          "  in effect: 2 commands listed in the custom command dialog\n"
          "LogConfig.txt\n"
          "  beside the program: " +
          f.bin() +
          "/LogConfig.txt: not there\n"
          "  in the user's config folder: " +
          f.config() +
          "/LogConfig.txt: not there\n"
          "  in the station's config folder: " +
          f.etc() +
          "/LogConfig.txt: there\n"
          "  in effect: logging is on\n"
          "3 problems found.\n");
}

TEST(CheckSettingsFiles, CountsTheProblemsOfEachKindOfFile) {
  const struct {
    const char* name;
    std::vector<std::pair<QString, QByteArray>> files;
    std::vector<QString> folders;
    int problems;
    const char* line;  // a line the report must hold
  } cases[] = {
      {"nothing anywhere", {}, {}, 0, "  in effect: logging is off\n"},
      {"good files", {{"config/QC.cfg", R"({"VID": ["0x1a2b"]})"}, {"bin/cmd.cfg", "[]"}}, {}, 0, "vendor ids 0x1a2b;"},
      {"not JSON",
       {{"bin/QC.cfg", "{\"VID\": [}"}},
       {},
       1,
       "  problem: not valid JSON: line 1, column 10: Syntax error: value, object or array expected.\n"},
      {"empty", {{"bin/cmd.cfg", ""}}, {}, 1, "  problem: empty\n"},
      {"a folder named QC.cfg",
       {{"config/QC.cfg", R"({"OffsetX": 1, "OffsetY": 1})"}},
       {"bin/QC.cfg"},
       1,
       "OffsetX 1, OffsetY 1;"},
      {"a folder named LogConfig.txt", {}, {"config/LogConfig.txt"}, 1, "LogConfig.txt: not a regular file\n"},
      {"a bad language", {{"etc/QC.cfg", R"({"Language": "fr"})"}}, {}, 1, "Language en (vendor id"},
      {"too large",
       {{"bin/QC.cfg", QByteArray(1024 * 1024 + 1, ' ')}},
       {},
       1,
       "  problem: larger than 1024 KiB (1048577 bytes)\n"},
      {"cmd.cfg not an array",
       {{"bin/cmd.cfg", R"({"cmd": 1})"}},
       {},
       1,
       "  problem: the top level is not an array: no command is listed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Folders f;
    for (const auto& [path, bytes] : c.files) f.Put(path, bytes);
    for (const QString& folder : c.folders) f.Folder(folder);
    const SettingsCheck check = CheckSettingsFiles(f.search());
    EXPECT_EQ(check.problems, c.problems) << check.report;
    EXPECT_NE(check.report.find(c.line), std::string::npos) << check.report;
    EXPECT_TRUE(check.report.ends_with(c.problems == 0 ? "No problem found.\n" : " found.\n"));
  }
}

}  // namespace
