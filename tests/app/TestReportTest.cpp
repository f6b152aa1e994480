// The test reports: `ostrelix --report` over a few stored results, read back
// as text (pdftotext) and as a picture (pdftoppm); the figures they draw
// from; and their refusals.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QColor>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <span>
#include <string>
#include <vector>

#include "app/ReportFigures.h"
#include "store/PostgresResultStore.h"
#include "store/SqliteResultStore.h"
#include "tests/support/PgTestCluster.h"
#include "tests/support/ProgramRun.h"

namespace {

// The golden-model entry the results keep, with limits of its own (the
// defaults are p99Factor 2, maxGapMs 50).
constexpr const char* kEntry =
    R"({"name":"Demo M","identity":{"maxX":50800,"maxY":31750,"maxPressure":8191,"lpi":5080,"penButtonCount":2,)"
    R"("expressKeyCount":8,"softKeyCount":0,"productId":"0x006d","firmwareDates":["261201"]},)"
    R"("controls":{"pen":true,"expressKeys":8},"thresholds":{"rateHz":[180,320],"p99Factor":3,"maxGapMs":40}})";

constexpr int64_t kDay = 1'780'012'800'000;  // 2026-05-29T00:00:00Z
constexpr int64_t kHour = 3'600'000;

CheckResult Result(int n, Verdict verdict, const std::string& serial, const std::string& station, int64_t start) {
  CheckResult r;
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  r.resultId = id;
  r.station = station;
  r.account = "qc";
  r.serial = serial;
  r.startUtcMs = start;
  r.endUtcMs = start + 12'400;
  r.identity.maxX = 50800;
  r.identity.maxY = 31750;
  r.identity.maxPressure = 8191;
  r.identity.lpi = 5080;
  r.identity.rdCode = u"V1k2";
  r.identity.firmwareDate = u"261201";
  r.identity.productId = 0x6d;
  r.identity.vendorId = 0x256c;
  r.timing = TimingFigures{2000, 3'900'000, 4'000'000, 5'400'000, 8'300'000, 360'000, 0};
  r.source = ResultSourceKind::Simulated;
  r.programVersion = "1.2.3";
  r.modelName = "Demo M";
  r.goldenModel = kEntry;
  r.items = {{"identity", ItemState::Pass, "V1k2, firmware 261201"},
             {"pen pressure", ItemState::Pass, "peak 8000 of 8191, needs 7782 (95 %)"},
             {"pen corners", ItemState::Pass, "all four"},
             {"express key 3", ItemState::Pass, "pressed and released"},
             {"report rate", ItemState::Pass, "250.0 Hz (180..320 Hz)"}};
  if (verdict == Verdict::Fail) {
    r.items[2] = {"pen corners", ItemState::Fail, "2 of 4, missing top left, bottom right"};
    r.items[3] = {"express key 3", ItemState::Fail, "never pressed"};
    r.items[1].figure = "peak 5000 of 8191, needs 7782 (95 %)";
    r.items[1].state = ItemState::Fail;
  }
  if (verdict == Verdict::Error) r.items[4] = {"report rate", ItemState::Error, "station busy"};
  r.verdict = verdict;
  return r;
}

// The store every test reads: four checks on 2026-05-29 and one the day
// before.
std::vector<CheckResult> Stored() {
  return {Result(1, Verdict::Pass, "SN-A1", "line-1", kDay + 8 * kHour),
          Result(2, Verdict::Fail, "SN-B2", "line-2", kDay + 9 * kHour),
          Result(3, Verdict::Pass, "SN-A1", "line-1", kDay + 10 * kHour),  // SN-A1 again, later
          Result(4, Verdict::Error, "SN-C3", "line-2", kDay + 11 * kHour),
          Result(5, Verdict::Aborted, "SN-D4", "line-1", kDay - 2 * kHour)};
}

// `settings`: the user's settings folder (XDG_CONFIG_HOME) when given.
ProgramRun Ostrelix(const QStringList& arguments, const QString& settings = {}) {
  ProgramLaunch launch;
  launch.program = QStringLiteral(OSTRELIX_BINARY);
  launch.arguments = arguments;
  launch.unset = {"DISPLAY", "QT_QPA_PLATFORM"};  // a report needs no display
  if (!settings.isEmpty()) launch.set.insert("XDG_CONFIG_HOME", settings);
  return RunProgram(launch);
}

// The PDF's text with every run of blanks as one space.
QString PdfText(const QString& pdf) {
  ProgramLaunch pdftotext;
  pdftotext.program = "pdftotext";
  pdftotext.arguments = {"-layout", pdf, "-"};
  const ProgramRun run = RunProgram(pdftotext);
  EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
  return QString(run.output).replace(QRegularExpression(QStringLiteral("[ \t]+")), " ");
}

// The page as pdftoppm draws it at 50 dpi.
QImage PdfPicture(const QString& pdf, const QTemporaryDir& dir) {
  ProgramLaunch pdftoppm;
  pdftoppm.program = "pdftoppm";
  pdftoppm.arguments = {"-png", "-r", "50", "-singlefile", pdf, dir.filePath("page")};
  const ProgramRun run = RunProgram(pdftoppm);
  EXPECT_EQ(run.exitCode, 0) << run.errors.toStdString();
  return QImage(dir.filePath(QStringLiteral("page.png")));
}

// Pixels of about that colour (the verdict's box is filled with it).
int PixelsOf(const QImage& image, const QColor& color) {
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QColor c = image.pixelColor(x, y);
      if (std::abs(c.red() - color.red()) + std::abs(c.green() - color.green()) + std::abs(c.blue() - color.blue()) <=
          12) {
        ++count;
      }
    }
  }
  return count;
}

class TestReportTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.isValid());
    SqliteResultStore store(store_.toStdString());
    const std::vector<CheckResult> results = Stored();
    ASSERT_TRUE(store.Open().ok());
    ASSERT_TRUE(store.Put(std::span(results)).ok());
  }
  QString At(const char* name) const { return dir.filePath(QLatin1String(name)); }

  QTemporaryDir dir;
  QString store_ = dir.filePath(QStringLiteral("results.sqlite"));
};

TEST_F(TestReportTest, UnitReportShowsTheCheck) {
  const struct {
    QStringList select;
    int result;  // the check reported (Stored()[result - 1])
    const char* color;
    std::vector<const char*> more;  // further texts of the page
  } cases[] = {
      {{"--result", "00000000-0000-4000-8000-000000000001"},
       1,
       "#1b7f35",
       // The timing against the entry's limits: p99 against 3 x the median, the longest against 40 ms.
       {"5.40 (limit 12.00)", "8.30 (limit 40.00)", "peak 8000 of 8191 (97.7 %)", "\"p99Factor\":3"}},
      {{"--result", "00000000-0000-4000-8000-000000000002"}, 2, "#c62828", {"2 of 4, missing top left, bottom right"}},
      // The latest check of the serial.
      {{"--serial", "SN-A1"}, 3, "#1b7f35", {}},
      // An id in upper case is looked for as stored, in lower case: none here.
      {{"--result", "00000000-0000-4000-8000-00000000000A"}, -1, nullptr, {}},
      {{"--result", "00000000-0000-4000-8000-000000000004"}, 4, "#6a1b9a", {}},
      {{"--result", "00000000-0000-4000-8000-000000000005"}, 5, "#616161", {}},
  };
  const std::vector<CheckResult> stored = Stored();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.select.join(' ').toStdString());
    const QString pdf = At("unit.pdf");
    QFile::remove(pdf);
    const ProgramRun run = Ostrelix(QStringList{"--report", pdf, "--results", store_} + c.select);
    if (c.result < 0) {  // no such id
      EXPECT_EQ(run.exitCode, 1);
      EXPECT_TRUE(run.errors.contains("ostrelix: no result 00000000-0000-4000-8000-00000000000a in "))
          << run.errors.toStdString();
      EXPECT_FALSE(QFile::exists(pdf));
      continue;
    }
    ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
    const CheckResult& r = stored[static_cast<std::size_t>(c.result - 1)];
    EXPECT_EQ(run.output.toStdString(), "test report of " + r.resultId + " (serial " + r.serial + ", " +
                                            VerdictName(r.verdict) + ") written to " + pdf.toStdString() + "\n");
    const QString text = PdfText(pdf);
    for (const std::string& expected :
         {"Serial " + r.serial, std::string(VerdictName(r.verdict)), r.resultId, std::string("Station ") + r.station,
          std::string("Started (UTC) ") + (c.result == 5 ? "2026-05-28T22:00:00.000Z" : "2026-05-29T"),
          std::string("V1k2 (Demo M)"), std::string("Program version 1.2.3"), std::string("Source simulated")}) {
      EXPECT_TRUE(text.contains(QString::fromStdString(expected))) << expected << "\n" << text.toStdString();
    }
    for (const CheckItem& item : r.items) {
      const std::string line =
          item.name + " " + QString::fromLatin1(ItemStateName(item.state)).toUpper().toStdString() + " " + item.figure;
      EXPECT_TRUE(text.contains(QString::fromStdString(line))) << line << "\n" << text.toStdString();
    }
    for (const char* more : c.more)
      EXPECT_TRUE(text.contains(QLatin1String(more))) << more << "\n" << text.toStdString();
    // The verdict in its colour, large: a box of it, not a few pixels of a letter.
    const QImage page = PdfPicture(pdf, dir);
    ASSERT_FALSE(page.isNull());
    // (The box is about 5500 pixels at 50 dpi; the pressure bar and the corners together under 2500.)
    EXPECT_GT(PixelsOf(page, QColor(QLatin1String(c.color))), 4000);
  }
}

TEST_F(TestReportTest, SummaryCountsTheSpan) {
  const QString pdf = At("day.pdf");
  const ProgramRun run =
      Ostrelix({"--report", pdf, "--results", store_, "--since", "2026-05-29", "--until", "2026-05-30"});
  ASSERT_EQ(run.exitCode, 0) << run.errors.toStdString();
  EXPECT_EQ(run.output.toStdString(), "summary of 4 checks written to " + pdf.toStdString() + "\n");
  const QString text = PdfText(pdf);
  // The day's four checks (the ABORTED one of the day before is not among
  // them): the yield is PASS of PASS and FAIL, the ERROR not held against it.
  for (const char* expected :
       {"Checked PASS FAIL ERROR ABORTED Yield", "4 2 1 1 0 66.7 %", "V1k2 (Demo M) 4 2 1 1 0 66.7 %",
        "line-1 2 2 0 0 0 100.0 %", "line-2 2 0 1 1 0 0.0 %", "pen corners", "express key 3", "pen pressure",
        "from 2026-05-29T00:00:00.000Z until before 2026-05-30T00:00:00.000Z"}) {
    EXPECT_TRUE(text.contains(QLatin1String(expected))) << expected << "\n" << text.toStdString();
  }
  EXPECT_FALSE(text.contains(QLatin1String("SN-D4")));
  const QImage page = PdfPicture(pdf, dir);
  ASSERT_FALSE(page.isNull());
  EXPECT_GT(PixelsOf(page, QColor(QLatin1String("#c62828"))), 100);  // the Pareto's bars

  // A span without checks is a page of zeros, written all the same.
  const ProgramRun empty = Ostrelix({"--report", pdf, "--results", store_, "--since", "2027-01-01"});
  ASSERT_EQ(empty.exitCode, 0) << empty.errors.toStdString();
  EXPECT_TRUE(PdfText(pdf).contains(QLatin1String("no failed item")));
}

TEST_F(TestReportTest, RefusesWhatItCannotDo) {
  ASSERT_EQ(symlink(At("elsewhere.pdf").toLocal8Bit().constData(), At("link.pdf").toLocal8Bit().constData()), 0);
  const struct {
    QStringList args;
    int exitCode;
    std::string message;
  } cases[] = {
      {{"--report", At("r.pdf"), "--results", store_, "--serial", "SN-NONE"}, 1, "no result of the serial SN-NONE in "},
      {{"--report", At("r.pdf"), "--results", At("missing.sqlite"), "--serial", "SN-A1"}, 1, "missing.sqlite"},
      {{"--report", At("link.pdf"), "--results", store_, "--serial", "SN-A1"},
       2,
       "cannot write the report " + At("link.pdf").toStdString() + ": it is a symbolic link"},
      {{"--report", At("r.pdf"), "--results", store_},
       2,
       "--report needs --result ID, --serial SERIAL or --since DATE"},
      {{"--report", At("r.txt"), "--serial", "SN-A1"}, 2, "--report needs a file name ending in .pdf"},
      {{"--report", At("r.pdf"), "--serial", "SN-A1", "--since", "2026-05-29"},
       2,
       "--serial and --since cannot be used together"},
      {{"--report", At("r.pdf"), "--result", "42"}, 2, "--result needs a result id (a UUID), not '42'"},
      {{"--export", At("r.csv"), "--serial", "SN-A1"}, 2, "--serial does nothing with --export"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.join(' ').toStdString());
    const ProgramRun run = Ostrelix(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode);
    EXPECT_TRUE(run.errors.contains(QString::fromStdString(c.message))) << run.errors.toStdString();
    EXPECT_TRUE(run.output.isEmpty()) << run.output.toStdString();
  }
  EXPECT_FALSE(QFile::exists(At("r.pdf")));
  EXPECT_FALSE(QFile::exists(At("elsewhere.pdf")));   // the link led nowhere, and still does
  EXPECT_FALSE(QFile::exists(At("missing.sqlite")));  // a report reads, never makes a store
}

// --from-server: the checks of two stations on the fleet's server, none on
// this station. The summary counts per station across the fleet, a serial's
// report shows its latest check; QC.cfg's ResultServer is the server read
// (the password from the password file). A server that refuses the
// connection, and a QC.cfg without a server, end the run with status 1.
TEST_F(TestReportTest, ReadsTheFleetsServerWithFromServer) {
  PgTestCluster& cluster = PgTestCluster::Get();
  ASSERT_TRUE(cluster.ok()) << "the test cluster did not start (see " << cluster.folder() << "/server.log)";
  const std::string db = cluster.NewDatabase();
  PostgresResultStore server(cluster.Connection(db), std::chrono::seconds(5));
  const std::vector<CheckResult> results = Stored();
  const StoreStatus put = server.Put(results);
  ASSERT_TRUE(put.ok()) << put.message;
  const auto settings = [this](const char* name, const std::string& serverKey) {
    QString folder = At(name);
    WriteFile((folder + "/ostrelix/QC.cfg").toStdString(), "{" + serverKey + "}");
    return folder;
  };
  const QString fleet = settings("fleet", "\"ResultServer\": \"" + cluster.Connection(db) + "\"");
  const QString pdf = At("fleet.pdf");

  const ProgramRun day = Ostrelix({"--report", pdf, "--from-server", "--since", "2026-05-29"}, fleet);
  ASSERT_EQ(day.exitCode, 0) << day.errors.toStdString();
  EXPECT_EQ(day.output.toStdString(), "summary of 4 checks written to " + pdf.toStdString() + "\n");
  const QString text = PdfText(pdf);
  for (const std::string& expected : {std::string("line-1 2 2 0 0 0 100.0 %"), std::string("line-2 2 0 1 1 0 0.0 %"),
                                      "from PostgreSQL server " + cluster.folder() + "/" + db}) {
    EXPECT_TRUE(text.contains(QString::fromStdString(expected))) << expected << "\n" << text.toStdString();
  }
  const ProgramRun unit = Ostrelix({"--report", pdf, "--from-server", "--serial", "SN-A1"}, fleet);
  ASSERT_EQ(unit.exitCode, 0) << unit.errors.toStdString();
  EXPECT_EQ(unit.output.toStdString(),
            "test report of 00000000-0000-4000-8000-000000000003 (serial SN-A1, PASS) written to " + pdf.toStdString() +
                "\n");

  const std::string nowhere = At("no-server").toStdString();
  const struct {
    const char* what;
    QString settings;
    std::string message;
  } refused[] = {
      {"refused", settings("dead", "\"ResultServer\": \"host=" + nowhere + " dbname=qc user=ostrelix\""),
       "ostrelix: PostgreSQL server " + nowhere + "/qc: cannot connect"},
      {"no server", settings("none", "\"Station\": \"line-9\""), "names no ResultServer"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.what);
    QFile::remove(pdf);
    const ProgramRun run = Ostrelix({"--report", pdf, "--from-server", "--since", "2026-05-29"}, c.settings);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.errors.contains(QString::fromStdString(c.message))) << run.errors.toStdString();
    EXPECT_FALSE(QFile::exists(pdf));
  }
}

TEST(ReportFigures, ReadsTheFiguresTheRulesWrite) {
  const auto pressure = ParsePressureFigure("peak 7900 of 8191, needs 7782 (95 %)");
  ASSERT_TRUE(pressure);
  EXPECT_EQ(pressure->peak, 7900);
  EXPECT_EQ(pressure->max, 8191u);
  EXPECT_EQ(pressure->needed, 7782);
  EXPECT_EQ(pressure->percent, 95);
  for (const char* broken :
       {"", "pressure 12 with the nib up", "peak 7900 of 8191", "peak 1 of 2, needs 2 (95 %) more"}) {
    EXPECT_FALSE(ParsePressureFigure(broken)) << broken;
  }
  const struct {
    const char* figure = nullptr;
    std::optional<std::vector<bool>> reached;
  } corners[] = {
      {"all four", std::vector<bool>{true, true, true, true}},
      {"3 of 4, missing bottom left", std::vector<bool>{true, true, true, false}},
      {"0 of 4, missing top left, top right, bottom right, bottom left", std::vector<bool>(4, false)},
      {"2 of 4, missing top left", std::nullopt},  // the count and the names disagree
      {"3 of 4, missing middle", std::nullopt},
      {"coordinate (1, 2) beyond the range 10 x 10", std::nullopt},
  };
  for (const auto& c : corners) EXPECT_EQ(ParseCornersFigure(c.figure), c.reached) << c.figure;
}

TEST(ReportFigures, LimitsComeFromTheKeptEntry) {
  CheckResult r = Result(1, Verdict::Pass, "S", "line-1", kDay);
  const ReportLimits kept = LimitsOf(r);
  EXPECT_TRUE(kept.fromEntry);
  EXPECT_EQ(kept.minRateHz, 180);
  EXPECT_EQ(kept.maxRateHz, 320);
  EXPECT_EQ(kept.p99Factor, 3);
  EXPECT_EQ(kept.maxGapMs, 40);
  EXPECT_EQ(kept.pressurePercent, 95);  // the entry leaves it out: the default
  // Without an entry, or with one that does not read: the defaults, said so.
  for (const char* entry : {"", "{\"thresholds\":{\"p99Factor\":0}}", "not json"}) {
    r.goldenModel = entry;
    const ReportLimits defaults = LimitsOf(r);
    EXPECT_FALSE(defaults.fromEntry) << entry;
    EXPECT_EQ(defaults.p99Factor, 2) << entry;
    EXPECT_EQ(defaults.maxGapMs, 50) << entry;
  }
}

TEST(ReportFigures, SummaryCountsAndOrdersTheFailures) {
  ShiftSummaryBuilder builder;
  for (const CheckResult& r : Stored()) builder.Add(r);
  CheckResult other = Result(6, Verdict::Fail, "SN-E5", "", kDay);
  other.items = {{"pen corners", ItemState::Fail, "3 of 4, missing top left"}};
  other.identity.rdCode = u"U7b3";
  other.modelName.clear();
  other.timing = {};
  builder.Add(other);
  const ShiftSummary s = builder.Take();
  EXPECT_EQ(s.total.checked, 6);
  EXPECT_EQ(s.total.pass, 2);
  EXPECT_EQ(s.total.fail, 2);
  EXPECT_EQ(s.total.error, 1);
  EXPECT_EQ(s.total.aborted, 1);
  EXPECT_EQ(s.total.yieldPercent(), 50);
  ASSERT_EQ(s.byModel.size(), 2u);
  EXPECT_EQ(s.byModel.at("U7b3").fail, 1);
  EXPECT_EQ(s.byModel.at("V1k2 (Demo M)").checked, 5);
  EXPECT_EQ(s.byStation.at("(none)").checked, 1);
  EXPECT_FALSE(VerdictCounts{}.yieldPercent());
  // Most often first, ties by name.
  const std::vector<std::pair<std::string, int64_t>> failed = {
      {"pen corners", 2}, {"express key 3", 1}, {"pen pressure", 1}};
  EXPECT_EQ(s.failedItems, failed);
  // Distributions from PASS and FAIL checks only; a check without intervals adds no rate.
  EXPECT_EQ(s.rateHz.size(), 3u);
  ASSERT_EQ(s.pressurePercent.size(), 3u);
  EXPECT_NEAR(s.pressurePercent[1], 100.0 * 5000 / 8191, 1e-9);
  EXPECT_NEAR(s.p99OverMedian[0], 1.35, 1e-9);
  EXPECT_EQ(s.limits.size(), 1u);  // one entry, however many checks
  EXPECT_EQ(s.firstStartUtcMs, kDay - 2 * kHour);
  EXPECT_EQ(s.lastStartUtcMs, kDay + 11 * kHour);
}

}  // namespace
