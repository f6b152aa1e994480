// The live lines of the tablet's controls: express keys, slider, rotary,
// touch and gestures, through the report dispatcher.
#include <gtest/gtest.h>

#include <QFontMetrics>
#include <algorithm>

#include "device/TabletReport.h"
#include "qc/CanvasFonts.h"
#include "qc/QcScreen.h"
#include "qc/TouchDecoder.h"
#include "support/RecordingScreen.h"
#include "support/Reports.h"

namespace {

constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kHistory = 0xFF909090;

// Spreads the mask over bytes 4 to 7, lowest byte first, so key n is bit n - 1. For 0x80000000
// only byte 7 is set, to 0x80, which is key 32.
TabletReport Keys(uint32_t mask) {
  return ReportWith(8, 0xE0, {{4, mask & 0xFF}, {5, (mask >> 8) & 0xFF}, {6, (mask >> 16) & 0xFF}, {7, mask >> 24}});
}

// Inherits from RecordingScreen so that the tests can use screen, canvas and view directly; the
// base is built before the constructor below uses them.
class LiveLines : public ::testing::Test, protected RecordingScreen {
 protected:
  // Connecting draws the information panel, so the canvas is cleared afterwards and the tests see
  // only what their own reports draw.
  LiveLines() {
    screen.OnCanvasResized(1920, 1040);
    DeviceInfo tablet;
    tablet.maxX = 50800;
    tablet.maxY = 31750;
    tablet.rdCode = u"V1k2";
    screen.ApplyConnected(tablet, 0);
    canvas->clear();
  }
  // Starts from the tablet now connected and changes only the two codes, so the coordinate ranges
  // stay valid.
  void Connect(const char16_t* rd, const char16_t* oem) {
    DeviceInfo tablet = screen.tabletInfo();
    tablet.rdCode = rd;
    tablet.oemCode = oem;
    screen.ApplyConnected(tablet, 0);
    canvas->clear();
  }
  // Takes the texts and clears the canvas, so each call returns what was drawn since the last one.
  // Anything else a test wants from the canvas must be read before this call.
  std::vector<TextItem> Texts() {
    auto t = canvas->texts();
    canvas->clear();
    return t;
  }
};

TEST_F(LiveLines, ExpressKeysShowTheLowestKeyAndAHistory) {
  screen.DispatchTabletReport(Keys(0x1));
  EXPECT_EQ(Texts(), (std::vector<TextItem>{{"01 ", kRed, 210, 370}, {"01 ", kHistory, 270, 370}}));
  // A release shows "00" without the trailing blank of a pressed key, and neither adds to the
  // history nor redraws it.
  screen.DispatchTabletReport(Keys(0x0));
  EXPECT_EQ(Texts(), (std::vector<TextItem>{{"00", kRed, 210, 370}}));
  screen.DispatchTabletReport(Keys(0x0));  // a release after a release draws nothing
  EXPECT_EQ(canvas->blits(), 1);           // but is handled, and shown
  EXPECT_TRUE(Texts().empty());
  screen.DispatchTabletReport(Keys(0x6));  // keys 2 and 3: only 2
  EXPECT_EQ(Texts(), (std::vector<TextItem>{{"02 ", kRed, 210, 370}, {"02 01 ", kHistory, 270, 370}}));
  // Follows the previous mask without a release in between; a changed mask is enough to show a new
  // key.
  screen.DispatchTabletReport(Keys(0x80000000));
  EXPECT_EQ(Texts().front().text, "32 ");
}

TEST_F(LiveLines, HistoryKeepsTheTenNewest) {
  // No releases are needed between the keys, since each mask differs from the one before.
  for (int key = 1; key <= 11; ++key) screen.DispatchTabletReport(Keys(1u << (key - 1)));
  EXPECT_EQ(canvas->lastTextAt(270, 370)->text, "11 10 09 08 07 06 05 04 03 02 ");
  // Ten entries of two digits and a blank make 30 characters; the eleventh key has pushed out "01
  // ", the oldest.
  EXPECT_EQ(screen.controls().keyHistory().size(), 30);
}

TEST_F(LiveLines, TouchStripModelCountsItsStripKeys) {
  Connect(u"K7ve", u"07OEM");
  std::vector<QString> counterA;
  // Key 5 counts A up and key 4 counts it down, giving 1, 2, 3, 2. The same key sent again without
  // a release counts again.
  for (const uint32_t key : {5u, 5u, 5u, 4u}) {
    screen.DispatchTabletReport(Keys(1u << (key - 1)));
    counterA.push_back(canvas->lastTextAt(150, 600)->text);
    EXPECT_FALSE(canvas->lastTextAt(210, 370).has_value()) << "strip keys are not keys";
    EXPECT_EQ(canvas->lastTextAt(270, 370)->text, "") << "and leave the history alone";
    // Without this, the check that no key is shown could find a text from an earlier report.
    canvas->clear();
  }
  EXPECT_EQ(counterA, (std::vector<QString>{"01 ", "02 ", "03 ", "02 "}));
  screen.DispatchTabletReport(Keys(1u << 6));  // key 7: counter B down
  EXPECT_EQ(canvas->lastTextAt(210, 600)->text, "-1 ");
  canvas->clear();
  screen.DispatchTabletReport(Keys(1u << 7));  // key 8: an ordinary key
  EXPECT_EQ(canvas->lastTextAt(210, 370)->text, "08 ");

  Connect(u"K7ve", u"OTHER");  // same R&D code, other OEM code: keys are keys
  screen.DispatchTabletReport(Keys(1u << 4));
  EXPECT_EQ(canvas->lastTextAt(210, 370)->text, "05 ");
}

TEST_F(LiveLines, SliderAndRotary) {
  // The slider's value comes from byte 5 and is padded on the left to three characters.
  screen.DispatchTabletReport(ReportWith(8, 0xF0, {{5, 7}}));
  EXPECT_EQ(Texts(), (std::vector<TextItem>{{"  7", kRed, 150, 600}}));

  // Blanks as long as the longest text the line can show.
  const QString blanks(QString("Counterclockwise  -2147483648").size(), ' ');
  screen.DispatchTabletReport(ReportWith(8, 0xF1, {{5, 1}}));
  // The line shows the count as it was before the step: the first clockwise step displays 0 and
  // leaves the counter at 1.
  EXPECT_EQ(Texts(), (std::vector<TextItem>{{blanks, kRed, 550, 50}, {"Clockwise       0", kRed, 550, 50}}));
  screen.DispatchTabletReport(ReportWith(8, 0xF1, {{5, 1}}));
  EXPECT_EQ(Texts().back().text, "Clockwise       1");
  // 3 is neither direction, so nothing is drawn and the count stays at 2.
  screen.DispatchTabletReport(ReportWith(8, 0xF1, {{5, 3}}));
  EXPECT_TRUE(Texts().empty());
  EXPECT_EQ(screen.controls().rotaryCount(), 2);
  // Counterclockwise also shows the old count, 2, and then lowers it to 1.
  screen.DispatchTabletReport(ReportWith(8, 0xF1, {{5, 2}}));
  EXPECT_EQ(Texts().back().text, "Counterclockwise       2");
  EXPECT_EQ(screen.controls().rotaryCount(), 1);
}

TEST_F(LiveLines, GesturesByCode) {
  const QString blanks(24, ' ');  // as wide as the longest name: 12 wide characters
  screen.DispatchTabletReport(ReportWith(8, 0xE1, {{4, 0x16}}));
  EXPECT_EQ(Texts(), (std::vector<TextItem>{{blanks, kRed, 100, 680}, {"放大", kRed, 100, 680}}));
  // Byte 5 is the high half of the code. If it were ignored, this report would pass for 0x16 and
  // draw that name again.
  screen.DispatchTabletReport(ReportWith(8, 0xE1, {{4, 0x16}, {5, 0x01}}));  // 0x0116: unknown
  EXPECT_TRUE(Texts().empty());
  screen.DispatchTabletReport(ReportWith(8, 0xE1, {{4, 0x26}}));
  EXPECT_EQ(Texts().back().text, "三指向左滑动后不离触摸板");
  int known = 0;
  // The counter is an int because a uint16_t would wrap at 0xFFFF and the loop would not end.
  for (int code = 0; code <= 0xFFFF; ++code) known += GestureName(static_cast<uint16_t>(code)).isEmpty() ? 0 : 1;
  EXPECT_EQ(known, 20);
}

// A shorter name after a longer one leaves nothing of the longer: the
// blanks drawn first are, in the panel's font, at least as wide as every name.
TEST_F(LiveLines, GestureBlanksCoverEveryName) {
  // Widths are measured in the panel's own font, because a blank is narrower than a wide character
  // and counting characters would prove nothing.
  const QFontMetrics metrics(CanvasFonts::Create().panel);
  int longest = 0;
  int names = 0;
  for (int code = 0; code <= 0xFF; ++code) {
    const QString name = GestureName(static_cast<uint16_t>(code));
    if (name.isEmpty()) continue;
    ++names;
    screen.DispatchTabletReport(ReportWith(8, 0xE1, {{4, code}}));
    const auto texts = Texts();
    // Must hold before texts[0] is read: the blanks first, then the name.
    ASSERT_EQ(texts.size(), 2u) << code;
    EXPECT_EQ(texts[0].text.trimmed(), "") << code;
    EXPECT_GE(metrics.horizontalAdvance(texts[0].text), metrics.horizontalAdvance(name)) << name.toStdString();
    longest = std::max(longest, metrics.horizontalAdvance(name));
  }
  // The full 16-bit range in the test above also gives 20, so no name lies beyond 0xFF.
  EXPECT_EQ(names, 20);
  // With 24 blanks, each must be at least 10 pixels wide to cover this.
  EXPECT_EQ(longest, 240);  // 12 wide characters of 20 pixels
}

// 25400 and 15875 are half of the tablet's ranges, sent low byte first, and scale to (960, 520).
TEST_F(LiveLines, TouchDotAndCursorAtTheFingersPlace) {
  // The tablet's centre on a 1920 x 1040 canvas.
  screen.DispatchTabletReport(
      ReportWith(8, 0x90, {{2, 25400 & 0xFF}, {3, 25400 >> 8}, {4, 15875 & 0xFF}, {5, 15875 >> 8}}));
  EXPECT_EQ(canvas->lastTextAt(50, 500)->text, "Touch");
  const auto fills = canvas->ops(RecordingCanvas::Op::Kind::Fill);
  ASSERT_EQ(fills.size(), 1u);
  // The dot is 2 x 2 pixels and starts one pixel up and left of the finger's place, so it
  // surrounds (960, 520).
  EXPECT_EQ(fills[0].rect, QRect(959, 519, 2, 2));
  EXPECT_EQ(fills[0].color, screen.style().penColor);
  ASSERT_EQ(view.cursor.size(), 1u);
  EXPECT_EQ(view.cursor[0], QPoint(960, 520));

  canvas->clear();
  screen.setShowTouch(false);
  screen.DispatchTabletReport(ReportWith(8, 0x90, {{2, 1}}));
  EXPECT_TRUE(canvas->ops().empty());
  // The cursor list is not cleared with the canvas; a size still at 1 shows that the second touch
  // did not move the cursor.
  EXPECT_EQ(view.cursor.size(), 1u);
}

}  // namespace
