#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "device/TabletProtocol.h"
#include "qc/check/UnitCheck.h"
#include "support/Reports.h"

namespace {

constexpr int64_t kMs = 1'000'000;

GoldenModel Model() {
  GoldenModel g;
  g.rdCode = "T1s2";
  g.name = "Test pad";
  g.maxX = 10000;
  g.maxY = 5000;
  g.maxPressure = 1000;
  g.lpi = 5080;
  g.penButtonCount = 2;
  g.expressKeyCount = 4;
  g.productId = 0x6d;
  g.firmwareDates = {"261201", "261215"};
  g.expressKeys = 4;
  g.dial = true;
  g.slider = true;
  g.touch = true;
  g.minRateHz = 200;
  g.maxRateHz = 300;
  g.minIntervals = 100;
  g.entryJson = R"({"name":"Test pad","thresholds":{"rateHz":[200,300],"minIntervals":100}})";
  return g;
}

GoldenModel WirelessModel() {
  GoldenModel g = Model();
  g.rdCode = "W2x3";
  g.pen = false;
  g.expressKeys = 0;
  g.dial = g.slider = g.touch = false;
  g.bluetooth = true;
  g.minBatteryPercent = 20;
  return g;
}

DeviceInfo Unit() {
  DeviceInfo info;
  info.maxX = 10000;
  info.maxY = 5000;
  info.maxPressure = 1000;
  info.lpi = 5080;
  info.penButtonCount = 2;
  info.expressKeyCount = 4;
  info.productId = 0x6d;
  info.rdCode = u"T1s2";
  info.firmwareDate = u"261215";
  return info;
}

// One report as the station reads it.
struct Read {
  TabletReport report;
  uint32_t kind = ReportKind::kPen;
};

// Byte 1 of a pen report: in proximity (8) or leaving (12), tip and buttons.
constexpr int kNear = 0x80;
constexpr int kLeaving = 0xC0;
constexpr int kTip = 0x01;
constexpr int kLower = 0x02;
constexpr int kUpper = 0x04;

Read Pen(int type, int x, int y, int pressure) {
  return {PenReport(8, type, x, y, pressure)};
}
Read Hover(int x = 5000, int y = 2500, int buttons = 0) {
  return Pen(kNear | buttons, x, y, 0);
}
Read Down(int pressure, int x = 5000, int y = 2500) {
  return Pen(kNear | kTip, x, y, pressure);
}
Read Keys(uint32_t mask) {
  return {ReportWith(8, 0xE0, {{4, int(mask & 0xFF)}, {5, int((mask >> 8) & 0xFF)}})};
}
Read VendorKeys(uint64_t mask) {
  return {ReportWith(0x80, 0, {{4, int(mask & 0xFF)}, {5, int((mask >> 8) & 0xFF)}}), ReportKind::kVendorKeys};
}
Read Dial(int direction) {
  return {ReportWith(8, 0xF1, {{5, direction > 0 ? 1 : 2}})};
}
Read Slider(int position) {
  return {ReportWith(8, 0xF0, {{5, position}})};
}
Read Touch(int x, int y) {
  return {ReportWith(8, 0x90, {{2, x & 0xFF}, {3, x >> 8}, {4, y & 0xFF}, {5, y >> 8}})};
}

// Everything a good unit of Model() does but its timing; the pen leaves
// before the keys are pressed.
std::vector<Read> GoodControls() {
  return {Down(960),
          Hover(),
          Hover(5000, 2500, kLower),
          Hover(),
          Hover(5000, 2500, kUpper),
          Hover(),
          Hover(100, 100),
          Hover(9900, 140),
          Hover(9800, 4900),
          Hover(0, 5000),
          Pen(kLeaving, 0, 5000, 0),
          Keys(1),
          Keys(0),
          Keys(2),
          Keys(0),
          Keys(4),
          Keys(0),
          VendorKeys(8),
          VendorKeys(0),
          Dial(1),
          Dial(-1),
          Slider(0),
          Slider(255),
          Touch(10, 10)};
}

class UnitCheckTest : public ::testing::Test {
 public:
  UnitCheckTest() {
    auto m = std::make_shared<QcModels>();
    m->byRdCode.emplace("T1s2", Model());
    m->byRdCode.emplace("W2x3", WirelessModel());
    models = m;
    check.setListener({[this](const CheckItem& item, bool stateChanged) {
                         if (stateChanged) changes.push_back(item.name + "=" + ItemStateName(item.state));
                       },
                       [this](const CheckItem& item) { failing.push_back(item.name); },
                       [this](const CheckResult& r) { ended.push_back(r); }});
  }

  void Begin(const DeviceInfo& unit = Unit(), int battery = 90) {
    UnitCheck::Start start;
    start.identity = unit;
    start.battery = battery;
    start.models = models;
    check.Begin(start);
  }
  // The reports, 4 ms apart.
  void Send(const std::vector<Read>& reads) {
    for (const Read& r : reads) {
      check.OnReport(r.report.bytes.data(), 12, r.kind, readNs);
      readNs += 4 * kMs;
    }
  }
  // Hovering pen reports at a steady pace.
  void Stream(int count, int64_t periodNs = 4 * kMs) {
    const Read hover = Hover();
    for (int i = 0; i < count; ++i) {
      check.OnReport(hover.report.bytes.data(), 12, hover.kind, readNs);
      readNs += periodNs;
    }
  }

  // Hover reports read after each of these intervals (microseconds).
  void Reads(std::initializer_list<int64_t> intervalsUs) {
    const Read hover = Hover();
    for (const int64_t us : intervalsUs) {
      readNs += us * 1000 - 4 * kMs;  // Stream left readNs a period past its last read
      check.OnReport(hover.report.bytes.data(), 12, hover.kind, readNs);
      readNs += 4 * kMs;
    }
  }

  const CheckItem& Item(const std::string& name) {
    for (const CheckItem& item : check.items()) {
      if (item.name == name) return item;
    }
    ADD_FAILURE() << "no item " << name;
    static const CheckItem none;
    return none;
  }

  std::shared_ptr<const QcModels> models;
  int64_t now = 1'700'000'000'000;
  int64_t readNs = 1'000 * kMs;
  UnitCheck check{[this] { return now; }};
  std::vector<std::string> changes;
  std::vector<std::string> failing;
  std::vector<CheckResult> ended;
};

// Each item's pass, pending and fail over report sequences; the check ends
// (the operator, the unit gone) after the reports where `end` says so.
TEST_F(UnitCheckTest, ItemRules) {
  struct Case {
    const char* name;
    DeviceInfo unit;
    std::vector<Read> reads;
    bool end;
    const char* item;
    ItemState state;
    const char* figure;  // contained in the item's figure
  };
  DeviceInfo wrongMaxX = Unit();
  wrongMaxX.maxX = 9999;
  DeviceInfo oldFirmware = Unit();
  oldFirmware.firmwareDate = u"250101";
  DeviceInfo secondFirmware = Unit();
  secondFirmware.secondaryFirmwareDate = u"260101";
  DeviceInfo otherProduct = Unit();
  otherProduct.productId = 0x70;
  DeviceInfo unknown = Unit();
  unknown.rdCode = u"Z9z9";
  constexpr auto P = ItemState::Pending;
  constexpr auto OK = ItemState::Pass;
  constexpr auto NO = ItemState::Fail;
  const Read leave = Pen(kLeaving, 5000, 2500, 0);
  const std::vector<Case> cases = {
      {"identity as the model's", Unit(), {}, false, "identity", OK, "T1s2, firmware 261215"},
      {"identity: a field differs", wrongMaxX, {}, false, "identity", NO, "maxX 9999, model 10000"},
      {"identity: firmware not accepted", oldFirmware, {}, false, "identity", NO, "firmware 250101 not among"},
      {"identity: a second firmware",
       secondFirmware,
       {},
       false,
       "identity",
       NO,
       "second firmware 260101, model has none"},
      {"identity: product id", otherProduct, {}, false, "identity", NO, "productId 0x0070, model 0x006d"},
      {"identity: unknown R&D code", unknown, {}, false, "identity", NO, "unknown model Z9z9"},

      {"nib down only", Unit(), {Down(500)}, false, "pen nib", P, "down, not yet up"},
      {"nib down and up", Unit(), {Down(500), Hover()}, false, "pen nib", OK, "down and up"},
      {"nib never down", Unit(), {Hover()}, true, "pen nib", NO, "never down"},
      // The leaving report's bits are clear by definition: no evidence.
      {"nib stuck down", Unit(), {Down(500), Down(500), leave}, true, "pen nib", NO, "nib never lifted"},

      {"lower button pressed", Unit(), {Hover(1, 1, kLower)}, false, "pen lower button", P, "not yet released"},
      {"lower button pressed and released",
       Unit(),
       {Hover(1, 1, kLower), Hover()},
       false,
       "pen lower button",
       OK,
       "pressed and released"},
      {"lower button stuck",
       Unit(),
       {Hover(1, 1, kLower), Hover(9, 9, kLower), leave},
       true,
       "pen lower button",
       NO,
       "lower button never released"},
      {"upper button never pressed", Unit(), {Hover()}, true, "pen upper button", NO, "never pressed"},
      {"upper button stuck",
       Unit(),
       {Hover(1, 1, kUpper), leave},
       true,
       "pen upper button",
       NO,
       "upper button never released"},

      {"pressure reached", Unit(), {Down(950)}, false, "pen pressure", OK, "peak 950 of 1000, needs 950 (95 %)"},
      // One count short never reads as the threshold.
      {"pressure one short", Unit(), {Down(949)}, true, "pen pressure", NO, "peak 949 of 1000, needs 950 (95 %)"},
      {"pressure with the nib up",
       Unit(),
       {Pen(kNear, 1, 1, 9)},
       false,
       "pen pressure",
       NO,
       "pressure 9 with the nib up"},

      {"corners all four",
       Unit(),
       {Hover(0, 0), Hover(10000, 0), Hover(10000, 5000), Hover(0, 5000)},
       false,
       "pen corners",
       OK,
       "all four"},
      {"corners: the missing ones named at the end",
       Unit(),
       {Hover(0, 0), Hover(10000, 0)},
       true,
       "pen corners",
       NO,
       "2 of 4, missing bottom right, bottom left"},
      {"a point beyond the range",
       Unit(),
       {Hover(10001, 10)},
       false,
       "pen corners",
       NO,
       "coordinate (10001, 10) beyond the range 10000 x 5000"},
      {"corners only count in proximity", Unit(), {Pen(kLeaving, 0, 0, 0)}, false, "pen corners", P, ""},

      {"a key pressed and released", Unit(), {Keys(4), Keys(0)}, false, "express key 3", OK, "pressed and released"},
      {"a key pressed, not yet released", Unit(), {Keys(4)}, false, "express key 3", P, "not yet released"},
      {"a key held down", Unit(), {Keys(4)}, true, "express key 3", NO, "never released"},
      // Eight keys in one report: none of them is shown to work.
      {"every key down at once",
       Unit(),
       {Keys(0xFF), Keys(0)},
       true,
       "express key 2",
       NO,
       "never pressed alone (down with key 1, 3, 4"},
      {"a key released while another is down", Unit(), {Keys(1), Keys(3), Keys(0)}, false, "express key 1", OK, ""},
      {"... the other was never alone",
       Unit(),
       {Keys(1), Keys(3), Keys(0)},
       true,
       "express key 2",
       NO,
       "never pressed alone (down with key 1)"},
      {"a key on the 0x80 path", Unit(), {VendorKeys(2), VendorKeys(0)}, false, "express key 2", OK, ""},
      {"two keys on the 0x80 path",
       Unit(),
       {VendorKeys(3), VendorKeys(0)},
       true,
       "express key 1",
       NO,
       "never pressed alone (down with key 2)"},
      {"a key never pressed", Unit(), {}, true, "express key 4", NO, "never pressed"},

      {"dial one way", Unit(), {Dial(1)}, false, "dial", P, "clockwise only"},
      {"dial both ways", Unit(), {Dial(1), Dial(-1)}, false, "dial", OK, "both ways"},
      {"dial one way at the end", Unit(), {Dial(-1)}, true, "dial", NO, "counter-clockwise only"},
      {"slider one end", Unit(), {Slider(0), Slider(254)}, true, "slider", NO, "0 to 254 (ends 0 and 255)"},
      {"slider both ends", Unit(), {Slider(255), Slider(0)}, false, "slider", OK, "0 to 255"},
      {"touch", Unit(), {Touch(10, 20)}, false, "touch", OK, "touched at (10, 20)"},
      {"never touched", Unit(), {}, true, "touch", NO, "never touched"},
      {"timing with too few intervals",
       Unit(),
       {Hover(), Hover()},
       true,
       "report rate",
       NO,
       "1 of 100 intervals measured"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin(c.unit);
    Send(c.reads);
    if (c.end) check.End(UnitCheck::EndReason::Operator);
    const CheckItem& item = Item(c.item);
    EXPECT_EQ(ItemStateName(item.state), std::string(ItemStateName(c.state)));
    EXPECT_NE(item.figure.find(c.figure), std::string::npos) << item.figure;
  }
}

// The timing items judge the tablet from the station's read times; the
// station's own hold-ups never fail a unit.
TEST_F(UnitCheckTest, TimingJudgesTheTabletNotTheStation) {
  struct Case {
    const char* name;
    std::function<void(UnitCheckTest&)> reads;
    ItemState gaps;
    const char* gapsFigure;
    ItemState rate;
  };
  const Case cases[] = {
      {"an even 250 Hz stream", [](UnitCheckTest& t) { t.Stream(300); }, ItemState::Pass, "longest 4.0 ms",
       ItemState::Pass},
      {"a real gap of the tablet",
       [](UnitCheckTest& t) {
         t.Stream(150);
         t.readNs += 114 * kMs;
         t.Stream(150);
       },
       ItemState::Fail, "longest 118.0 ms (at most 50 ms)", ItemState::Pass},
      // The reader was held up 118 ms, then read the 29 queued reports back
      // to back: the tablet kept its pace.
      {"a hold-up of the station made up for",
       [](UnitCheckTest& t) {
         t.Stream(150);
         t.readNs += 114 * kMs;
         t.Stream(29, 20'000);
         t.Stream(150);
       },
       ItemState::Pass, "station held reads up 1 times, up to 114.0 ms", ItemState::Pass},
      // Held up 118 ms and only 8 reports queued: the station cannot tell.
      {"a hold-up not made up for",
       [](UnitCheckTest& t) {
         t.Stream(150);
         t.readNs += 114 * kMs;
         t.Stream(8, 47'000);
         t.Stream(150);
       },
       ItemState::Error, "station busy: reads held up 118.", ItemState::Pass},
      {"a slow tablet", [](UnitCheckTest& t) { t.Stream(300, 10 * kMs); }, ItemState::Pass, "", ItemState::Pending},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    c.reads(*this);
    check.Tick();
    EXPECT_EQ(ItemStateName(Item("report gaps").state), std::string(ItemStateName(c.gaps)));
    EXPECT_NE(Item("report gaps").figure.find(c.gapsFigure), std::string::npos) << Item("report gaps").figure;
    EXPECT_EQ(ItemStateName(Item("report rate").state), std::string(ItemStateName(c.rate)));
  }
}

// The intervals item fails only on the tablet's evidence: long intervals that
// the reads after them make up for (late reads of a busy station, or late
// reports: they look alike) end it ERROR when they alone put the 99th
// percentile over its limit; long intervals nothing makes up for fail it.
TEST_F(UnitCheckTest, TheIntervalsItemFailsOnlyOnTheTabletsEvidence) {
  for (const bool madeUpFor : {true, false}) {
    SCOPED_TRACE(madeUpFor);
    Begin();
    for (int i = 0; i < 4; ++i) {
      Stream(40);
      if (madeUpFor) {
        Reads({8600, 1500, 1900});
      } else {
        Reads({8600});
      }
    }
    Stream(40);
    check.End(UnitCheck::EndReason::Operator);
    const CheckItem& intervals = Item("report intervals");
    EXPECT_EQ(ItemStateName(intervals.state), std::string(madeUpFor ? "error" : "fail")) << intervals.figure;
    EXPECT_NE(intervals.figure.find(madeUpFor ? "station busy: 4 reads late; p99 8.60 ms as read, 4.00 ms without them"
                                              : "p99 8.60 ms, median 4.00 ms (at most 2 x)"),
              std::string::npos)
        << intervals.figure;
  }
}

// PASS the moment the last item passes; a failure shows at once but the check
// goes on collecting, and its one end names every fault.
TEST_F(UnitCheckTest, OneVerdictPerCheckNamingEveryFault) {
  Begin();
  Send(GoodControls());
  Stream(120);
  check.Tick();
  for (const CheckItem& item : check.items()) {
    EXPECT_EQ(item.state, ItemState::Pass) << item.name << ": " << item.figure;
  }
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].verdict, Verdict::Pass);
  EXPECT_EQ(ended[0].modelName, "Test pad");
  // The entry it was judged by is kept with it (the test reports draw its limits).
  EXPECT_EQ(ended[0].goldenModel, Model().entryJson);
  EXPECT_EQ(check.verdict(), Verdict::Pass);
  Send({Hover(20000, 10)});  // after the end: ignored
  EXPECT_EQ(ended.size(), 1u);

  // A gap first, then a dead key and a point beyond the range.
  ended.clear();
  Begin();
  Stream(50);
  readNs += 200 * kMs;
  Stream(60);
  check.Tick();
  EXPECT_EQ(failing, std::vector<std::string>{"report gaps"});
  EXPECT_TRUE(check.inProgress());
  EXPECT_TRUE(check.failing());
  std::vector<Read> rest = GoodControls();
  rest.erase(rest.begin() + 11, rest.begin() + 13);  // key 1 never pressed
  rest.push_back(Hover(12000, 10));
  Send(rest);
  Stream(60);
  check.Tick();
  EXPECT_TRUE(ended.empty());
  check.End(UnitCheck::EndReason::Unplugged);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].verdict, Verdict::Fail);
  EXPECT_EQ(ended[0].FailedItems(), (std::vector<std::string>{"pen corners", "express key 1", "report gaps"}));
  EXPECT_EQ(failing.size(), 1u);
  check.End(UnitCheck::EndReason::Operator);
  EXPECT_EQ(ended.size(), 1u);
}

// ERROR for the station's own trouble, ABORTED when the program closes
// mid-check; neither is the unit's FAIL.
TEST_F(UnitCheckTest, OutcomesBeyondPassAndFail) {
  // No golden model: the check ends at once, ERROR.
  UnitCheck::Start start;
  start.identity = Unit();
  start.modelsProblem = "QcModels.json:3:7: models.T1s2.maxX: a whole number";
  check.Begin(start);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].verdict, Verdict::Error);
  EXPECT_EQ(ended[0].items.at(0).state, ItemState::Error);
  EXPECT_EQ(ended[0].items.at(0).figure, "no golden model: QcModels.json:3:7: models.T1s2.maxX: a whole number");

  // The program closes mid-check: ABORTED, pending items left pending.
  ended.clear();
  Begin();
  Send({Down(500), Hover()});
  check.End(UnitCheck::EndReason::Shutdown);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].verdict, Verdict::Aborted);
  EXPECT_EQ(Item("pen nib").state, ItemState::Pass);
  EXPECT_EQ(Item("express key 1").state, ItemState::Pending);

  // The station busy beyond the gap limit, everything else good: ERROR.
  ended.clear();
  Begin();
  Send(GoodControls());
  Stream(60);
  readNs += 114 * kMs;
  Stream(8, 47'000);
  Stream(60);
  check.Tick();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].verdict, Verdict::Error);
  EXPECT_EQ(ended[0].ErrorItems(), std::vector<std::string>{"report gaps"});

  // Reports the station could not give to the check.
  ended.clear();
  Begin();
  Send(GoodControls());
  check.OnReportsLost(12);
  Stream(120);
  check.Tick();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].verdict, Verdict::Error);
  EXPECT_EQ(Item("station").figure, "busy: 12 reports could not be checked");
}

// A recording made by another tool keeps no identity: the identity item is
// the station's error unless the operator named the model (--model), which
// also picks the golden model whatever the replayed tablet says.
TEST_F(UnitCheckTest, AnIdentityNotRecorded) {
  struct Case {
    const char* modelOverride;
    ItemState state;
    const char* figure;
    std::size_t items;
  };
  const Case cases[] = {{"", ItemState::Error, "not recorded", 16u},
                        {"W2x3", ItemState::Pass, "not recorded: taken as W2x3 (--model)", 2u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.modelOverride);
    UnitCheck::Start start;
    start.identity = Unit();
    start.battery = 50;
    start.identityKnown = false;
    start.modelOverride = c.modelOverride;
    start.models = models;
    check.Begin(start);
    EXPECT_EQ(Item("identity").state, c.state);
    EXPECT_EQ(Item("identity").figure, c.figure);
    EXPECT_EQ(check.items().size(), c.items);
  }
}

// A wireless model: no pen items, its battery judged when it connects; a new
// connection ends the check under way first.
TEST_F(UnitCheckTest, ItemsFollowTheModelAndANewUnitEndsTheLast) {
  DeviceInfo wireless = Unit();
  wireless.rdCode = u"W2x3";
  Begin(wireless, 15);
  std::vector<std::string> names;
  for (const CheckItem& item : check.items()) names.push_back(item.name);
  EXPECT_EQ(names, (std::vector<std::string>{"identity", "battery"}));
  EXPECT_EQ(Item("battery").figure, "15 % (at least 20 %)");
  EXPECT_TRUE(check.failing());
  const std::string first = check.result().resultId;
  Begin();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].verdict, Verdict::Fail);
  EXPECT_EQ(ended[0].resultId, first);
  EXPECT_NE(check.result().resultId, first);
  EXPECT_EQ(check.items().size(), 16u);
}

// What the pictures show: the corners reached and the cells the pen went
// through in proximity only (not the leaving report's point, not a point
// beyond the range), the peak pressure against the model's need, and a
// histogram that holds every interval the timing measured.
TEST_F(UnitCheckTest, PicturesFollowThePen) {
  Begin();
  EXPECT_TRUE(check.pictures().hasModel);
  EXPECT_EQ(check.pictures().neededPressure, 950);
  EXPECT_EQ(check.pictures().maxPressure, 1000u);
  Send({Hover(100, 100), Down(960, 5000, 2500), Hover(9800, 4900), Pen(kLeaving, 9900, 140, 0), Hover(20000, 100)});
  Stream(300);
  const CheckPictureData p = check.pictures();
  EXPECT_EQ(p.cornersReached, 0x5u);  // top left, bottom right
  EXPECT_EQ(p.peakPressure, 960);
  // The cells: (x * 64 / (maxX + 1), y * 40 / (maxY + 1)); Stream hovers at the middle.
  int cells = 0;
  for (int row = 0; row < CheckPictureData::kGridRows; ++row) {
    for (int column = 0; column < CheckPictureData::kGridColumns; ++column) cells += p.visited(column, row) ? 1 : 0;
  }
  EXPECT_EQ(cells, 3);
  EXPECT_TRUE(p.visited(0, 0));
  EXPECT_TRUE(p.visited(31, 19));
  EXPECT_TRUE(p.visited(62, 39));
  EXPECT_FALSE(p.visited(63, 1));

  const TimingFigures t = check.timing();
  EXPECT_EQ(p.timing, t);
  ASSERT_EQ(t.medianNs, 4 * kMs);
  EXPECT_EQ(p.bucketNs, 3 * t.medianNs / CheckPictureData::kBuckets);
  uint64_t counted = p.overflow;
  for (const uint64_t n : p.buckets) counted += n;
  EXPECT_EQ(counted, t.intervals);
  EXPECT_EQ(p.buckets[20], t.intervals);  // every interval 4 ms: the median's bucket

  // A unit without a golden model: nothing to draw against.
  DeviceInfo unknown = Unit();
  unknown.rdCode = u"Q9q9";
  Begin(unknown);
  Send({Hover(100, 100)});
  EXPECT_FALSE(check.pictures().hasModel);
  EXPECT_EQ(check.pictures().cornersReached, 0u);
}

}  // namespace
