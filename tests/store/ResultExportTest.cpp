/*
 * Checks the export of stored check results from the smallest pieces up to whole files. The first
 * tests call the CSV field, JSON string, item rows, time and filter helpers directly with tables
 * of input and expected output. The fixture then fills a real SQLite database with four results,
 * and its tests run ExportResults on that file for each format, reading the output back through
 * ReadExport into rows keyed by column name. CSV goes through a small parser of its own here, so
 * the file is judged by what a reader gets from it. The last tests cover damaged rows and what may
 * stand at the target path.
 */
#include <gtest/gtest.h>
#include <json/value.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <functional>
#include <map>
#include <vector>

#include "store/CsvExportWriter.h"
#include "store/ExportFormats.h"
#include "store/JsonExportWriter.h"
#include "store/ResultColumns.h"
#include "store/ResultExport.h"
#include "store/UtcTime.h"
#include "tests/store/StoreTestSupport.h"

namespace {

TEST(ResultExport, CsvFieldsAreQuotedAndGuardedAgainstFormulas) {
  // The guard and the quoting are separate steps, and the guard comes first: =A,B becomes '=A,B
  // and is then quoted for its comma, giving "'=A,B". Only the first character decides the guard,
  // so a=1 stays bare and " =1" is quoted for its leading space but gets no single quote. A
  // leading tab is guarded without being quoted, while a carriage return needs both.
  const std::pair<const char*, const char*> cases[] = {
      {"SN123", "SN123"},
      {"", ""},
      {"A,B", "\"A,B\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\r", "\"cr\r\""},
      {" padded", "\" padded\""},
      {"padded ", "\"padded \""},
      {"in between", "in between"},
      {"\u00e9t\u00e9", "\u00e9t\u00e9"},
      // A spreadsheet runs a field that begins with one of = + - @, a tab or a
      // carriage return as a formula: a single quote before it keeps it text.
      {"=1+1", "'=1+1"},
      {"+1", "'+1"},
      {"-2", "'-2"},
      {"@SUM(1+1)*cmd|' /C calc'!A0", "'@SUM(1+1)*cmd|' /C calc'!A0"},
      {"\tx", "'\tx"},
      {"\rx", "\"'\rx\""},
      {"=A,B", "\"'=A,B\""},
      {"=\"x\"", "\"'=\"\"x\"\"\""},
      {"=x ", "\"'=x \""},
      {"a=1", "a=1"},
      {" =1", "\" =1\""},
  };
  for (const auto& [field, written] : cases) {
    // The text already in the buffer must survive, because a record is built by appending field
    // after field.
    std::string out = "x";
    AppendCsvField(out, field);
    EXPECT_EQ(out, std::string("x") + written) << field;
  }
}

// JSON text is exact: what the store holds, escaped; bytes that are not
// UTF-8 (text saved in another character set) become U+FFFD, so the file
// stays JSON.
TEST(ResultExport, JsonStringsAreExactAndAlwaysValid) {
  // The input is a std::string with explicit lengths where it holds a NUL; as a plain C string
  // "nul\0in" would end after three characters. The malformed cases fix the count of replacements
  // as well: each bad byte gives one U+FFFD, so the two bytes of the cut-short sequence give two
  // and the four beyond U+10FFFF give four.
  const std::pair<std::string, std::string> cases[] = {
      {"SN123", "\"SN123\""},
      {"", "\"\""},
      {"=1+1", "\"=1+1\""},
      {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
      {"a\nb\rc\td", "\"a\\nb\\rc\\td\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {std::string("nul\0in", 6), "\"nul\\u0000in\""},
      {"\u00e9t\u00e9 \u20ac \U0001F600", "\"\u00e9t\u00e9 \u20ac \U0001F600\""},
      {"caf\xe9", "\"caf\xEF\xBF\xBD\""},                                            // Latin-1
      {"\xe2\x82", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // cut short
      {"\xc0\xaf", "\"\xEF\xBF\xBD\xEF\xBF\xBD\""},                                  // overlong
      {"\xed\xa0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},                  // a surrogate
      {"\xf4\x90\x80\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // beyond U+10FFFF
  };
  for (const auto& [text, written] : cases) {
    SCOPED_TRACE(written);
    std::string out;
    AppendJsonString(out, text);
    EXPECT_EQ(out, written);
    // Wrapped in an array, the string is read back as element 0 of a complete document.
    const auto parsed = ParseJson("[" + out + "]");
    ASSERT_TRUE(parsed);
    // A replaced byte cannot be recovered, so only text without U+FFFD in its expected form is
    // compared with the input after parsing.
    if (written.find("\xEF\xBF\xBD") == std::string::npos) {
      EXPECT_EQ((*parsed)[0].asString(), text);
    }
  }
}

TEST(ResultExport, OnlyTheItemsStoredFormIsCopiedAsItIs) {
  const std::pair<const char*, bool> cases[] = {
      {R"([])", true},
      {R"([["identity","pass","V1k2"]])", true},
      {R"([["a","pass",""],["b \"q\" \\ \u00e9 \u20ac","fail","x\ny"]])", true},
      {R"([["\u00e9","error","50%"]])", true},
      {"", false},
      {"not json", false},
      {R"([["a","pass"]])", false},
      {R"([["a","pass","x","y"]])", false},
      {R"([["a","pass",1]])", false},
      {R"([["a","pass","x"],])", false},
      {R"([["a","pass","x"]] )", false},
      {R"([["a","pass","x"])", false},
      {R"([["a","pass","x\q"]])", false},
      {"[[\"a\",\"pass\",\"tab\tinside\"]]", false},
      {"[[\"a\",\"pass\",\"caf\xe9\"]]", false},
      {R"({"name":"a"})", false},
  };
  for (const auto& [text, copied] : cases) {
    EXPECT_EQ(IsItemRowsJson(text), copied) << text;
    // Whatever the check accepts must also satisfy the real parser, otherwise a copied value could
    // break the whole file.
    if (copied) {
      EXPECT_TRUE(ParseJson(text)) << text;
    }
  }
}

TEST(ResultExport, FormatsUtcTimesAndFilterWords) {
  EXPECT_EQ(ExportExtensionsText(), ".csv or .json");
  EXPECT_EQ(ExportFileFilter(), "CSV (*.csv);;JSON (*.json)");
  for (const ExportFormat& format : ExportFormats()) {
    SCOPED_TRACE(format.extension);
    // Compares addresses, not contents: the lookup must return the entry of the same table that
    // ExportFormats() hands out, so that table has to stay in one place between calls.
    EXPECT_EQ(ExportFormatOf(std::string("a/b") + format.extension), &format);
    std::string upper = std::string("b") + format.extension;
    // The cast to unsigned char is needed because std::toupper is undefined for negative values
    // other than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(ExportFormatOf(upper), &format);
    EXPECT_NE(format.makeWriter(), nullptr);
  }
  EXPECT_EQ(ExportFormatOf("b.txt"), nullptr);
  EXPECT_EQ(ExportFormatOf("csv"), nullptr);
  // Only the last extension counts, so .csv in the middle of a name does not select a format.
  EXPECT_EQ(ExportFormatOf("b.csv.gz"), nullptr);

  EXPECT_EQ(FormatUtc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatUtc(1'780'000'000'123), "2026-05-28T20:26:40.123Z");
  // Times before 1970 must round down, not towards zero: -1 ms is 999 ms into the second before
  // the epoch, which also moves the date back to 1969-12-31.
  EXPECT_EQ(FormatUtc(-1), "1969-12-31T23:59:59.999Z");
  // A date alone means midnight UTC. T or a space may separate the time, the Z may be left out,
  // and a short fraction is scaled, so .5 is 500 ms. A time zone offset, a fourth fraction digit,
  // a day the calendar lacks and any surrounding white space give nullopt. Worked: 20:26:40 is
  // 73,600 s, and 1,779,926,400 + 73,600 = 1,780,000,000 s.
  const std::pair<const char*, std::optional<int64_t>> times[] = {
      {"2026-05-28", 1'779'926'400'000},
      {"2026-05-28T20:26:40.123Z", 1'780'000'000'123},
      {"2026-05-28T20:26:40Z", 1'780'000'000'000},
      {"2026-05-28 20:26:40.5", 1'780'000'000'500},
      {"2024-02-29", 1'709'164'800'000},
      {"2026-02-29", std::nullopt},
      {"2026-13-01", std::nullopt},
      {"2026-05-28T24:00:00", std::nullopt},
      {"2026-05-28T20:26:40.1234", std::nullopt},
      {"2026-05-28T20:26:40+02:00", std::nullopt},
      {"28.05.2026", std::nullopt},
      {"2026-5-28", std::nullopt},
      {"2026-05-28\n", std::nullopt},
      {"2026-05-28 ", std::nullopt},
      {" 2026-05-28", std::nullopt},
      {"2026-05-28T20:26:40Z\n", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [text, ms] : times) {
    EXPECT_EQ(ParseUtc(text), ms) << text;
  }
  // Case is ignored, but the whole text has to match: "failed" and "fail\n" are refused, not cut
  // down to "fail".
  const std::pair<const char*, std::optional<Verdict>> verdicts[] = {
      {"PASS", Verdict::Pass},       {"fail", Verdict::Fail},       {"Error", Verdict::Error},
      {"aborted", Verdict::Aborted}, {"failed", std::nullopt},      {"fail\n", std::nullopt},
      {" pass", std::nullopt},       {"in progress", std::nullopt}, {"", std::nullopt},
  };
  for (const auto& [text, verdict] : verdicts) {
    EXPECT_EQ(ParseVerdictFilter(text), verdict) << text;
  }
}

// RFC 4180 records, as a spreadsheet reads them.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Starts with one open row, and each CRLF outside quotes closes a row and opens the next. For
  // a,b\r\n this leaves {a,b} and an empty row, which the end of the function drops. A field is
  // stored only when a comma or CRLF follows it, so the text must end in CRLF for its last field
  // to be kept.
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // Inside quotes a doubled quote stands for one, so both characters are consumed here. This
      // must be tested before the single quote below, which ends the quoted part.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().push_back(field);
      // CR and LF end a record only as a pair outside quotes; the quoted branch above has already
      // taken those that belong to a field, such as the line break in the second result's serial.
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      rows.back().push_back(field);
      field.clear();
      rows.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  // Text that is empty altogether also ends up here with its single empty row, and so yields no
  // rows.
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

using Row = std::map<std::string, Json::Value>;

// The rows of an export, each column by name: CSV fields as text, JSON
// members as they are. Also checks that the columns come in the table's order,
// then the station's upload state.
std::vector<Row> ReadExport(const std::string& path) {
  // The expected header comes from the same column table the program uses, so a column added there
  // is checked here without a change to this helper.
  std::vector<std::string> names;
  for (const ResultColumn& c : ResultColumns()) names.push_back(c.name);
  names.push_back(SqliteResultStore::kUploadColumn);
  std::vector<Row> rows;
  const std::string text = ReadFile(path);
  if (path.ends_with(".csv")) {
    const auto records = ParseCsv(text);
    EXPECT_FALSE(records.empty());
    // EXPECT does not stop the function, so this return keeps records[0] from being read when
    // there is no header.
    if (records.empty()) return rows;
    EXPECT_EQ(records[0], names);
    for (std::size_t r = 1; r < records.size(); ++r) {
      EXPECT_EQ(records[r].size(), names.size());
      Row row;
      // Bounded by both lengths: a short record is reported by the size check above and then
      // leaves columns out of the row, instead of being read past its end.
      for (std::size_t i = 0; i < names.size() && i < records[r].size(); ++i) row[names[i]] = records[r][i];
      rows.push_back(row);
    }
    return rows;
  }
  const auto json = ParseJson(text);
  EXPECT_TRUE(json && json->isArray()) << text.substr(0, 500);
  if (!json || !json->isArray()) return rows;
  for (const Json::Value& object : *json) {
    // JsonCpp keeps object members sorted by name, so the order in the file is lost and only the
    // CSV header shows it. The count catches extra members, and a missing one reads as null in the
    // row below.
    EXPECT_EQ(object.getMemberNames().size(), names.size());
    Row row;
    for (const std::string& name : names) row[name] = object[name];
    rows.push_back(row);
  }
  return rows;
}

// A JSON member as its CSV field reads.
std::string AsCsv(const Json::Value& v) {
  if (v.isString()) {
    const std::string text = v.asString();
    // Adds the formula guard but no quotes, because ParseCsv has already taken the quotes off the
    // field this is compared with. "=1+1" becomes "'=1+1", while " 3 " stays as it is.
    return !text.empty() && std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos ? "'" + text : text;
  }
  if (v.isBool()) return v.asBool() ? "true" : "false";
  if (v.isArray()) return CompactJson(v);
  // Null maps to an empty field. Numbers would land here too, so the caller compares them by value
  // before it calls this.
  return {};
}

// Gives each test a fresh folder with a database of four results, one for each verdict, and keeps
// the same results in memory as the expected values. Exports go into that folder too.
class ResultExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The store is local to this method; the tests hand only the database path to ExportResults. A
    // failed ASSERT here makes GoogleTest skip the test body, so no test runs on a half-filled
    // database.
    SqliteResultStore store(database);
    ASSERT_TRUE(store.Open().ok());
    // The serials are chosen to be awkward to write: a formula, quotes with a line break, spaces
    // at both ends, and a formula that itself contains quotes.
    results = {MakeResult(1, Verdict::Pass, "=1+1"), MakeResult(2, Verdict::Fail, "say \"two\"\r\nlines"),
               MakeResult(3, Verdict::Error, " 3 "), MakeResult(4, Verdict::Aborted, "@SUM(1+1)*cmd|' /C calc'!A0")};
    // Must be set before Put, so that the stored row and the expected value in memory agree.
    results[3].station = "-line 4";
    ASSERT_TRUE(store.Put(results).ok());
  }

  // Declared before database, whose initializer uses it; members are initialized in the order of
  // their declaration.
  TempFolder folder;
  std::string database = folder / "results.sqlite";
  std::vector<CheckResult> results;
};

// Every format over the same store: every column of every result, the same
// values (CSV's text guarded against formulas, JSON's exact), as the screen
// shows them: USB ids in hex, durations in nanoseconds.
TEST_F(ResultExportTest, EveryFormatHoldsEveryColumnOfEveryResultAlike) {
  std::map<std::string, std::vector<Row>> exported;
  for (const ExportFormat& format : ExportFormats()) {
    SCOPED_TRACE(format.extension);
    const std::string out = folder / (std::string("out") + format.extension);
    const ExportOutcome outcome = ExportResults(database, out, {});
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.results, 4);
    exported[format.extension] = ReadExport(out);
    // Has to be an ASSERT: the loop below indexes both exports by the position of the result.
    ASSERT_EQ(exported[format.extension].size(), results.size());
  }
  const std::vector<Row>& csv = exported[".csv"];
  const std::vector<Row>& json = exported[".json"];
  for (std::size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    for (const ResultColumn& c : ResultColumns()) {
      SCOPED_TRACE(c.name);
      const Json::Value& j = json[i].at(c.name);
      const std::string field = csv[i].at(c.name).asString();
      // Numbers are compared by value since the two formats may write them differently: a rate of
      // 250.00 in CSV equals 250.0 in JSON. Everything else must match as text.
      if (j.isNumeric() && !j.isBool()) {
        EXPECT_DOUBLE_EQ(std::stod(field), j.asDouble());
      } else {
        EXPECT_EQ(field, AsCsv(j));
      }
    }
    const CheckResult& r = results[i];
    // Literal values pin what comparing the formats with each other cannot: both could agree on a
    // wrong unit or notation. Only the Fail result has a failed item and only the Error result an
    // errored one, so those two columns are empty for the others. The vendor id 9580 must appear
    // as 256c, and 109 as 006d with its leading zeros.
    const std::pair<const char*, std::string> expected[] = {
        {"result_id", r.resultId},
        {"serial", r.serial},
        {"serial_pending", r.serialPending ? "true" : "false"},
        {"started_utc", FormatUtc(r.startUtcMs)},
        {"verdict", VerdictName(r.verdict)},
        {"failed", i == 1 ? "express key 3" : ""},
        {"errors", i == 2 ? "report intervals" : ""},
        {"source", "replay"},
        {"source_sha256", r.sourceSha256},
        {"program_version", "1.4.0"},
        {"model_name", "Demo tablet"},
        {"golden_model", r.goldenModel},
        {"rd_code", "V1k2"},
        {"vendor_id", "256c"},
        {"product_id", "006d"},
        {"param_byte_14", "7"},
        {"rate_hz", "250.00"},
        {"interval_p99_ns", "4400000"},
        {"jitter_ns", "120000.5"},
        {"held_max_ns", "117800000"},
        {"unclear_episodes", "1"},
    };
    for (const auto& [column, value] : expected) {
      // Text is taken from JSON, where the serial =1+1 carries no guard; for numbers and booleans
      // the CSV field is used, as it shows the written form.
      EXPECT_EQ(json[i].at(column).isString() ? json[i].at(column).asString() : csv[i].at(column).asString(), value)
          << column;
    }
    // The nested JSON array goes back through the store's own row reader, so the items are
    // compared as CheckItem values rather than as text.
    EXPECT_EQ(ItemsFromRowsText(CompactJson(json[i].at("items"))), r.items);
    EXPECT_EQ(csv[i].at("upload").asString(), "waiting");
    EXPECT_EQ(json[i].at("upload").asString(), "waiting");
  }
  // The values differ between the formats on purpose: CSV carries the guard quote, JSON the stored
  // text.
  EXPECT_EQ(csv[0].at("serial").asString(), "'=1+1");
  EXPECT_EQ(csv[3].at("station").asString(), "'-line 4");
  EXPECT_EQ(json[3].at("station").asString(), "-line 4");
}

// The time range includes its start and excludes its end: from the second result's start to the
// fourth's gives the second and third. A filter that matches nothing is still a successful export
// with zero results, and ReadExport must then find a CSV header or an empty JSON array.
TEST_F(ResultExportTest, FiltersTakeTheirResults) {
  struct Case {
    const char* name;
    ResultFilter filter;
    // Positions in the fixture's results, in the order in which the rows must appear.
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {"all", {}, {0, 1, 2, 3}},
      {"failures", {std::nullopt, std::nullopt, Verdict::Fail}, {1}},
      {"errors", {std::nullopt, std::nullopt, Verdict::Error}, {2}},
      {"passes since the second", {results[1].startUtcMs, std::nullopt, Verdict::Pass}, {}},
      {"the second and third", {results[1].startUtcMs, results[3].startUtcMs, std::nullopt}, {1, 2}},
      {"nothing after the last", {results[3].startUtcMs + 1, std::nullopt, std::nullopt}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const ExportFormat& format : ExportFormats()) {
      SCOPED_TRACE(format.extension);
      // The same two paths are reused by all cases, so each export must fully replace the one
      // before it; a leftover row would show up among the ids.
      const std::string out = folder / (std::string("out") + format.extension);
      const ExportOutcome outcome = ExportResults(database, out, c.filter);
      ASSERT_TRUE(outcome.ok) << outcome.message;
      EXPECT_EQ(outcome.results, static_cast<int64_t>(c.expected.size()));
      std::vector<std::string> ids;
      for (const Row& row : ReadExport(out)) ids.push_back(row.at("result_id").asString());
      std::vector<std::string> expected;
      for (const std::size_t i : c.expected) expected.push_back(results[i].resultId);
      EXPECT_EQ(ids, expected);
    }
  }
}

// A row the program cannot read back (damaged, or written by another
// program) is exported all the same, and the JSON file stays JSON.
TEST_F(ResultExportTest, DamagedRowsAreExportedAndTheJsonStaysValid) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(database.c_str(), &db), SQLITE_OK);
  // Written with SQLite directly, to put in values that the store's own types do not hold, such as
  // a start time that is no time. The CAST turns raw bytes into TEXT that is not valid UTF-8, and
  // the serial ' 3 ' picks the third result alone.
  ASSERT_EQ(sqlite3_exec(db,
                         "UPDATE results SET items = 'not json', station = CAST(X'6C696E65E9' AS TEXT), "
                         "started_utc = 'yesterday' WHERE serial = ' 3 '",
                         nullptr, nullptr, nullptr),
            SQLITE_OK)
      << sqlite3_errmsg(db);
  // Closed before the export opens the same database.
  sqlite3_close(db);
  ASSERT_TRUE(ExportResults(database, folder / "out.json", {}).ok);
  ASSERT_TRUE(ExportResults(database, folder / "out.csv", {}).ok);
  const std::vector<Row> json = ReadExport(folder / "out.json");
  ASSERT_EQ(json.size(), 4u);
  const Row& damaged = json.back();  // "yesterday" sorts after the times
  // Items that fail the stored-form check come out as one JSON string, so the text is preserved
  // and the document still parses.
  EXPECT_EQ(damaged.at("items"), "not json");
  // JSON replaces the invalid byte, whereas the CSV check at the end expects that byte unchanged.
  EXPECT_EQ(damaged.at("station"), "line\uFFFD");
  EXPECT_EQ(damaged.at("started_utc"), "yesterday");
  const std::vector<Row> csv = ReadExport(folder / "out.csv");
  ASSERT_EQ(csv.size(), 4u);
  EXPECT_EQ(csv.back().at("station"), "line\xe9");  // CSV keeps the bytes
}

// What is at the export's target: only a regular file is replaced; anything
// else is refused with one clear message, left as it was, and nothing is
// written (no temporary file either).
TEST_F(ResultExportTest, ExportTargets) {
  const bool root = geteuid() == 0;
  // One target each: prepare creates what stands at the path and returns it, says is a part of the
  // message to look for, and after inspects what is left. The lambdas capture by reference and run
  // in the loop below, while folder and content still exist.
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // returns the target
    bool ok;
    std::string says;
    std::function<void(const std::string&)> after;
  };
  const auto content = [](const std::string& path) { return ReadFile(path); };
  const std::vector<Case> cases = {
      {"a new file", [&] { return folder / "new.csv"; }, true, "",
       [&](const std::string& p) { EXPECT_EQ(content(p).rfind("result_id,", 0), 0u); }},
      {"a regular file, replaced with its mode",
       [&] {
         WriteFile(folder / "old.json", "old");
         // The mode is set explicitly so that the check afterwards can tell a kept mode from one
         // given to a newly created file.
         chmod((folder / "old.json").c_str(), 0640);
         return folder / "old.json";
       },
       true, "",
       [&](const std::string& p) {
         EXPECT_EQ(content(p).rfind("[\n{", 0), 0u);
         struct stat s {};
         ASSERT_EQ(stat(p.c_str(), &s), 0);
         EXPECT_EQ(s.st_mode & 07777, 0640u);
       }},
      {"a 250-character name", [&] { return folder / (std::string(246, 'n') + ".csv"); }, true, "",
       [&](const std::string& p) { EXPECT_FALSE(content(p).empty()); }},
      {"a symbolic link to a file",
       [&] {
         // The link's target holds known text, so writing through the link would be noticed even
         // if the link itself survived.
         WriteFile(folder / "precious.txt", "precious");
         std::filesystem::create_symlink(folder / "precious.txt", folder / "link.csv");
         return folder / "link.csv";
       },
       false, "cannot write the export " + folder / "link.csv" + ": it is a symbolic link",
       [&](const std::string& p) {
         EXPECT_TRUE(std::filesystem::is_symlink(p));
         EXPECT_EQ(content(folder / "precious.txt"), "precious");
       }},
      {"a dangling symbolic link",
       [&] {
         // A check that follows links would take this path for free, and opening it for writing
         // could create nowhere.csv; neither the link nor its target may change.
         std::filesystem::create_symlink(folder / "nowhere.csv", folder / "dangling.csv");
         return folder / "dangling.csv";
       },
       false, "dangling.csv: it is a symbolic link",
       [&](const std::string& p) {
         EXPECT_TRUE(std::filesystem::is_symlink(p));
         EXPECT_FALSE(std::filesystem::exists(folder / "nowhere.csv"));
       }},
      {"a folder",
       [&] {
         std::filesystem::create_directory(folder / "folder.csv");
         return folder / "folder.csv";
       },
       false, "folder.csv: it is a folder",
       [&](const std::string& p) { EXPECT_TRUE(std::filesystem::is_directory(p)); }},
      {"a FIFO",
       [&] {
         // Opening a FIFO for writing normally blocks until a reader appears, so an export that
         // opened the target before checking its type could hang this test.
         mkfifo((folder / "fifo.json").c_str(), 0600);
         return folder / "fifo.json";
       },
       false, "fifo.json: it is a FIFO", [&](const std::string& p) { EXPECT_TRUE(std::filesystem::is_fifo(p)); }},
      {"a folder that is not there", [&] { return folder / "missing/out.csv"; }, false, "missing/out.csv: its folder",
       [&](const std::string& p) { EXPECT_FALSE(std::filesystem::exists(p)); }},
      {"an unknown extension", [&] { return folder / "out.txt"; }, false, "out.txt: the name must end in .csv or .json",
       [&](const std::string& p) { EXPECT_FALSE(std::filesystem::exists(p)); }},
  };
  // The shared cases are copied into a list that can grow, because the device case applies only
  // when the process may create device nodes.
  std::vector<Case> all = cases;
  if (root) {  // only root makes device nodes: a copy of /dev/null
    all.push_back({"a device",
                   [&] {
                     mknod((folder / "null.csv").c_str(), S_IFCHR | 0666, makedev(1, 3));
                     return folder / "null.csv";
                   },
                   false, "null.csv: it is a device",
                   [&](const std::string& p) { EXPECT_TRUE(std::filesystem::is_character_file(p)); }});
  }
  for (const Case& c : all) {
    SCOPED_TRACE(c.name);
    // Prepared just before its own export, so the cases run one after another in the same folder.
    const std::string target = c.prepare();
    const ExportOutcome outcome = ExportResults(database, target, {});
    EXPECT_EQ(outcome.ok, c.ok) << outcome.message;
    EXPECT_NE(outcome.message.find(c.says), std::string::npos) << outcome.message;
    if (!c.ok) {
      EXPECT_EQ(outcome.results, 0);
    }
    c.after(target);
    // Looks through the folder after successes and refusals alike, since a temporary file may be
    // left behind on either path.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path())) {
      EXPECT_EQ(entry.path().filename().string().rfind(".ostrelix-", 0), std::string::npos) << entry.path();
    }
  }
  // A missing database must fail with the system's own reason in the message, and before anything
  // is created at the target.
  const ExportOutcome noStore = ExportResults(folder / "none.sqlite", folder / "x.csv", {});
  EXPECT_FALSE(noStore.ok);
  EXPECT_NE(noStore.message.find("none.sqlite: No such file or directory"), std::string::npos) << noStore.message;
  EXPECT_FALSE(std::filesystem::exists(folder / "x.csv"));
}

}  // namespace
