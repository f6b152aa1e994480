// The day at a glance: the counts and first-pass yield over what the
// station's store holds since the day's start, the panel that reads them off
// the GUI thread, and the folded dock's strip.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <QFile>
#include <QTemporaryDir>
#include <sstream>

#include "app/CheckDock.h"
#include "app/CheckStation.h"
#include "app/ChecklistPanel.h"
#include "app/DayPanel.h"
#include "app/DaySummary.h"
#include "app/Trace.h"
#include "config/QcConfig.h"
#include "store/SqliteResultStore.h"
#include "support/EventLoop.h"
#include "tests/store/StoreTestSupport.h"

namespace {

constexpr int64_t kDayStart = 1'780'000'000'000;

struct Stored {
  const char* serial;  // "" for none
  const char* model;
  Verdict verdict;
  int minute;  // after the day's start (negative: the day before)
  ResultSourceKind source = ResultSourceKind::Device;
};

CheckResult ResultOf(int n, const Stored& s) {
  CheckResult r = MakeResult(n, s.verdict, s.serial);
  r.serial = s.serial;
  r.serialPending = false;
  r.identity.rdCode = std::u16string(s.model, s.model + std::char_traits<char>::length(s.model));
  r.source = s.source;
  r.startUtcMs = kDayStart + int64_t{s.minute} * 60'000;
  r.endUtcMs = r.startUtcMs + 30'000;
  return r;
}

void StoreAll(const std::string& path, const std::vector<Stored>& rows, int firstId = 1) {
  std::vector<CheckResult> results;
  for (std::size_t i = 0; i < rows.size(); ++i) results.push_back(ResultOf(firstId + static_cast<int>(i), rows[i]));
  SqliteResultStore store(path);
  ASSERT_TRUE(store.Open().ok());
  ASSERT_TRUE(store.Put(results).ok());
}

using Yield = DaySummary::ModelYield;
constexpr auto kDevice = ResultSourceKind::Device;
constexpr auto kSimulated = ResultSourceKind::Simulated;

std::vector<Json::Value> TraceEvents(const QString& path, const char* kind) {
  std::vector<Json::Value> out;
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::ReadOnly));
  while (!file.atEnd()) {
    std::istringstream in(file.readLine().toStdString());
    Json::Value event;
    std::string errors;
    if (Json::parseFromStream(Json::CharReaderBuilder(), in, &event, &errors) && event["kind"] == kind) {
      out.push_back(event);
    }
  }
  return out;
}

}  // namespace

// The counts over a day's stored results: every verdict counted; the yield
// per model from each unit's first judged check (ERROR and ABORTED passed
// over), a result without a serial a unit of its own, simulated units on a
// row of their own, and yesterday's results left out.
TEST(DaySummary, CountsAndFirstPassYieldOverTheStore) {
  struct Case {
    const char* name;
    std::vector<Stored> stored;
    int checked, pass, fail, error, aborted;
    std::vector<Yield> yield;
  };
  const std::vector<Case> cases = {
      {"an empty store", {}, 0, 0, 0, 0, 0, {}},
      {"failed first, passed after",
       {{"A", "V1k2", Verdict::Fail, 1}, {"A", "V1k2", Verdict::Pass, 2}, {"B", "V1k2", Verdict::Pass, 3}},
       3,
       2,
       1,
       0,
       0,
       {{"V1k2", kDevice, 2, 1}}},
      {"the station's error and an abort are not the unit's first check",
       {{"A", "V1k2", Verdict::Error, 1},
        {"A", "V1k2", Verdict::Pass, 2},
        {"B", "V1k2", Verdict::Aborted, 3},
        {"C", "V1k2", Verdict::Aborted, 4},
        {"C", "V1k2", Verdict::Fail, 5}},
       5,
       1,
       1,
       1,
       2,
       {{"V1k2", kDevice, 2, 1}}},
      {"results without a serial are units of their own",
       {{"", "V1k2", Verdict::Pass, 1}, {"", "V1k2", Verdict::Fail, 2}, {"", "V1k2", Verdict::Pass, 3}},
       3,
       2,
       1,
       0,
       0,
       {{"V1k2", kDevice, 3, 2}}},
      {"per model; simulated units apart; yesterday left out",
       {{"A", "V1k2", Verdict::Pass, -5},
        {"A", "V1k2", Verdict::Fail, 1},
        {"A", "T9x1", Verdict::Pass, 2},
        {"D", "V1k2", Verdict::Pass, 3, kSimulated},
        {"E", "V1k2", Verdict::Fail, 4, kSimulated}},
       4,
       2,
       2,
       0,
       0,
       {{"T9x1", kDevice, 1, 1}, {"V1k2", kDevice, 1, 0}, {"V1k2", kSimulated, 2, 1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const std::string path = dir.filePath("results.sqlite").toStdString();
    if (!c.stored.empty()) StoreAll(path, c.stored);
    const DayLoad load = LoadDay(path, kDayStart, 3);
    ASSERT_TRUE(load.status.ok()) << load.status.message;
    const DaySummary& s = load.summary;
    EXPECT_EQ(s.checked, c.checked);
    EXPECT_EQ(s.pass, c.pass);
    EXPECT_EQ(s.fail, c.fail);
    EXPECT_EQ(s.error, c.error);
    EXPECT_EQ(s.aborted, c.aborted);
    EXPECT_EQ(s.yield, c.yield);
    // The last three, newest first.
    ASSERT_EQ(s.last.size(), std::min<std::size_t>(3, static_cast<std::size_t>(c.checked)));
    for (std::size_t i = 1; i < s.last.size(); ++i) EXPECT_GT(s.last[i - 1].startUtcMs, s.last[i].startUtcMs);
  }
}

// A store that cannot be read is said as such, never shown as an empty day.
TEST(DaySummary, AnUnreadableStoreIsAnErrorNotAnEmptyDay) {
  QTemporaryDir dir;
  QFile junk(dir.filePath("results.sqlite"));
  ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
  junk.write(QByteArray(4096, 'x'));
  junk.close();
  const DayLoad load = LoadDay(junk.fileName().toStdString(), kDayStart, 3);
  EXPECT_FALSE(load.status.ok());
}

// The day starts at local midnight, or at the latest of QC.cfg's shift
// starts (read as the program reads the key): before the first of them, the
// last shift of the day before is under way.
TEST(DaySummary, TheDayOrShiftStart) {
  const QDate day(2026, 12, 16);
  const struct {
    QTime now;
    const char* shiftStart;
    int daysBack;  // the start's day: today 0, yesterday 1
    QTime start;
  } cases[] = {
      {QTime(12, 0), "", 0, QTime(0, 0)},
      {QTime(0, 0), "", 0, QTime(0, 0)},
      {QTime(12, 0), "06:00", 0, QTime(6, 0)},
      {QTime(5, 30), "06:00", 1, QTime(6, 0)},
      {QTime(14, 0), "06:00,14:00,22:00", 0, QTime(14, 0)},
      {QTime(13, 59, 59, 999), "06:00,14:00,22:00", 0, QTime(6, 0)},
      {QTime(23, 30), "14:00,22:00,6:00", 0, QTime(22, 0)},
      {QTime(3, 0), "06:00,14:00,22:00", 1, QTime(22, 0)},
      {QTime(0, 0), "00:00,12:00", 0, QTime(0, 0)},
      {QTime(11, 59), "00:00,12:00", 0, QTime(0, 0)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.now.toString().toStdString() + " with " + c.shiftStart);
    const auto minutes = ParseShiftStarts(c.shiftStart);
    ASSERT_TRUE(minutes);
    EXPECT_EQ(DayStartUtcMs(QDateTime(day, c.now, Qt::LocalTime), ShiftStartTimes(*minutes)),
              QDateTime(day.addDays(-c.daysBack), c.start, Qt::LocalTime).toMSecsSinceEpoch());
  }
}

// The panel reads the store off the GUI thread, shows the counts and the
// last results, traces the counts when they change, reads again after a
// result is kept, and opens a result's details.
TEST(DayPanel, ShowsTheStoreAndFollowsIt) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("results.sqlite").toStdString();
  StoreAll(path, {{"A", "V1k2", Verdict::Fail, 1}, {"A", "V1k2", Verdict::Pass, 2}});
  auto trace = std::make_unique<Trace>(dir.filePath("trace.jsonl").toStdString());
  DayPanel::Services services;
  services.database = path;
  services.trace = trace.get();
  services.now = [] { return QDateTime::fromMSecsSinceEpoch(kDayStart + 3'600'000); };
  const QTime shiftStart = QDateTime::fromMSecsSinceEpoch(kDayStart).time();
  services.shiftStarts = {shiftStart.addSecs(8 * 3600), shiftStart};
  DayPanel panel(services);
  ASSERT_TRUE(PumpUntil([&] { return !panel.reading() && panel.summary().checked == 2; }));
  EXPECT_EQ(panel.sinceUtcMs(), kDayStart);
  EXPECT_EQ(panel.titleText(), "This shift (since " + shiftStart.toString("HH:mm") + ")");
  EXPECT_EQ(panel.countsText(), "checked 2   PASS 1   FAIL 1   ERROR 0   ABORTED 0");
  EXPECT_EQ(panel.yieldText(), "first pass V1k2: 0 of 1 (0%)");
  ASSERT_EQ(panel.lastCount(), 2);
  EXPECT_EQ(panel.lastText(0, 1), "A");
  EXPECT_EQ(panel.lastText(0, 3), "PASS");
  EXPECT_EQ(panel.lastText(1, 3), "FAIL");
  EXPECT_EQ(panel.lastText(1, 4), "express key 3");
  EXPECT_EQ(panel.lastText(1, 0), LocalTimeText(kDayStart + 60'000));

  auto* details = dynamic_cast<ResultDetailsDialog*>(panel.OpenDetails(1));
  ASSERT_NE(details, nullptr);
  ASSERT_EQ(details->itemCount(), 3);
  EXPECT_EQ(details->itemText(1, 0), "express key 3");
  EXPECT_EQ(details->itemText(1, 1), "fail");
  EXPECT_EQ(details->itemText(1, 2), "never pressed");
  EXPECT_TRUE(details->headerText().startsWith("FAIL   serial A"));
  details->close();
  EXPECT_EQ(panel.OpenDetails(2), nullptr);

  StoreAll(path, {{"B", "V1k2", Verdict::Pass, 3, kSimulated}}, 10);
  panel.Refresh();
  panel.Refresh();  // asked again while reading: one more read, the latest shown
  ASSERT_TRUE(PumpUntil([&] { return !panel.reading() && panel.summary().checked == 3; }));
  EXPECT_EQ(panel.yieldText(), "first pass V1k2: 0 of 1 (0%)\nfirst pass V1k2 (simulated): 1 of 1 (100%)");
  EXPECT_EQ(panel.lastText(0, 2), "V1k2 (simulated)");
  panel.Refresh();  // nothing new: no trace event
  ASSERT_TRUE(PumpUntil([&] { return !panel.reading(); }));
  // The shift starts given later (as the window's start does): none now, so
  // the day from local midnight, traced as a new span whatever its counts.
  panel.SetShiftStarts({});
  ASSERT_TRUE(PumpUntil([&] { return !panel.reading(); }));
  EXPECT_EQ(panel.titleText(), "Today (since midnight)");
  const QDate today = QDateTime::fromMSecsSinceEpoch(kDayStart + 3'600'000).toLocalTime().date();
  const int64_t midnight = QDateTime(today, QTime(0, 0), Qt::LocalTime).toMSecsSinceEpoch();
  EXPECT_EQ(panel.sinceUtcMs(), midnight);

  trace.reset();
  const auto events = TraceEvents(dir.filePath("trace.jsonl"), "dayCounts");
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2]["since"],
            QDateTime::fromMSecsSinceEpoch(midnight, Qt::UTC).toString(Qt::ISODateWithMs).toStdString());
  EXPECT_EQ(events[0]["checked"], 2);
  EXPECT_EQ(events[0]["fail"], 1);
  EXPECT_EQ(events[1]["checked"], 3);
  EXPECT_EQ(events[1]["yield"][1]["source"], "simulated");
  EXPECT_EQ(events[1]["yield"][1]["firstPass"], 1);
  EXPECT_EQ(events[1]["since"],
            QDateTime::fromMSecsSinceEpoch(kDayStart, Qt::UTC).toString(Qt::ISODateWithMs).toStdString());
}

// Folded, the dock is a slim strip that follows the check: its verdict and
// how many items are pending; unfolded, the checklist and the day again.
TEST(CheckDock, TheFoldedStripShowsTheVerdictAndThePendingItems) {
  auto* checklist = new ChecklistPanel;
  auto* day = new DayPanel(DayPanel::Services{});
  CheckDock dock(checklist, day);
  CheckStation::Services services;
  services.panel = checklist;
  CheckStation station(services);
  QObject::connect(&station, &CheckStation::checkShown, &dock, &CheckDock::ShowCheck);
  // A model with two express keys and nothing else to judge but its identity.
  GoldenModel model;
  model.rdCode = "T1k1";
  model.maxX = 1000;
  model.maxY = 800;
  model.maxPressure = 1023;
  model.lpi = 2540;
  model.expressKeyCount = 2;
  model.productId = 0x6d;
  model.firmwareDates = {"260101"};
  model.pen = false;
  model.expressKeys = 2;
  auto models = std::make_shared<QcModels>();
  models->byRdCode.emplace(model.rdCode, model);
  station.setModels(models, {});

  dock.setFolded(true);
  dock.show();
  EXPECT_EQ(dock.width(), CheckDock::kFoldedWidth);
  EXPECT_FALSE(checklist->isVisible());
  EXPECT_EQ(dock.stripVerdictText(), "no unit");
  ConnectionFacts facts;
  facts.info.rdCode = u"T1k1";
  facts.info.maxX = 1000;
  facts.info.maxY = 800;
  facts.info.maxPressure = 1023;
  facts.info.lpi = 2540;
  facts.info.expressKeyCount = 2;
  facts.info.productId = 0x6d;
  facts.info.firmwareDate = u"260101";
  station.OnUnitConnected(facts);
  const int pending = [&] {
    int n = 0;
    for (int row = 0; row < checklist->itemCount(); ++row) n += checklist->itemText(row, 1) == "pending";
    return n;
  }();
  ASSERT_GE(pending, 2);
  EXPECT_EQ(dock.stripVerdictText(), "IN\nPROGRESS");
  EXPECT_EQ(dock.stripPendingText(), QString("%1 pending").arg(pending));
  // Express key 1 pressed and released: one item fewer pending.
  int64_t readNs = 0;
  for (const int mask : {1, 0}) {
    const uint8_t report[12] = {8, 0xE0, 0, 0, static_cast<uint8_t>(mask)};
    station.OnUnitReport(report, 12, 0, ++readNs);
  }
  EXPECT_EQ(dock.stripPendingText(), QString("%1 pending").arg(pending - 1));
  station.EndCheck();
  EXPECT_EQ(dock.stripVerdictText(), "FAIL");
  EXPECT_EQ(dock.stripPendingText(), "0 pending");

  dock.setFolded(false);
  EXPECT_EQ(dock.width(), CheckDock::kWidth);
  EXPECT_TRUE(checklist->isVisible());
  EXPECT_TRUE(day->isVisible());
}
