#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "store/ResultExport.h"
#include "store/UtcTime.h"
#include "tests/store/StoreTestSupport.h"

namespace {

TEST(ResultExport, CsvFieldsAreQuotedWhereTheyMustBe) {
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
  };
  for (const auto& [field, quoted] : cases) {
    std::string out = "x";
    AppendCsvField(out, field);
    EXPECT_EQ(out, std::string("x") + quoted) << field;
  }
}

TEST(ResultExport, UtcTimesAndFilterWords) {
  EXPECT_EQ(FormatUtc(0), "1970-01-01T00:00:00.000Z");
  EXPECT_EQ(FormatUtc(1'780'000'000'123), "2026-05-28T20:26:40.123Z");
  EXPECT_EQ(FormatUtc(-1), "1969-12-31T23:59:59.999Z");
  const std::pair<const char*, std::optional<int64_t>> cases[] = {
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
      {"", std::nullopt},
  };
  for (const auto& [text, ms] : cases) {
    EXPECT_EQ(ParseUtc(text), ms) << text;
  }
  EXPECT_EQ(ParseVerdictFilter("PASS"), Verdict::Pass);
  EXPECT_EQ(ParseVerdictFilter("fail"), Verdict::Fail);
  EXPECT_EQ(ParseVerdictFilter("failed"), std::nullopt);
  EXPECT_EQ(ExportFormatOf("a/b.CSV"), ExportFormat::Csv);
  EXPECT_EQ(ExportFormatOf("b.json"), ExportFormat::Json);
  EXPECT_EQ(ExportFormatOf("b.txt"), std::nullopt);
  EXPECT_EQ(ExportFormatOf("csv"), std::nullopt);
}

// RFC 4180 records, as a spreadsheet reads them.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> rows(1);
  std::string field;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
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
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

class ResultExportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SqliteResultStore store(database);
    ASSERT_TRUE(store.Open().ok());
    results = {MakeResult(1, Verdict::Pass, "SN,1"), MakeResult(2, Verdict::Fail, "say \"two\"\r\nlines"),
               MakeResult(3, Verdict::Pass, " 3 ")};
    ASSERT_TRUE(store.Put(results).ok());
  }

  TempFolder folder;
  std::string database = folder / "results.sqlite";
  std::vector<CheckResult> results;
};

TEST_F(ResultExportTest, CsvHoldsEveryResultAsTheStoreHasIt) {
  const std::string out = folder / "out.csv";
  const ExportOutcome outcome = ExportResults(database, out, {});
  ASSERT_TRUE(outcome.ok) << outcome.message;
  EXPECT_EQ(outcome.results, 3);
  const auto rows = ParseCsv(ReadFile(out));
  ASSERT_EQ(rows.size(), 4u);
  const std::vector<std::string>& header = rows[0];
  ASSERT_EQ(header.size(), 30u);
  const auto column = [&header](const std::string& name) {
    return static_cast<std::size_t>(std::find(header.begin(), header.end(), name) - header.begin());
  };
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const std::vector<std::string>& row = rows[i + 1];
    ASSERT_EQ(row.size(), header.size());
    EXPECT_EQ(row[column("result_id")], results[i].resultId);
    EXPECT_EQ(row[column("serial")], results[i].serial);
    EXPECT_EQ(row[column("started_utc")], FormatUtc(results[i].startUtcMs));
    EXPECT_EQ(row[column("verdict")], VerdictName(results[i].verdict));
    EXPECT_EQ(row[column("failed")], i == 1 ? "express key 3" : "");
    EXPECT_EQ(row[column("max_x")], "50800");
    EXPECT_EQ(row[column("rate_hz")], "250.00");
    EXPECT_EQ(row[column("interval_p99_ms")], "4.400");
    EXPECT_EQ(row[column("jitter_ms")], "0.120");
    EXPECT_EQ(ItemsFromRowsText(row[column("items")]), results[i].items);
  }
}

TEST_F(ResultExportTest, JsonHoldsWholeResultsAndFiltersApply) {
  struct Case {
    const char* name;
    ResultFilter filter;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {"all", {}, {0, 1, 2}},
      {"failures", {std::nullopt, Verdict::Fail}, {1}},
      {"passes since the second", {results[1].startUtcMs, Verdict::Pass}, {2}},
      {"nothing after the last", {results[2].startUtcMs + 1, std::nullopt}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string out = folder / "out.json";
    const ExportOutcome outcome = ExportResults(database, out, c.filter);
    ASSERT_TRUE(outcome.ok) << outcome.message;
    EXPECT_EQ(outcome.results, static_cast<int64_t>(c.expected.size()));
    const auto json = ParseJson(ReadFile(out));
    ASSERT_TRUE(json && json->isArray());
    ASSERT_EQ(json->size(), c.expected.size());
    for (Json::ArrayIndex i = 0; i < json->size(); ++i) {
      EXPECT_EQ(ResultFromJson((*json)[i]), results[c.expected[i]]);
    }
  }
}

TEST_F(ResultExportTest, FailuresNameTheFileAndLeaveNoPartialFile) {
  struct Case {
    const char* name;
    std::string database;
    std::string out;
    const char* says;
  };
  const Case cases[] = {
      {"unknown extension", database, folder / "out.txt", "the name must end in .csv or .json"},
      {"no store", folder / "none.sqlite", folder / "out.csv", "none.sqlite: No such file or directory"},
      {"no such folder", database, folder / "missing/out.csv", "missing/out.csv: cannot be written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExportOutcome outcome = ExportResults(c.database, c.out, {});
    EXPECT_FALSE(outcome.ok);
    EXPECT_NE(outcome.message.find(c.says), std::string::npos) << outcome.message;
    EXPECT_FALSE(std::filesystem::exists(c.out));
  }
  int files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) ++files;
  EXPECT_EQ(files, 3);  // the store, its write-ahead log and its shared memory: nothing partial
}

}  // namespace
