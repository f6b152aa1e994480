/*
 * Checks the pass, pending and fail rules of one unit's quality check against a golden model, an
 * expected set of figures found by the unit's R&D code. Most tests feed events straight into a
 * Checklist: Begin() opens a check, the On... calls move its items, and End() closes it and fails
 * what is still pending. A listener in the fixture records state changes and ended results, so a
 * test can count ends as well as read verdicts. The last test sends raw report bytes through the
 * QC screen, with the checklist attached as its event sink. Begin() has to come before the events,
 * since it sets up the items they act on.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qc/Checklist.h"
#include "qc/PenSample.h"
#include "qc/QcScreen.h"
#include "qc/TabletReport.h"
#include "support/RecordingScreen.h"

namespace {

// Nanoseconds in a millisecond: the timing figures are kept in nanoseconds, while the tests state
// them in milliseconds.
constexpr int64_t kMs = 1'000'000;

// The round ranges put the limits on whole numbers. 95 % of the pressure range is 950, and the 3 %
// corner margin is 300 units in X and 150 in Y. Changing a range here moves the limits that the
// rows of ItemRules sit on.
GoldenModel Model() {
  GoldenModel g;
  g.rdCode = "T1s2";
  g.maxX = 10000;
  g.maxY = 5000;
  g.maxPressure = 1000;
  g.lpi = 5080;
  g.penButtonCount = 2;
  // This count is not what creates the key items. WirelessModel() leaves it at 4 and sets
  // expressKeys to 0, and its check then lists no express key.
  g.expressKeyCount = 4;
  g.productId = 0x6d;
  // Either date is accepted. Unit() carries the second one, so its pass also shows that the list
  // is searched beyond its first entry.
  g.firmwareDates = {"261201", "261215"};
  g.expressKeys = 4;
  g.dial = true;
  g.slider = true;
  g.touch = true;
  // The rate is judged from the median interval: 4 ms gives 1000 / 4 = 250 Hz, inside the range,
  // and 16 ms gives 62.5 Hz, below it.
  g.minRateHz = 200;
  g.maxRateHz = 300;
  // Fewer intervals than this leave the report rate pending, even when the median is good: 99 is
  // not enough, 100 is.
  g.minIntervals = 100;
  return g;
}

// Starts from Model() and switches the controls off, so a unit needs only another R&D code to be
// matched with it. What remains to check is the identity and the battery.
GoldenModel WirelessModel() {
  GoldenModel g = Model();
  g.rdCode = "W2x3";
  // Without a pen the check has no nib, button, pressure or corner items, and no report timing
  // items either.
  g.pen = false;
  g.expressKeys = 0;
  g.dial = g.slider = g.touch = false;
  g.bluetooth = true;
  g.minBatteryPercent = 20;
  return g;
}

// Agrees with Model() field by field, so a test that changes one field knows which difference made
// the identity fail. No second firmware date is set, because the model has none and a date there
// would be a fault.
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

// Status 8 stands for a pen in proximity. Some rows pass 12 for a pen out of proximity: such a
// sample does not count towards a corner, yet a coordinate beyond the range still fails.
PenSample Pen(int x, int y, int pressure, int buttons = 0, int status = 8) {
  PenSample s;
  s.x = x;
  s.y = y;
  s.pressure = pressure;
  // The tip follows the pressure, so this helper cannot build a sample with pressure while the nib
  // is up. The row that needs one changes the pressure afterwards.
  s.tip = pressure > 0 ? 1 : 0;
  // The masked bit is assigned as it is, so a pressed button is a nonzero value and need not be 1.
  // Bits 2 and 4 are also the ones the raw pen reports use, as in 0x82 and 0x84.
  s.lowerButton = buttons & 2;
  s.upperButton = buttons & 4;
  s.status = status;
  return s;
}

// The casts cut off fractions of a nanosecond. Rows that sit exactly on a limit use whole
// milliseconds, which convert without rounding: a p99 of 8 against a median of 4, or a longest gap
// of 50.
TimingFigures Timing(uint64_t intervals, double medianMs, double p99Ms, double maxMs) {
  TimingFigures f;
  f.intervals = intervals;
  f.minNs = static_cast<int64_t>(medianMs * kMs * 0.9);
  f.medianNs = static_cast<int64_t>(medianMs * kMs);
  f.p99Ns = static_cast<int64_t>(p99Ms * kMs);
  f.maxNs = static_cast<int64_t>(maxMs * kMs);
  return f;
}

using Step = std::function<void(Checklist&)>;

// Everything a good unit of Model() does, item by item.
std::vector<Step> GoodUnit() {
  // The order and number of these steps matter to the tests that use them. Step 13, counted from
  // 0, is the only one that presses key 4, and the final timing step settles the three report
  // items together. Steps 7 to 10 visit one corner each, within 3 %: (9900, 140), for example, is
  // 1 % from the right edge and 2.8 % from the top.
  return {
      [](Checklist& c) { c.OnPenSample(Pen(5000, 2500, 0)); },
      [](Checklist& c) { c.OnPenSample(Pen(5000, 2500, 960)); },  // 96 %
      [](Checklist& c) { c.OnPenSample(Pen(5000, 2500, 0)); },
      [](Checklist& c) { c.OnPenSample(Pen(5000, 2500, 0, 2)); },
      [](Checklist& c) { c.OnPenSample(Pen(5000, 2500, 0)); },
      [](Checklist& c) { c.OnPenSample(Pen(5000, 2500, 0, 4)); },
      [](Checklist& c) { c.OnPenSample(Pen(5000, 2500, 0)); },
      [](Checklist& c) { c.OnPenSample(Pen(100, 100, 0)); },
      [](Checklist& c) { c.OnPenSample(Pen(9900, 140, 0)); },
      [](Checklist& c) { c.OnPenSample(Pen(9800, 4900, 0)); },
      [](Checklist& c) { c.OnPenSample(Pen(0, 5000, 0)); },
      [](Checklist& c) { c.OnExpressKeys(0b0011); },
      [](Checklist& c) { c.OnExpressKeys(0b0100); },
      [](Checklist& c) { c.OnVendorKey(4); },
      [](Checklist& c) { c.OnDialStep(1); },
      [](Checklist& c) { c.OnDialStep(-1); },
      [](Checklist& c) { c.OnSliderPosition(0); },
      [](Checklist& c) { c.OnSliderPosition(255); },
      [](Checklist& c) { c.OnTouch(10, 10); },
      [](Checklist& c) { c.OnTiming(Timing(500, 4.0, 4.4, 9)); },
  };
}

// Gives each test a fresh checklist that knows two models, a clock the test moves by hand, and a
// record of what the listener was told.
class ChecklistTest : public ::testing::Test {
 protected:
  ChecklistTest() {
    auto models = std::make_shared<QcModels>();
    models->byRdCode.emplace("T1s2", Model());
    models->byRdCode.emplace("W2x3", WirelessModel());
    checklist.setModels(models);
    // The first callback also runs when an item changes without changing state, for instance in
    // its figure. Only real state changes are recorded, as text such as "pen nib=pass".
    checklist.setListener({[this](const CheckItem& item, bool stateChanged) {
                             if (stateChanged) changes.push_back(item.name + "=" + ItemStateName(item.state));
                           },
                           [this](const CheckResult& r) { ended.push_back(r); }});
  }

  // Finds an item by name, so the rows do not depend on item positions. The result refers into the
  // checklist's own list; read it before the next Begin() sets up other items.
  const CheckItem& Item(const std::string& name) {
    for (const CheckItem& item : checklist.items()) {
      if (item.name == name) return item;
    }
    // ADD_FAILURE marks the test failed but lets it run on, so a reference still has to be
    // returned. The static empty item outlives the call.
    ADD_FAILURE() << "no item " << name;
    static const CheckItem none;
    return none;
  }

  int64_t now = 1'700'000'000'000;
  // The clock reads the member at each call, so a test that adds to now moves the checklist's time
  // without waiting.
  Checklist checklist{[this] { return now; }};
  std::vector<std::string> changes;
  std::vector<CheckResult> ended;
};

// Each item's pass, pending and fail, over event sequences.
TEST_F(ChecklistTest, ItemRules) {
  // One row is a complete check: the unit to begin with, the events, and the state, figure and
  // verdict expected of the one named item. An empty figure matches any text, since every string
  // contains the empty one.
  struct Case {
    const char* name;
    DeviceInfo unit;
    std::vector<Step> steps;
    bool end;  // the operator ends the check after the steps
    const char* item;
    ItemState state;
    const char* figure;  // contained in the item's figure
    Verdict verdict;
  };
  // Each of these units departs from Unit() in one field, so a failure can come only from that
  // field. The last one is known to the models under another R&D code.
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
  DeviceInfo wireless = Unit();
  wireless.rdCode = u"W2x3";
  // The sample is captured by value because the step runs later, in the loop, when the argument is
  // long gone.
  const auto pen = [](PenSample s) { return Step([s](Checklist& c) { c.OnPenSample(s); }); };
  const auto timing = [](TimingFigures f) { return Step([f](Checklist& c) { c.OnTiming(f); }); };
  constexpr auto P = ItemState::Pending;
  constexpr auto OK = ItemState::Pass;
  constexpr auto NO = ItemState::Fail;
  constexpr auto Going = Verdict::InProgress;
  constexpr auto Failed = Verdict::Fail;

  // Many rows come in pairs on both sides of a limit: pressure 950 passes and 949 waits, a corner
  // at 300 counts and 310 does not, a p99 of 8 ms passes against a 4 ms median and 8.1 waits, a
  // gap of 50 ms passes and 50.1 fails. A shortfall that later events can still make good stays
  // pending until End(). A fault that nothing can undo fails at once, so those rows expect a Fail
  // verdict without ending the check.
  const std::vector<Case> cases = {
      {"identity as the model's", Unit(), {}, false, "identity", OK, "T1s2, firmware 261215", Going},
      {"identity: a field differs", wrongMaxX, {}, false, "identity", NO, "maxX 9999, model 10000", Failed},
      {"identity: firmware not accepted", oldFirmware, {}, false, "identity", NO, "firmware 250101 not among", Failed},
      {"identity: a second firmware the model lacks",
       secondFirmware,
       {},
       false,
       "identity",
       NO,
       "second firmware 260101, model has none",
       Failed},
      {"identity: product id", otherProduct, {}, false, "identity", NO, "productId 0x0070, model 0x006d", Failed},
      {"identity: unknown R&D code", unknown, {}, false, "identity", NO, "unknown model Z9z9", Failed},

      {"nib down only", Unit(), {pen(Pen(1, 1, 500))}, false, "pen nib", P, "down, not yet up", Going},
      {"nib down and up", Unit(), {pen(Pen(1, 1, 500)), pen(Pen(1, 1, 0))}, false, "pen nib", OK, "down and up", Going},
      {"nib never down, check ended", Unit(), {pen(Pen(1, 1, 0))}, true, "pen nib", NO, "not done", Failed},
      {"lower button pressed only",
       Unit(),
       {pen(Pen(1, 1, 0, 2))},
       false,
       "pen lower button",
       P,
       "not yet released",
       Going},
      {"lower button pressed and released",
       Unit(),
       {pen(Pen(1, 1, 0, 2)), pen(Pen(1, 1, 0))},
       false,
       "pen lower button",
       OK,
       "pressed and released",
       Going},
      {"upper button pressed and released",
       Unit(),
       {pen(Pen(1, 1, 0, 4)), pen(Pen(1, 1, 0))},
       false,
       "pen upper button",
       OK,
       "pressed and released",
       Going},
      {"the lower button does not pass the upper",
       Unit(),
       {pen(Pen(1, 1, 0, 2)), pen(Pen(1, 1, 0))},
       false,
       "pen upper button",
       P,
       "",
       Going},

      {"pressure reaches 95 %", Unit(), {pen(Pen(1, 1, 950))}, false, "pen pressure", OK, "peak 950 of 1000", Going},
      {"pressure 94.9 % is not enough",
       Unit(),
       {pen(Pen(1, 1, 949))},
       false,
       "pen pressure",
       P,
       "peak 949 of 1000",
       Going},
      {"pressure below 95 % when the check ends",
       Unit(),
       {pen(Pen(1, 1, 700))},
       true,
       "pen pressure",
       NO,
       "peak 700 of 1000",
       Failed},
      {"pressure with the nib up fails at once",
       Unit(),
       {pen(Pen(1, 1, 1000)),
        [](Checklist& c) {
          // Built with the nib up and then given pressure. The full pressure in the step before
          // had already met the 95 % limit, so this row also shows that a passed item can still
          // fail while the check is open.
          PenSample s = Pen(1, 1, 0);
          s.pressure = 12;
          c.OnPenSample(s);
        }},
       false,
       "pen pressure",
       NO,
       "pressure 12 with the nib up",
       Failed},

      {"four corners hovering",
       Unit(),
       {pen(Pen(300, 150, 0)), pen(Pen(9700, 0, 0)), pen(Pen(10000, 4850, 0)), pen(Pen(0, 5000, 0))},
       false,
       "pen corners",
       OK,
       "all four",
       Going},
      {"a corner 3.1 % away does not count",
       Unit(),
       {pen(Pen(310, 150, 0)), pen(Pen(9700, 0, 0)), pen(Pen(10000, 4850, 0)), pen(Pen(0, 5000, 0))},
       false,
       "pen corners",
       P,
       "3 of 4, missing top left",
       Going},
      {"corners out of proximity do not count",
       Unit(),
       {pen(Pen(0, 0, 0, 0, 12)), pen(Pen(9700, 0, 0)), pen(Pen(10000, 4850, 0)), pen(Pen(0, 5000, 0))},
       false,
       "pen corners",
       P,
       "missing top left",
       Going},
      {"a coordinate beyond the range fails at once",
       Unit(),
       {pen(Pen(10001, 10, 0))},
       false,
       "pen corners",
       NO,
       "(10001, 10) beyond the range 10000 x 5000",
       Failed},
      {"Y beyond the range, out of proximity too",
       Unit(),
       {pen(Pen(10, 5001, 0, 0, 12))},
       false,
       "pen corners",
       NO,
       "beyond the range",
       Failed},

      {"express key from an express-key report",
       Unit(),
       {[](Checklist& c) { c.OnExpressKeys(0b1000); }},
       false,
       "express key 4",
       OK,
       "pressed",
       Going},
      {"express key from a key report with id 0x80",
       Unit(),
       {[](Checklist& c) { c.OnVendorKey(3); }},
       false,
       "express key 3",
       OK,
       "pressed",
       Going},
      {"two keys in one report both count",
       Unit(),
       {[](Checklist& c) { c.OnExpressKeys(0b0110); }},
       false,
       "express key 2",
       OK,
       "pressed",
       Going},
      {"a key never pressed fails by name at the end",
       Unit(),
       {[](Checklist& c) { c.OnExpressKeys(0b1011); }},
       true,
       "express key 3",
       NO,
       "never pressed",
       Failed},
      {"keys beyond the model's are ignored",
       Unit(),
       {[](Checklist& c) { c.OnExpressKeys(0xF0); }, [](Checklist& c) { c.OnVendorKey(48); }},
       false,
       "express key 1",
       P,
       "",
       Going},

      {"dial one way", Unit(), {[](Checklist& c) { c.OnDialStep(1); }}, false, "dial", P, "clockwise only", Going},
      {"dial both ways",
       Unit(),
       {[](Checklist& c) { c.OnDialStep(-1); }, [](Checklist& c) { c.OnDialStep(1); }},
       false,
       "dial",
       OK,
       "both ways",
       Going},
      {"slider to one end",
       Unit(),
       {[](Checklist& c) { c.OnSliderPosition(0); }, [](Checklist& c) { c.OnSliderPosition(254); }},
       false,
       "slider",
       P,
       "0 to 254",
       Going},
      {"slider to both ends",
       Unit(),
       {[](Checklist& c) { c.OnSliderPosition(255); }, [](Checklist& c) { c.OnSliderPosition(0); }},
       false,
       "slider",
       OK,
       "0 to 255",
       Going},
      {"touch", Unit(), {[](Checklist& c) { c.OnTouch(5, 6); }}, false, "touch", OK, "(5, 6)", Going},

      {"too few intervals yet",
       Unit(),
       {timing(Timing(99, 4, 4.2, 5))},
       false,
       "report rate",
       P,
       "99 of 100 intervals",
       Going},
      {"rate within the range", Unit(), {timing(Timing(100, 4, 4.2, 5))}, false, "report rate", OK, "250.0 Hz", Going},
      {"slow rate stays pending",
       Unit(),
       {timing(Timing(1000, 16, 17, 20))},
       false,
       "report rate",
       P,
       "62.5 Hz",
       Going},
      {"slow rate fails by name at the end",
       Unit(),
       {timing(Timing(1000, 16, 17, 20))},
       true,
       "report rate",
       NO,
       "62.5 Hz (200..300 Hz)",
       Failed},
      {"p99 at twice the median passes",
       Unit(),
       {timing(Timing(500, 4, 8, 9))},
       false,
       "report intervals",
       OK,
       "p99 8.00 ms",
       Going},
      {"p99 over twice the median",
       Unit(),
       {timing(Timing(500, 4, 8.1, 9))},
       false,
       "report intervals",
       P,
       "p99 8.10 ms",
       Going},
      {"a gap over 50 ms in proximity fails at once",
       Unit(),
       {timing(Timing(10, 4, 4, 50.1))},
       false,
       "report gaps",
       NO,
       "longest 50.1 ms",
       Failed},
      {"no gap", Unit(), {timing(Timing(500, 4, 4, 50))}, false, "report gaps", OK, "longest 50.0 ms", Going},

      {"battery of a Bluetooth LE unit below the threshold", wireless, {}, false, "battery", NO, "19 %", Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the result left by the closing End() of the row before; otherwise the count of ended
    // checks below would start at one.
    ended.clear();
    // The second argument is the battery percentage. 19 is one below the wireless model's minimum
    // of 20; the other units get 80, and their model has no battery item.
    checklist.Begin(c.unit, c.unit.rdCode == u"W2x3" ? 19 : 80);
    for (const Step& step : c.steps) step(checklist);
    checklist.RefreshFigures();  // the once-a-second tick
    if (c.end) checklist.End();
    const CheckItem& item = Item(c.item);
    // Comparing the names rather than the enum values makes a failure print readable states, with
    // the item's figure beside them.
    EXPECT_EQ(ItemStateName(item.state), ItemStateName(c.state)) << item.figure;
    EXPECT_NE(item.figure.find(c.figure), std::string::npos) << item.figure;
    EXPECT_EQ(VerdictName(checklist.verdict()), VerdictName(c.verdict));
    // A fault found at once must report the end by itself, and End() after it must not report a
    // second time. A check still in progress has reported nothing.
    EXPECT_EQ(ended.size(), c.verdict == Verdict::InProgress ? 0u : 1u);
    checklist.End();  // the next case begins afresh
  }
}

// Compares the whole list, so an extra, missing or reordered item fails. The order counts
// elsewhere too: failed items are named in it, and one test reads the touch item by its position.
TEST_F(ChecklistTest, ItemsFollowTheModelsControls) {
  struct Case {
    const char* name;
    std::u16string rdCode;
    std::vector<std::string> items;
  };
  const Case cases[] = {
      {"pen, keys, dial, slider, touch",
       u"T1s2",
       {"identity", "pen nib", "pen lower button", "pen upper button", "pen pressure", "pen corners", "express key 1",
        "express key 2", "express key 3", "express key 4", "dial", "slider", "touch", "report rate", "report intervals",
        "report gaps"}},
      {"Bluetooth LE, no pen or keys", u"W2x3", {"identity", "battery"}},
      {"unknown model: identity only", u"Q0q0", {"identity"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceInfo unit = Unit();
    unit.rdCode = c.rdCode;
    checklist.Begin(unit, 80);
    std::vector<std::string> names;
    for (const CheckItem& item : checklist.items()) names.push_back(item.name);
    EXPECT_EQ(names, c.items);
    checklist.End();
  }
}

TEST_F(ChecklistTest, PassesAtTheMomentTheLastItemPassesAndStaysDecided) {
  checklist.Begin(Unit(), 80);
  const std::vector<Step> steps = GoodUnit();
  // Stops one short of the final step. The verdict is checked after each step, so a pass given too
  // early, or a good event taken for a fault, is reported with the step's number.
  for (std::size_t i = 0; i + 1 < steps.size(); ++i) {
    steps[i](checklist);
    ASSERT_EQ(checklist.verdict(), Verdict::InProgress) << "after step " << i;
  }
  // Moved after the check began and before the deciding step, so the duration in the result must
  // be exactly 4321 ms. It also shows that the end time is taken when the last item passes.
  now += 4321;
  steps.back()(checklist);
  ASSERT_EQ(checklist.verdict(), Verdict::Pass);
  ASSERT_EQ(ended.size(), 1u);
  const CheckResult& r = ended[0];
  EXPECT_EQ(r.verdict, Verdict::Pass);
  EXPECT_TRUE(r.FailedItems().empty());
  EXPECT_EQ(r.endUtcMs - r.startUtcMs, 4321);
  // The result carries the identity the check was begun with and the last timing figures it was
  // given, so it can be read without the checklist.
  EXPECT_EQ(r.identity, Unit());
  EXPECT_EQ(r.timing.intervals, 500u);
  EXPECT_EQ(r.resultId.size(), 36u);
  for (const CheckItem& item : r.items) EXPECT_EQ(item.state, ItemState::Pass) << item.name;

  // A decided check takes nothing more: no fault after PASS, no second end.
  const std::vector<CheckItem> before = checklist.items();
  // Either of these would fail an open check: X 20000 is beyond the range of 10000, and a gap of
  // 500 ms is over the limit of 50. The comparison of whole items below shows that not even a
  // figure changes.
  checklist.OnPenSample(Pen(20000, 1, 0));
  checklist.OnTiming(Timing(600, 4, 4, 500));
  checklist.End();
  EXPECT_EQ(checklist.items(), before);
  EXPECT_EQ(ended.size(), 1u);
}

TEST_F(ChecklistTest, EndingFailsThePendingItemsByNameOnce) {
  checklist.Begin(Unit(), 80);
  const std::vector<Step> steps = GoodUnit();
  for (const Step& step : steps) {
    // Steps are told apart by address, because std::function objects cannot be compared with each
    // other. This works only while the loop takes its elements by reference from the same vector.
    if (&step == &steps[13]) continue;  // key 4 is dead
    if (&step == &steps.back()) {
      // Only the rate is bad here. The p99 of 17 ms is under twice the median of 16, and the
      // longest gap of 20 ms is under 50, so the other two report items pass and stay out of the
      // failed list.
      checklist.OnTiming(Timing(1000, 16, 17, 20));  // 62.5 Hz
      continue;
    }
    step(checklist);
  }
  EXPECT_EQ(checklist.verdict(), Verdict::InProgress);
  checklist.End();
  // The second call must do nothing: the count below still expects a single result.
  checklist.End();
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].verdict, Verdict::Fail);
  EXPECT_EQ(ended[0].FailedItems(), (std::vector<std::string>{"express key 4", "report rate"}));
  // The trace sees each item's state change, the failures at the end included.
  EXPECT_EQ(changes.back(), "report rate=fail");
}

TEST_F(ChecklistTest, ANewConnectionEndsTheCheckUnderWayAndBeginsAFreshOne) {
  checklist.Begin(Unit(), 80);
  const std::string first = checklist.result().resultId;
  // Leaves the nib item half done. If that carried over into the next check, a single sample with
  // the nib up would pass it there, so the item must start again pending and with an empty figure.
  checklist.OnPenSample(Pen(1, 1, 500));
  // No End() comes first: Begin() itself closes the open check, which fails because items are
  // pending, and reports it under its old id before a new id is given.
  checklist.Begin(Unit(), 80);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].resultId, first);
  EXPECT_EQ(ended[0].verdict, Verdict::Fail);
  EXPECT_NE(checklist.result().resultId, first);
  EXPECT_EQ(Item("pen nib").state, ItemState::Pending);
  EXPECT_EQ(Item("pen nib").figure, "");
}

// A check with no models must not pass for lack of anything to compare. It holds one item, which
// fails inside Begin(), and the reason is added to its figure after a colon when there is one.
TEST_F(ChecklistTest, WithoutGoldenModelsEveryUnitFailsAndSaysWhy) {
  struct Case {
    const char* name;
    bool file;
    const char* problem;
    const char* figure;
  };
  const Case cases[] = {
      {"no file", false, "", "no golden model"},
      {"a refused file", false, "QcModels.json:3:9: models.T1s2: an object",
       "no golden model: QcModels.json:3:9: models.T1s2: an object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Checklist alone([] { return int64_t{0}; });
    alone.setModels(nullptr, c.problem);
    alone.Begin(Unit(), 80);
    ASSERT_EQ(alone.items().size(), 1u);
    EXPECT_EQ(alone.items()[0].figure, c.figure);
    EXPECT_EQ(alone.verdict(), Verdict::Fail);
  }
}

// The checklist hears what the QC screen decoded: the reports go through the
// screen's one decode path and nowhere else.
TEST(ChecklistOnScreen, FollowsTheReportsTheScreenDecodes) {
  RecordingScreen rs;
  rs.screen.OnCanvasResized(800, 600);
  auto models = std::make_shared<QcModels>();
  models->byRdCode.emplace("T1s2", Model());
  Checklist checklist([] { return int64_t{0}; });
  checklist.setModels(models);
  // From here on the screen passes what it decodes to the checklist. The test still calls Begin()
  // itself, after connecting the unit to the screen and before the first report.
  rs.screen.setEventSink(&checklist);
  rs.screen.ApplyConnected(Unit(), 80);
  checklist.Begin(Unit(), 80);

  // Takes ints so that the bytes can be written as plain literals; each is narrowed to one byte,
  // and the report's length follows from how many are given.
  const auto report = [](std::initializer_list<int> bytes) {
    std::vector<uint8_t> b;
    for (const int x : bytes) b.push_back(static_cast<uint8_t>(x));
    return TabletReport::FromBytes(b.data(), static_cast<int>(b.size()));
  };
  // Pen: nib down at full pressure at the top left, then up.
  rs.screen.DispatchTabletReport(report({8, 0x81, 10, 0, 10, 0, 0xE8, 0x03, 0, 0, 0, 0}));
  // A shorter pen report, with id 7 instead of 8, is decoded too. The report before it held the
  // pressure bytes E8 03, low byte first, which make 1000, the full range.
  rs.screen.DispatchTabletReport(report({7, 0x80, 10, 0, 10, 0, 0, 0}));
  // Buttons.
  rs.screen.DispatchTabletReport(report({8, 0x82, 10, 0, 10, 0, 0, 0, 0, 0, 0, 0}));
  // Changing from 0x82 to 0x84 releases the lower button and presses the upper in one report. The
  // 0x80 that follows releases the upper.
  rs.screen.DispatchTabletReport(report({8, 0x84, 10, 0, 10, 0, 0, 0, 0, 0, 0, 0}));
  rs.screen.DispatchTabletReport(report({8, 0x80, 10, 0, 10, 0, 0, 0, 0, 0, 0, 0}));
  // Keys 1 and 2 in express-key reports, 3 and 4 in key reports with id 0x80.
  rs.screen.DispatchTabletReport(report({8, 0xE0, 0, 0, 0x01, 0, 0, 0, 0, 0, 0, 0}));
  // In the key reports byte 4 is a mask, with key n at bit n - 1: 0x02 is key 2 here, and below
  // 0x04 is key 3 and 0x08 is key 4.
  rs.screen.DispatchTabletReport(report({8, 0xE2, 0, 0, 0x02, 0, 0, 0, 0, 0, 0, 0}));
  rs.screen.DispatchVendorKeyReport(report({0x80, 0, 0, 0, 0x04, 0, 0, 0, 0, 0, 0, 0}));
  rs.screen.DispatchVendorKeyReport(report({0x80, 0, 0, 0, 0x0C, 0, 0, 0, 0, 0, 0, 0}));  // two keys: not shown
  rs.screen.DispatchVendorKeyReport(report({0x80, 0, 0, 0, 0x08, 0, 0, 0, 0, 0, 0, 0}));
  // Dial both ways, the slider to both ends, a touch point.
  rs.screen.DispatchTabletReport(report({8, 0xF1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}));
  // Byte 5 gives the direction of the dial: 1 in the report before, 2 here for the other way. One
  // direction alone would leave the item pending.
  rs.screen.DispatchTabletReport(report({8, 0xF1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0}));
  rs.screen.DispatchTabletReport(report({8, 0xF0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  // With 0xF0 in byte 1, byte 5 is the slider's position, and both 0 and 255 have to be seen.
  rs.screen.DispatchTabletReport(report({8, 0xF0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 0}));
  rs.screen.setShowTouch(false);  // hidden on the screen, still a touch
  // The coordinates are sent low byte first: 58 02 is 0x0258 = 600 and 2C 01 is 0x012C = 300, the
  // point named in the figure below.
  rs.screen.DispatchTabletReport(report({8, 0x90, 0x58, 0x02, 0x2C, 0x01, 0, 0, 0, 0, 0, 0}));

  std::vector<std::string> passed;
  for (const CheckItem& item : checklist.items()) {
    if (item.state == ItemState::Pass) passed.push_back(item.name);
  }
  EXPECT_EQ(passed, (std::vector<std::string>{"identity", "pen nib", "pen lower button", "pen upper button",
                                              "pen pressure", "express key 1", "express key 2", "express key 3",
                                              "express key 4", "dial", "slider", "touch"}));
  EXPECT_EQ(checklist.items()[12].figure, "touched at (600, 300)");
  // The check stays open because the pen visited only the top left corner and no timing figures
  // were given, which leaves the corners and the three report items pending.
  EXPECT_EQ(Verdict::InProgress, checklist.verdict());
}

}  // namespace
