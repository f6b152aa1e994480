/*
 * Draws the tablet information panel on a recording canvas and compares the texts, colours and
 * places with literal values. The first three tests call the drawing functions directly with a
 * hand-built state, so the caller chooses the previous tablet. The last one goes through
 * QcScreen's connection events, where the screen itself remembers the tablet that the next one is
 * compared with. Tablet() supplies the device throughout, so a change to its defaults changes the
 * expected strings as well.
 */
#include <gtest/gtest.h>

#include "device/DeviceInfo.h"
#include "qc/InfoPanel.h"
#include "qc/QcScreen.h"
#include "support/RecordingScreen.h"

namespace {

constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGrey = 0xFF7F7F7F;
constexpr QRgb kBlack = 0xFF000000;

// Only the two values that decide the colours are parameters. The others turn up literally in the
// expected lines: product id 0x6D, for instance, must be printed padded to four digits as 006d.
DeviceInfo Tablet(const char16_t* rd = u"V1k2", const char16_t* firmware = u"261201") {
  DeviceInfo info;
  info.maxX = 50800;
  info.maxY = 31750;
  info.maxPressure = 8191;
  info.lpi = 5080;
  info.penButtonCount = 2;
  info.expressKeyCount = 8;
  info.softKeyCount = 0;
  info.rdCode = rd;
  info.firmwareDate = firmware;
  info.vendorId = 0x256C;
  info.productId = 0x6D;
  return info;
}

TEST(DrawInfoPanel, DrawsEveryLineWithItsTextPlaceAndColour) {
  RecordingCanvas canvas(1920, 1080);
  const DeviceInfo info = Tablet();
  // A default-constructed previous tablet differs from info in both R&D code and firmware date, so
  // all six device lines are expected in red.
  DeviceInfo previous;
  const QString vendor = QStringLiteral("Acme QC");
  DrawInfoPanel(canvas, InfoPanelState{info, previous, true, 75, false, true, vendor});

  // The vectors are compared element by element, so the drawing order is part of the expectation,
  // not only the set of lines.
  const std::vector<TextItem> expected = {
      {"X-Y range:50800 * 31750", kRed, 50, 50},
      {"Pressure level 8191", kRed, 50, 80},
      {"Pen button:2,Expresskey:8,Softkey:0", kRed, 50, 110},
      {"LPI:5080", kRed, 50, 140},
      {"Firmware data:261201", kRed, 50, 170},
      {"R&D code:V1k2", kRed, 50, 200},
      {"Pen button", kGrey, 50, 330},
      {"Expresskey", kGrey, 50, 370},
      {"Slider:", kGrey, 50, 600},
      {"Gest:", kGrey, 50, 680},
      {"Rate:", kGrey, 50, 720},
      {"Knob:", kGrey, 500, 50},
      {"Battery(%):75% ", kGrey, 500, 90},
      {"Vendor Information:Acme QC", kGrey, 50, 800},
      {"Stylus mode", kBlack, 50, 0},
      {"VID=256c   PID=006d", kBlack, 250, 0},
  };
  EXPECT_EQ(canvas.texts(), expected);
  // The font has to be chosen before the first text; otherwise the panel would be drawn in
  // whatever font was set last.
  EXPECT_EQ(canvas.ops().front().kind, RecordingCanvas::Op::Kind::Font);
  EXPECT_EQ(canvas.ops().front().font, ICanvas::Font::Panel);
}

TEST(DrawInfoPanel, OptionalLines) {
  // Each case looks at one place on the canvas. A text of nullopt means that nothing may be drawn
  // there, while an empty QString means that an item must be drawn with no characters in it.
  struct Case {
    const char* name;
    int battery;
    const char16_t* secondary;
    bool mouseMode;
    int x, y;
    std::optional<QString> text;
  };
  const Case cases[] = {
      {"battery 0 draws an empty item", 0, u"", false, 500, 90, QString()},
      {"battery 100", 100, u"", false, 500, 90, QStringLiteral("Battery(%):100% ")},
      {"no secondary firmware, no line", 50, u"", false, 250, 170, std::nullopt},
      {"secondary firmware in red", 50, u"260101", false, 250, 170, QStringLiteral("从机固件生成日期:260101")},
      {"mouse mode", 50, u"", true, 50, 0, QStringLiteral("Mouse mode")},
  };
  for (const Case& c : cases) {
    RecordingCanvas canvas(800, 600);
    DeviceInfo info = Tablet();
    info.secondaryFirmwareDate = c.secondary;
    const DeviceInfo previous = info;
    const QString vendor;
    DrawInfoPanel(canvas, InfoPanelState{info, previous, false, c.battery, c.mouseMode, false, vendor});
    const auto item = canvas.lastTextAt(c.x, c.y);
    // Presence is settled before the text is compared; a mismatch here ends the whole test, so
    // later cases do not run.
    ASSERT_EQ(item.has_value(), c.text.has_value()) << c.name;
    if (item) {
      EXPECT_EQ(item->text, *c.text) << c.name;
    }
    EXPECT_FALSE(canvas.lastTextAt(50, 800).has_value()) << c.name;  // vendor line hidden
  }
}

TEST(DrawInfoPanel, NothingWithoutRdCode) {
  RecordingCanvas canvas(800, 600);
  const DeviceInfo empty;
  const QString vendor;
  DrawInfoPanel(canvas, InfoPanelState{empty, empty, true, 50, false, true, vendor});
  DrawReportRate(canvas, empty, 250);
  // Checks ops() rather than texts(): without an R&D code not even a font change may reach the
  // canvas.
  EXPECT_TRUE(canvas.ops().empty());

  const DeviceInfo info = Tablet();
  DrawReportRate(canvas, info, 7);
  // The rate is padded on the left to four characters, and stands on the same height as the
  // "Rate:" label.
  EXPECT_EQ(canvas.texts(), (std::vector<TextItem>{{"   7", kRed, 120, 720}}));
}

// The panel's colours as tablets come and go, through the connection events.
TEST(InfoPanelColours, FollowModelAndFirmwareAcrossConnections) {
  RecordingScreen r;
  QcScreen& screen = r.screen;
  screen.OnCanvasResized(1920, 1080);
  // A reference to the pointer, not a copy, so that it still follows r.canvas if that pointer is
  // changed.
  RecordingCanvas* const& canvas = r.canvas;

  struct Step {
    const char* name;
    DeviceInfo tablet;
    QRgb model;
    QRgb firmware;
  };
  // The order matters, as each tablet is judged against the one before it. The third differs only
  // in firmware date, so only that line is red. The fourth has the same date as the third, yet its
  // firmware line is red too, because another model reddens everything.
  const Step steps[] = {
      {"first tablet: everything red", Tablet(), kRed, kRed},
      {"same tablet again: grey", Tablet(), kGrey, kGrey},
      {"same model, other firmware", Tablet(u"V1k2", u"261215"), kGrey, kRed},
      {"other model", Tablet(u"Q9zz", u"261215"), kRed, kRed},
  };
  for (const Step& step : steps) {
    canvas->clear();
    screen.ApplyConnected(step.tablet, 40);
    // 170 is left out because it is the firmware line, which has its own expected colour.
    for (int y : {50, 80, 110, 140, 200}) {
      ASSERT_TRUE(canvas->lastTextAt(50, y)) << step.name;
      EXPECT_EQ(canvas->lastTextAt(50, y)->color, step.model) << step.name << " y=" << y;
    }
    EXPECT_EQ(canvas->lastTextAt(50, 170)->color, step.firmware) << step.name;

    canvas->clear();
    screen.ApplyDisconnected();
    EXPECT_TRUE(canvas->texts().empty()) << step.name << ": no panel after disconnection";
    // The tablet just removed becomes the previous one, which the next step's colours depend on.
    EXPECT_EQ(screen.previousTabletInfo(), step.tablet);
  }
}

}  // namespace
