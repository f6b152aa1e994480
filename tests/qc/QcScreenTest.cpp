/*
 * Sends made-up tablet reports to a QcScreen and checks what reaches the recording fakes: drawing
 * on the canvas, cursor places on the view, moves and clicks on the pointer. The fixture creates
 * the canvas, connects a tablet and then empties the canvas record, so a test sees what its own
 * reports caused. Time is a fake clock set by the tests, which decides whether two button presses
 * make a double press. The last test builds its own screen to cover the time before a canvas
 * exists.
 */
#include <gtest/gtest.h>

#include <random>

#include "device/TabletReport.h"
#include "qc/QcScreen.h"
#include "support/RecordingScreen.h"
#include "support/Reports.h"

namespace {

using Kind = RecordingCanvas::Op::Kind;

// Ten tablet units make a pixel on the fixture's 1000 by 500 canvas, so (5000, 2500) lands on
// (500, 250).
DeviceInfo Tablet() {
  DeviceInfo info;
  info.maxX = 10000;
  info.maxY = 5000;
  info.maxPressure = 8191;
  info.rdCode = u"V1k2";
  return info;
}

class QcScreenTest : public ::testing::Test, protected RecordingScreen {
 protected:
  QcScreenTest() {
    // The size comes first: the screen creates its canvas on the first resize with a real size,
    // and the clear below needs one.
    screen.OnCanvasResized(1000, 500);
    screen.ApplyConnected(Tablet(), 50);
    canvas->clear();
  }

  // A press of a barrel button at the given time: press report, release report.
  void Press(int buttonBit, uint64_t atMs) {
    clock.now = atMs;
    screen.DispatchTabletReport(PenReport(7, 0x80 | buttonBit, 100, 100, 0));
    // The release clears the button bit, so the next Press makes a new edge; without it a second
    // press would look like a held button.
    screen.DispatchTabletReport(PenReport(7, 0x80, 100, 100, 0));
  }
};

TEST_F(QcScreenTest, UpperButtonDoublePressTogglesMouseMode) {
  struct Case {
    const char* name;
    std::vector<uint64_t> pressTimes;
    bool mouseMode;
  };
  // The cases start 100 s apart, so the last press of one does not pair with the first of the
  // next. In the last case the press at 600200 pairs with 600000 and turns mouse mode on, then the
  // one at 600400 pairs with 600200 and turns it off again.
  const Case cases[] = {
      {"300 ms apart: switches once", {200000, 200300}, true},
      {"600 ms apart: no switch", {300000, 300600}, false},
      {"499 ms is a double press", {400000, 400499}, true},
      {"500 ms is not", {500000, 500500}, false},
      {"three quick presses switch twice", {600000, 600200, 600400}, false},
  };
  for (const Case& c : cases) {
    screen.setMouseMode(false);
    for (uint64_t t : c.pressTimes) Press(0x04, t);
    EXPECT_EQ(screen.mouseMode(), c.mouseMode) << c.name;
  }
}

TEST_F(QcScreenTest, HeldButtonMakesNoSecondEdge) {
  clock.now = 200000;
  screen.DispatchTabletReport(PenReport(7, 0x84, 100, 100, 0));
  clock.now = 200100;
  screen.DispatchTabletReport(PenReport(7, 0x85, 100, 100, 300));  // nib changes, button held
  screen.DispatchTabletReport(PenReport(7, 0x84, 100, 100, 0));
  EXPECT_FALSE(screen.mouseMode());
}

TEST_F(QcScreenTest, LowerButtonDoublePressClearsInk) {
  screen.DispatchTabletReport(PenReport(7, 0x81, 1000, 1000, 600));
  screen.DispatchTabletReport(PenReport(7, 0x81, 2000, 1000, 600));
  Press(0x02, 200000);
  // Emptied between the two presses, so the fill found below comes from the second press.
  canvas->clear();
  Press(0x02, 200250);
  // Cleared: white fill of the whole canvas, then the panel again.
  const auto fills = canvas->ops(Kind::Fill);
  ASSERT_FALSE(fills.empty());
  EXPECT_EQ(fills.front().rect, QRect(0, 0, 1000, 500));
  EXPECT_TRUE(canvas->lastTextAt(50, 50).has_value());
}

TEST_F(QcScreenTest, ButtonLineTextsFollowTheBits) {
  struct Case {
    int byte1;
    const char* text;
  };
  // The order matters, as a text tells what changed since the report before. 0x87 after 0x83 adds
  // bit 0x04, so it names the upper button though the lower one is still held; 0xC0 after 0x82
  // drops bit 0x02 and reads as a release.
  const Case cases[] = {
      {0x83, "Pen down button pressed Pen nib button pressed"},
      {0x87, "Pen up button pressed Pen nib button pressed"},
      {0x84, "Pen up button pressed"},  // lower released while upper stays down
      {0x80, "Pen up button released"},
      {0x82, "Pen down button pressed"},
      {0xC0, "Pen down button released"},
  };
  for (const Case& c : cases) {
    canvas->clear();
    // A second between reports keeps two presses from making a double press, which would clear the
    // ink or switch the mode.
    clock.now += 1000;
    screen.DispatchTabletReport(PenReport(7, c.byte1, 100, 100, 0));
    const auto texts = canvas->texts();
    ASSERT_GE(texts.size(), 2u) << c.text;
    EXPECT_EQ(texts[0].text, QString(47, ' '));
    EXPECT_EQ(texts[1], (TextItem{c.text, 0xFFFF0000, 160, 330}));
  }
}

TEST_F(QcScreenTest, StylusModeDrawsAndPlacesCursorOverTheStroke) {
  screen.DispatchTabletReport(PenReport(7, 0x81, 5000, 2500, 300));
  ASSERT_EQ(view.cursor.size(), 1u);
  EXPECT_EQ(view.cursor.back(), QPoint(500, 250));
  EXPECT_EQ(screen.cursorPos(), QPoint(500, 250));
  EXPECT_EQ(screen.lastPenPos(), QPoint(5000, 2500));
  EXPECT_TRUE(pointer.events.empty());
  EXPECT_EQ(canvas->blits(), 1);
}

TEST_F(QcScreenTest, MouseModeDrivesPointerWithNibEdges) {
  screen.setMouseMode(true);
  screen.DispatchTabletReport(PenReport(7, 0x80, 5000, 2500, 0));
  screen.DispatchTabletReport(PenReport(7, 0x81, 10000, 0, 300));
  screen.DispatchTabletReport(PenReport(7, 0x81, 10000, 0, 400));
  screen.DispatchTabletReport(PenReport(7, 0xC0, 0, 5000, 0));
  // Positions are scaled to 0 to 65536 over the tablet's range: 5000 * 65536 / 10000 = 32768. The
  // move precedes the button event, so a click lands at the new place, and the third report, with
  // the nib still down, gives a move without a second down.
  EXPECT_EQ(pointer.events, (std::vector<std::string>{"move 32768,32768", "move 65536,0", "down", "move 65536,0",
                                                      "move 0,65536", "up"}));
  EXPECT_TRUE(view.cursor.empty());
  EXPECT_TRUE(canvas->ops(Kind::Line).empty());
  EXPECT_EQ(screen.lastPenPos(), QPoint(0, 5000));

  // Without a tablet range nothing is synthesised.
  DeviceInfo noRange = Tablet();
  noRange.maxX = 0;
  screen.ApplyConnected(noRange, 0);
  pointer.events.clear();
  screen.DispatchTabletReport(PenReport(7, 0x81, 100, 100, 300));
  EXPECT_TRUE(pointer.events.empty());
}

TEST_F(QcScreenTest, DispatchRoutesByKindAndShowsRawBytes) {
  screen.DispatchTabletReport(PenReport(7, 0x91, 1, 1, 1));  // not a pen report
  screen.DispatchTabletReport(PenReport(7, 0xA0, 1, 1, 1));
  EXPECT_EQ(canvas->blits(), 0);
  EXPECT_TRUE(canvas->ops().empty());

  screen.setShowRawData(true);
  const uint8_t raw[] = {0x08, 0x81, 0x10, 0x27, 0x20, 0x4e, 0x00, 0x10, 0x00, 0x00, 0x00, 0x00};
  screen.DispatchTabletReport(TabletReport::FromBytes(raw, 12));
  const auto line = canvas->lastTextAt(100, 760);
  ASSERT_TRUE(line);
  EXPECT_EQ(line->text, "08 81 10 27 20 4e 00 10 00 00 00 00\r\n");
  EXPECT_EQ(line->color, 0xFF606060u);

  canvas->clear();
  screen.DispatchTabletReport(PenReport(7, 0x91, 1, 1, 1));
  EXPECT_TRUE(canvas->lastTextAt(100, 760));
  EXPECT_EQ(canvas->blits(), 1);
}

TEST_F(QcScreenTest, VendorKeyReports) {
  const auto key = [](int byteIndex, int bits) { return ReportWith(0x80, 0, {{byteIndex, bits}}); };
  screen.DispatchVendorKeyReport(key(4, 0x01));
  screen.DispatchVendorKeyReport(key(9, 0x80));
  // The lowest bit of byte 4 gives 48 and the highest bit of byte 9 gives 01. The second text
  // starts 60 pixels further right and repeats the first code, so codes gather across reports.
  EXPECT_EQ(canvas->lastTextAt(210, 370)->text, "48 ");
  EXPECT_EQ(canvas->lastTextAt(270, 370)->text, "48 01 ");
  EXPECT_EQ(canvas->texts().back().color, 0xFF909090u);

  canvas->clear();
  screen.DispatchVendorKeyReport(key(4, 0x03));  // two keys: dropped whole
  EXPECT_TRUE(canvas->ops().empty());
  EXPECT_EQ(canvas->blits(), 0);

  screen.DispatchVendorKeyReport(key(4, 0));
  EXPECT_EQ(canvas->texts(), (std::vector<TextItem>{{"00", 0xFFFF0000, 210, 370}}));
  EXPECT_EQ(canvas->ops().front().font, ICanvas::Font::Key);
}

TEST_F(QcScreenTest, ReportsOfAnyLengthAndContentAreSafe) {
  std::mt19937 random(7);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int length = 1; length <= 64; ++length) {
    for (int round = 0; round < 50; ++round) {
      std::vector<uint8_t> bytes(static_cast<std::size_t>(length));
      for (auto& b : bytes) b = static_cast<uint8_t>(byte(random));
      bytes[0] = (round % 2 == 0) ? 7 : 8;
      // The periods 2, 3 and 5 meet in all combinations within 30 rounds, so both report ids run
      // with raw data and mouse mode on and off at every length. The loop passes by getting
      // through; it compares nothing.
      screen.setShowRawData(round % 3 == 0);
      screen.setMouseMode(round % 5 == 0);
      screen.DispatchTabletReport(TabletReport::FromBytes(bytes.data(), length));
      screen.DispatchVendorKeyReport(TabletReport::FromBytes(bytes.data(), length));
    }
  }
  // With zero ranges nothing is mapped and nothing divides by zero.
  screen.ApplyConnected(DeviceInfo{}, 0);
  screen.setMouseMode(false);
  view.cursor.clear();
  screen.DispatchTabletReport(PenReport(8, 0x81, 65535, 65535, 65535));
  EXPECT_TRUE(view.cursor.empty());
}

TEST(QcScreenWithoutCanvas, IgnoresReportsAndTicks) {
  FakeView view;
  FakeClock clock;
  FakePointer pointer;
  int created = 0;
  // The fakes are declared before the screen and so are destroyed after it. The factory counts its
  // calls to show when a canvas is made.
  QcScreen screen(
      [&created](int w, int h) {
        ++created;
        return std::make_unique<RecordingCanvas>(w, h);
      },
      view, clock, pointer);
  screen.DispatchTabletReport(PenReport(7, 0x81, 1, 1, 1));
  screen.OnReportRateTick(5);
  screen.ClearInk();
  screen.OnCanvasResized(0, 300);
  EXPECT_EQ(created, 0);
  EXPECT_TRUE(view.shown.empty());

  screen.OnCanvasResized(300, 200);
  screen.OnCanvasResized(0, 0);      // minimised: canvas kept
  screen.OnCanvasResized(300, 200);  // same size: kept
  EXPECT_EQ(created, 1);
  screen.OnCanvasResized(301, 200);
  EXPECT_EQ(created, 2);
}

}  // namespace
