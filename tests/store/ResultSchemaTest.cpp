// The column table against the tables the stores make, against the
// version-1 files stations already hold, and against the docs.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <vector>

#include "store/ResultColumns.h"
#include "store/SqliteResultStore.h"
#include "store/UtcTime.h"
#include "tests/store/StoreTestSupport.h"

namespace {

// A results.sqlite as version 1 of the program made it: its schema and an
// insert as it wrote them, kept here as they were (not made from the table).
constexpr const char* kVersion1Schema = R"(CREATE TABLE results (
         result_id TEXT PRIMARY KEY NOT NULL,
         station TEXT NOT NULL,
         account TEXT NOT NULL,
         serial TEXT NOT NULL,
         started_utc TEXT NOT NULL,
         ended_utc TEXT NOT NULL,
         verdict TEXT NOT NULL CHECK (verdict IN ('PASS', 'FAIL')),
         failed TEXT NOT NULL,
         rd_code TEXT NOT NULL,
         oem_code TEXT NOT NULL,
         firmware_date TEXT NOT NULL,
         secondary_firmware_date TEXT NOT NULL,
         vendor_id INTEGER NOT NULL,
         product_id INTEGER NOT NULL,
         max_x INTEGER NOT NULL,
         max_y INTEGER NOT NULL,
         max_pressure INTEGER NOT NULL,
         lpi INTEGER NOT NULL,
         pen_button_count INTEGER NOT NULL,
         express_key_count INTEGER NOT NULL,
         soft_key_count INTEGER NOT NULL,
         param_byte_13 INTEGER NOT NULL,
         param_byte_14 INTEGER NOT NULL,
         param_byte_15 INTEGER NOT NULL,
         report_kind INTEGER NOT NULL,
         intervals INTEGER NOT NULL,
         interval_min_ns INTEGER NOT NULL,
         interval_median_ns INTEGER NOT NULL,
         interval_p99_ns INTEGER NOT NULL,
         interval_max_ns INTEGER NOT NULL,
         jitter_ns REAL NOT NULL,
         gaps INTEGER NOT NULL,
         rate_hz REAL NOT NULL,
         items TEXT NOT NULL,
         uploaded INTEGER NOT NULL DEFAULT 0);
       CREATE INDEX results_by_start ON results (started_utc, result_id);
       CREATE INDEX results_to_upload ON results (ended_utc) WHERE uploaded = 0;
       PRAGMA user_version = 1;)";

// Two checks stored by version 1: a PASS already uploaded, a FAIL not yet.
constexpr const char* kVersion1Rows = R"(
  INSERT OR IGNORE INTO results (result_id, station, account, serial, started_utc, ended_utc, verdict, failed,
    rd_code, oem_code, firmware_date, secondary_firmware_date, vendor_id, product_id, max_x, max_y, max_pressure,
    lpi, pen_button_count, express_key_count, soft_key_count, param_byte_13, param_byte_14, param_byte_15,
    report_kind, intervals, interval_min_ns, interval_median_ns, interval_p99_ns, interval_max_ns, jitter_ns, gaps,
    rate_hz, items) VALUES
  ('v1-a', 'line-3', 'qc', 'SN-A', '2026-05-28T08:00:00.000Z', '2026-05-28T08:00:42.123Z', 'PASS', '', 'V1k2',
   'OX01', '261201', '', 9580, 109, 50800, 31750, 8191, 5080, 2, 8, 0, 0, 7, 0, 0, 1200, 3900000, 4000000,
   4400000, 9000000, 120000.5, 0, 250.0, '[["identity","pass","V1k2, firmware 261201"]]'),
  ('v1-b', 'line-3', 'qc', 'SN-B', '2026-05-28T09:00:00.000Z', '2026-05-28T09:01:00.000Z', 'FAIL',
   'express key 3', 'V1k2', 'OX01', '261201', '', 9580, 109, 50800, 31750, 8191, 5080, 2, 8, 0, 0, 7, 0, 0, 0,
   0, 0, 0, 0, 0, 0, 0, '[["express key 3","fail","never pressed"]]');
  UPDATE results SET uploaded = 1 WHERE result_id = 'v1-a';)";

// What those rows hold, as results: the fields version 1 did not keep have
// their defaults.
std::vector<CheckResult> Version1Results() {
  CheckResult a;
  a.resultId = "v1-a";
  a.station = "line-3";
  a.account = "qc";
  a.serial = "SN-A";
  a.startUtcMs = *ParseUtc("2026-05-28T08:00:00.000Z");
  a.endUtcMs = *ParseUtc("2026-05-28T08:00:42.123Z");
  a.verdict = Verdict::Pass;
  a.identity.rdCode = u"V1k2";
  a.identity.oemCode = u"OX01";
  a.identity.firmwareDate = u"261201";
  a.identity.vendorId = 0x256c;
  a.identity.productId = 0x6d;
  a.identity.maxX = 50800;
  a.identity.maxY = 31750;
  a.identity.maxPressure = 8191;
  a.identity.lpi = 5080;
  a.identity.penButtonCount = 2;
  a.identity.expressKeyCount = 8;
  a.identity.paramByte14 = 7;
  a.timing = TimingFigures{1200, 3'900'000, 4'000'000, 4'400'000, 9'000'000, 120'000.5, 0};
  a.items = {{"identity", ItemState::Pass, "V1k2, firmware 261201"}};
  CheckResult b = a;
  b.resultId = "v1-b";
  b.serial = "SN-B";
  b.startUtcMs = *ParseUtc("2026-05-28T09:00:00Z");
  b.endUtcMs = *ParseUtc("2026-05-28T09:01:00Z");
  b.verdict = Verdict::Fail;
  b.timing = {};
  b.items = {{"express key 3", ItemState::Fail, "never pressed"}};
  return {a, b};
}

struct ColumnInfo {
  std::string name;
  std::string type;
  bool notNull;
  bool key;
  bool operator==(const ColumnInfo&) const = default;
};

std::ostream& operator<<(std::ostream& out, const ColumnInfo& c) {
  return out << c.name << " " << c.type << (c.notNull ? " NOT NULL" : "") << (c.key ? " KEY" : "");
}

std::vector<ColumnInfo> TableInfo(const std::string& path) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  sqlite3_prepare_v2(db, "SELECT name, type, \"notnull\", pk FROM pragma_table_info('results')", -1, &s, nullptr);
  std::vector<ColumnInfo> columns;
  while (sqlite3_step(s) == SQLITE_ROW) {
    columns.push_back({reinterpret_cast<const char*>(sqlite3_column_text(s, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(s, 1)), sqlite3_column_int(s, 2) != 0,
                       sqlite3_column_int(s, 3) != 0});
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return columns;
}

std::string Value(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* s = nullptr;
  std::string value;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr) == SQLITE_OK && sqlite3_step(s) == SQLITE_ROW &&
      sqlite3_column_text(s, 0) != nullptr) {
    value = reinterpret_cast<const char*>(sqlite3_column_text(s, 0));
  }
  sqlite3_finalize(s);
  sqlite3_close(db);
  return value;
}

void Sql(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  sqlite3_close(db);
}

std::vector<CheckResult> All(SqliteResultStore& store) {
  std::vector<CheckResult> results;
  const StoreStatus status = store.Query({}, [&](const CheckResult& r) {
    results.push_back(r);
    return true;
  });
  EXPECT_TRUE(status.ok()) << status.message;
  return results;
}

// The table the store makes is the column table (and the station's own
// `uploaded`), and the columns version 1 had are the table's columns of
// version 1, with the same types.
TEST(ResultSchema, TheStoresTableIsTheColumnTableAndKeepsVersion1sColumns) {
  TempFolder folder;
  SqliteResultStore store(folder / "new.sqlite");
  ASSERT_TRUE(store.Open().ok());
  std::vector<ColumnInfo> expected;
  for (const ResultColumn& c : ResultColumns()) {
    expected.push_back({c.name, c.sqliteType, true, expected.empty()});
  }
  expected.push_back({"uploaded", "INTEGER", true, false});
  EXPECT_EQ(TableInfo(folder / "new.sqlite"), expected);
  EXPECT_EQ(ResultColumns().front().name, std::string("result_id"));  // the key

  Sql(folder / "v1.sqlite", kVersion1Schema);
  std::vector<ColumnInfo> version1;
  for (const ResultColumn& c : ResultColumns()) {
    if (c.since == 1) version1.push_back({c.name, c.sqliteType, true, version1.empty()});
    // A column added later says what rows from before it hold.
    if (c.since > 1) {
      EXPECT_NE(c.before, nullptr) << c.name;
    }
  }
  version1.push_back({"uploaded", "INTEGER", true, false});
  // The same columns; their order may differ (rows are copied by name).
  std::vector<ColumnInfo> found = TableInfo(folder / "v1.sqlite");
  const auto byName = [](const ColumnInfo& x, const ColumnInfo& y) { return x.name < y.name; };
  std::sort(found.begin(), found.end(), byName);
  std::sort(version1.begin(), version1.end(), byName);
  EXPECT_EQ(found, version1);
}

// A station's version-1 file opens, is brought up to date in place, and
// reads back what it held; afterwards it takes the new outcomes.
TEST(ResultSchema, AVersion1FileOpensMigratesAndReadsBack) {
  TempFolder folder;
  const std::string path = folder / "results.sqlite";
  Sql(path, std::string(kVersion1Schema) + kVersion1Rows);

  {
    // Read-only (an export) it is read as it is, and left as it is.
    SqliteResultStore reader(path);
    ASSERT_TRUE(reader.Open(SqliteResultStore::Mode::ReadOnly).ok());
    EXPECT_EQ(All(reader), Version1Results());
    EXPECT_EQ(Value(path, "PRAGMA user_version"), "1");
  }

  SqliteResultStore store(path);
  const StoreStatus opened = store.Open();
  ASSERT_TRUE(opened.ok()) << opened.message;
  EXPECT_EQ(Value(path, "PRAGMA user_version"), "2");
  EXPECT_EQ(All(store), Version1Results());
  std::vector<CheckResult> pending;
  ASSERT_TRUE(store.PendingUploads(10, pending).ok());
  ASSERT_EQ(pending.size(), 1u);  // what was uploaded stays uploaded
  EXPECT_EQ(pending[0].resultId, "v1-b");
  EXPECT_EQ(Value(path, "SELECT group_concat(name, ' ') FROM sqlite_master WHERE type = 'index' AND sql IS NOT NULL"),
            "results_by_start results_to_upload");

  const std::vector<CheckResult> later = {MakeResult(1, Verdict::Error), MakeResult(2, Verdict::Aborted)};
  const StoreStatus put = store.Put(later);
  ASSERT_TRUE(put.ok()) << put.message;
  std::vector<CheckResult> all = Version1Results();
  all.insert(all.end(), later.begin(), later.end());
  EXPECT_EQ(All(store), all);
}

// A step of the migration that fails leaves the file as it was: version 1,
// every row there, and the store says why it did not open.
TEST(ResultSchema, AFailedMigrationChangesNothing) {
  TempFolder folder;
  const std::string path = folder / "results.sqlite";
  Sql(path, std::string(kVersion1Schema) + kVersion1Rows + "CREATE TABLE results_new (x);");
  SqliteResultStore store(path);
  const StoreStatus opened = store.Open();
  EXPECT_EQ(opened.code, StoreStatus::Code::Failed) << opened.message;
  EXPECT_NE(opened.message.find("cannot bring its schema from version 1 to 2"), std::string::npos) << opened.message;
  EXPECT_FALSE(store.isOpen());
  EXPECT_EQ(Value(path, "PRAGMA user_version"), "1");
  EXPECT_EQ(Value(path, "SELECT count(*) FROM results"), "2");
  EXPECT_EQ(Value(path, "SELECT count(*) FROM pragma_table_info('results')"), "35");
}

// docs/results-store.md lists the columns as the table has them.
TEST(ResultSchema, TheDocsListEveryColumn) {
  std::ifstream in(OSTRELIX_SOURCE_DIR "/docs/results-store.md");
  ASSERT_TRUE(in) << "docs/results-store.md";
  std::vector<std::string> documented;
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("| `", 0) == 0) documented.push_back(line);
  }
  const char* kinds[] = {"text", "integer", "real", "true/false", "UTC time", "hex id", "items"};
  std::vector<std::string> expected;
  for (const ResultColumn& c : ResultColumns()) {
    expected.push_back("| `" + std::string(c.name) + "` | " + kinds[static_cast<int>(c.kind)] + " | " + c.sqliteType +
                       " | " + c.postgresType + " | " + std::to_string(c.since) + " | " + c.meaning + " |");
  }
  EXPECT_EQ(documented, expected) << "the lines the docs should have:\n"
                                  << [&] {
                                       std::string all;
                                       for (const std::string& e : expected) all += e + "\n";
                                       return all;
                                     }();
}

}  // namespace
