/*
 * Runs CheckSettingsFiles over throwaway folders and compares its problem count and report with
 * what the files in them must give. A test first fills the four directories of a Folders, then
 * passes their paths on as a SettingsSearch; the check has to come last, as it reports what is on
 * disk at that moment. One test pins a whole report word for word, while the others compare the
 * count and look for a single piece of text. The golden models come from one valid text that a
 * case can damage by a replacement.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "app/SettingsFiles.h"
#include "config/QcConfigKeys.h"
#include "config/StationSettings.h"

namespace {

// One golden model; cases break it.
constexpr const char* kModels = R"({"models": {"T1s2": {"name": "Test tablet",
  "identity": {"maxX": 100, "maxY": 100, "maxPressure": 8191, "lpi": 5080, "penButtonCount": 2,
               "expressKeyCount": 0, "softKeyCount": 0, "productId": "0x006d", "firmwareDates": ["261201"]},
  "thresholds": {"maxGapMs": 40}}}})";

// Replaces each occurrence of `from`, or returns the valid text whole when `from` is empty. A
// `from` that is not in kModels changes nothing, so the models would stay valid and the case would
// miss its problem.
QByteArray Models(const QByteArray& from = {}, const QByteArray& to = {}) {
  QByteArray text(kModels);
  return from.isEmpty() ? text : text.replace(from, to);
}

// A program folder, a user config folder and a station config folder, with
// files put in by hand.
class Folders {
 public:
  // The folders must exist before Put, because opening a QFile for writing does not create its
  // parent folder.
  Folders() {
    QDir(m_dir.path()).mkpath("bin");
    QDir(m_dir.path()).mkpath("config");
    QDir(m_dir.path()).mkpath("etc");
    QDir(m_dir.path()).mkpath("share");
  }
  std::string bin() const { return m_dir.filePath("bin").toStdString(); }
  std::string config() const { return m_dir.filePath("config").toStdString(); }
  std::string etc() const { return m_dir.filePath("etc").toStdString(); }
  std::string share() const { return m_dir.filePath("share").toStdString(); }
  // The order is program, user, station, shipped. All four are strings, so a swap would still
  // compile and show only in the reports.
  SettingsSearch search() const { return {bin(), config(), etc(), share()}; }
  // The path counts from the temporary folder, as in "etc/QC.cfg", and an existing file is
  // overwritten. The file is closed on return, so its bytes are there for the check. A failed
  // ASSERT leaves only this function; the test itself goes on.
  void Put(const QString& relative, const QByteArray& bytes) const {
    QFile file(m_dir.filePath(relative));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
  }
  void Folder(const QString& relative) const { QDir(m_dir.path()).mkpath(relative); }

 private:
  // Deletes the folders with their files when the object goes, so the paths are good only during
  // its lifetime.
  QTemporaryDir m_dir;
};

TEST(CheckSettingsFiles, ReportsEveryPlaceTheFileReadItsProblemsAndTheValues) {
  Folders f;
  f.Put("bin/QC.cfg", R"({"OffsetX": 3, "OffsetY": -2, "VID": "0x1234", "Vendorinfo": "x"})");
  // This vendor id must not reach the report: the file beside the program is the one read, and its
  // unusable VID is not filled in from here, hence "vendor ids none" below.
  f.Put("config/QC.cfg", R"({"VID": ["0x9999"]})");
  f.Put("config/cmd.cfg", R"([{"cmd": 1, "value": 2, "describ": "a"}, {"cmd": 2, "describ": "no value"},
                              {"cmd": 3, "value": 4, "describ": "b %1"}])");
  f.Put("etc/QC.cfg", R"({"VID": ["0x8888"]})");
  // Being there is enough to turn logging on; an empty file is no problem here, while an empty
  // cmd.cfg is one.
  f.Put("etc/LogConfig.txt", "");
  // The station's golden models hide the shipped ones, and a misspelt key
  // refuses them with its place.
  f.Put("etc/QcModels.json", Models("maxGapMs", "maxGapMS"));
  f.Put("share/QcModels.json", Models());
  const SettingsCheck check = CheckSettingsFiles(f.search());
  // Two come from bin/QC.cfg (the unknown key and the VID that is no array), one from the cmd.cfg
  // entry without a value, which is [1] as entries count from 0, and one from the misspelt key in
  // the golden models. Files that are absent or passed over add none.
  EXPECT_EQ(check.problems, 4);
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
          "  problem: unknown key \"Vendorinfo\" (the keys are " +
          QcConfigKeyNames() +
          ")\n"
          "  problem: VID is not an array of texts: no vendor id is read\n"
          "  in effect: OffsetX 3, OffsetY -2; vendor ids none; VendorInfo \"Ostrelix pen tablet quality check\"; "
          "Language en (vendor id 0x256c is accepted always)\n"
          "  station: Station \"" +
          HostName() +
          "\"; ResultServer none; AskSerial false; UploadSimulated false\n"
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
          "QcModels.json\n"
          "  beside the program: " +
          f.bin() +
          "/QcModels.json: not there\n"
          "  in the user's config folder: " +
          f.config() +
          "/QcModels.json: not there\n"
          "  in the station's config folder: " +
          f.etc() +
          "/QcModels.json: read\n"
          "  shipped with the program: " +
          f.share() +
          "/QcModels.json: not read (the one in the station's config folder is used)\n"
          "  problem: " +
          f.etc() +
          "/QcModels.json:4:30: models.T1s2.thresholds.maxGapMS: not a key of this object\n"
          "  in effect: no golden model: every check ends in ERROR\n"
          "4 problems found.\n");
}

// A QC.cfg with every key of the table at its example value.
QByteArray EveryKey() {
  QByteArray file = "{";
  for (const QcConfigKey& key : QcConfigKeys()) {
    // A size of 1 means only the opening brace is there, so the first key gets no comma. The
    // example goes in as it stands and must be a JSON value itself, with its own quotes if it is a
    // text.
    file += QByteArray(file.size() > 1 ? "," : "") + "\"" + key.name + "\": " + key.example;
  }
  return file + "}";
}

// Where none of the four places has golden models, the problem names them.
TEST(CheckSettingsFiles, NoGoldenModelsNamesThePlacesLookedIn) {
  Folders f;
  const SettingsCheck check = CheckSettingsFiles(f.search());
  // The settings files are missing too, but only the missing golden models count as a problem.
  EXPECT_EQ(check.problems, 1);
  EXPECT_NE(check.report.find("  problem: no QcModels.json in " + f.bin() + ", " + f.config() + ", " + f.etc() + ", " +
                              f.share() + ": every check ends in ERROR (\"no golden model\")\n"),
            std::string::npos)
      << check.report;
  // The shipped folder is not a place for the settings files.
  f.Put("share/QC.cfg", R"({"Station": "shipped"})");
  EXPECT_EQ(CheckSettingsFiles(f.search()).report.find("share/QC.cfg"), std::string::npos);
}

TEST(CheckSettingsFiles, CountsTheProblemsOfEachKindOfFile) {
  const struct {
    const char* name;
    // Contents are bytes so that a case can hold invalid UTF-8. The literal with \xfc is split
    // after it because the "f" that follows would be taken as another hex digit.
    std::vector<std::pair<QString, QByteArray>> files;
    // Folders made under a settings file's name, to stand where a regular file is expected.
    std::vector<QString> folders;
    int problems;
    // Places in it count from 1: in {"VID": [} the stray brace is column 10, and a bad ShiftStart
    // is placed at its value's opening quote, column 17.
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
      // Every key of QC.cfg, each at a valid value: no problem.
      {"every documented key",
       {{"etc/QC.cfg", EveryKey()}},
       {},
       0,
       "  station: Station \"line-3\"; ResultServer PostgreSQL server qc-db/qc; AskSerial true; UploadSimulated "
       "true\n"},
      // A bad shift start is named with its place in the file; the day then starts at midnight.
      {"a bad shift start",
       {{"config/QC.cfg", "{\n  \"Station\": \"line-3\",\n  \"ShiftStart\": \"06:00,14:00,25:00\"\n}"}},
       {},
       1,
       "  problem: line 3, column 17: ShiftStart \"06:00,14:00,25:00\": \"25:00\" is not a time of day HH:MM: the day "
       "starts at midnight\n"},
      {"shift starts in effect",
       {{"config/QC.cfg", R"({"ShiftStart": "22:00, 6:00,14:00"})"}},
       {},
       0,
       "Language en; ShiftStart 06:00, 14:00, 22:00 (vendor id"},
      {"a secret in ResultServer",
       {{"etc/QC.cfg", R"({"ResultServer": "host=qc-db sslpassword=Hunter2secret"})"}},
       {},
       1,
       "  problem: QC.cfg: ResultServer holds a secret (sslpassword); it is not used."},
      {"QC.cfg not UTF-8",
       {{"etc/QC.cfg",
         "{\"Station\": \"Pr\xfc"
         "fplatz\"}"}},
       {},
       1,
       "  problem: not UTF-8: line 1, column 16: byte 0xfc (settings files are UTF-8)\n"},
      {"an escape sequence in a key is never printed raw",
       {{"etc/QC.cfg", "{\"\x1b[2J\": 1}"}},
       {},
       1,
       "  problem: unknown key \"\\x1b[2J\" (the keys"},
      {"golden models shipped only",
       {},
       {},
       0,
       "/QcModels.json: read\n  in effect: 1 golden model: T1s2 (Test tablet)\n"},
      {"golden models without a model list",
       {{"share/QcModels.json", "{}"}},
       {},
       1,
       "/share/QcModels.json:1:1: the file: lacks \"models\"\n"},
      {"golden models not UTF-8",
       {{"config/QcModels.json", Models("Test tablet", "Test tabl\xe9t")}},
       {},
       1,
       "/QcModels.json:1:40: not UTF-8 (the file must be UTF-8)\n"},
      {"cmd.cfg not an array",
       {{"bin/cmd.cfg", R"({"cmd": 1})"}},
       {},
       1,
       "  problem: the top level is not an array: no command is listed\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New folders for each case, so no file of an earlier row can hide or replace one of this row.
    Folders f;
    // Without these, each case that brings no models would count one problem more.
    f.Put("share/QcModels.json", Models());  // the shipped golden models, unless a case replaces them
    // Has to follow the shipped models: the case with "{}" overwrites them, and in the other order
    // the valid ones would win and its problem would vanish.
    for (const auto& [path, bytes] : c.files) f.Put(path, bytes);
    // With a folder at bin/QC.cfg the check must count one problem and still take the offsets from
    // config/QC.cfg.
    for (const QString& folder : c.folders) f.Folder(folder);
    const SettingsCheck check = CheckSettingsFiles(f.search());
    EXPECT_EQ(check.problems, c.problems) << check.report;
    EXPECT_NE(check.report.find(c.line), std::string::npos) << check.report;
    // The shorter ending fits the closing line whatever number it gives; the number itself is
    // compared above.
    EXPECT_TRUE(check.report.ends_with(c.problems == 0 ? "No problem found.\n" : " found.\n"));
  }
}

}  // namespace
