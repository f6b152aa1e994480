// The screen's two languages: in Chinese every bilingual label of the panel
// and the live lines shows its Chinese text; in either, every label fits
// before its live text.
#include <gtest/gtest.h>

#include <QFontMetrics>

#include "device/DeviceInfo.h"
#include "device/TabletReport.h"
#include "qc/CanvasFonts.h"
#include "qc/InfoPanel.h"
#include "qc/QcScreen.h"
#include "qc/TextItem.h"
#include "support/RecordingScreen.h"
#include "support/Reports.h"

namespace {

constexpr QRgb kRed = 0xFFFF0000;
constexpr QRgb kGrey = 0xFF7F7F7F;
constexpr QRgb kBlack = 0xFF000000;

// Sets the screen's language for one test and puts English back.
class ScopedScreenLanguage {
 public:
  explicit ScopedScreenLanguage(ScreenLanguage language) { SetScreenLanguage(language); }
  ~ScopedScreenLanguage() { SetScreenLanguage(ScreenLanguage::English); }
  ScopedScreenLanguage(const ScopedScreenLanguage&) = delete;
  ScopedScreenLanguage& operator=(const ScopedScreenLanguage&) = delete;
};

DeviceInfo Tablet() {
  DeviceInfo info;
  info.maxX = 50800;
  info.maxY = 31750;
  info.maxPressure = 8191;
  info.lpi = 5080;
  info.penButtonCount = 2;
  info.expressKeyCount = 8;
  info.rdCode = u"V1k2";
  info.firmwareDate = u"261201";
  info.vendorId = 0x256C;
  info.productId = 0x6D;
  return info;
}

TEST(ScreenLanguage, PicksThePairsText) {
  EXPECT_EQ(CurrentScreenLanguage(), ScreenLanguage::English);  // the default
  EXPECT_EQ(PickLanguageText("Slider:", "滑块:"), "Slider:");
  const ScopedScreenLanguage chinese(ScreenLanguage::Chinese);
  EXPECT_EQ(PickLanguageText("Slider:", "滑块:"), "滑块:");
}

TEST(ScreenLanguage, ChinesePanel) {
  const ScopedScreenLanguage chinese(ScreenLanguage::Chinese);
  RecordingCanvas canvas(1920, 1080);
  const DeviceInfo info = Tablet();
  DrawInfoPanel(canvas, InfoPanelState{info, DeviceInfo{}, true, 75, true, true, QStringLiteral("Acme QC")});
  const std::vector<TextItem> expected = {
      {"坐标范围:50800 * 31750", kRed, 50, 50},
      {"压力等级:8191", kRed, 50, 80},
      {"笔按键:2,快捷键:8,软快捷键:0", kRed, 50, 110},
      {"LPI:5080", kRed, 50, 140},
      {"固件生成日期:261201", kRed, 50, 170},
      {"研发代号:V1k2", kRed, 50, 200},
      {"笔按键:", kGrey, 50, 330},
      {"快捷键:", kGrey, 50, 370},
      {"滑块:", kGrey, 50, 600},
      {"手势:", kGrey, 50, 680},
      {"报点率:", kGrey, 50, 720},
      {"旋钮:", kGrey, 500, 50},
      {"电池电量(%):75% ", kGrey, 500, 90},
      {"生产厂商信息:Acme QC", kGrey, 50, 800},
      {"鼠标模式", kBlack, 50, 0},
      {"VID=256c   PID=006d", kBlack, 250, 0},
  };
  EXPECT_EQ(canvas.texts(), expected);
}

TEST(ScreenLanguage, ChineseLiveLines) {
  const ScopedScreenLanguage chinese(ScreenLanguage::Chinese);
  RecordingScreen recording;
  QcScreen& screen = recording.screen;
  screen.OnCanvasResized(1920, 1040);
  screen.ApplyConnected(Tablet(), 0);
  RecordingCanvas& canvas = *recording.canvas;
  const struct {
    TabletReport report;
    int x, y;
    const char* text;
  } cases[] = {
      {ReportWith(8, 0xF1, {{5, 1}}), 550, 50, "顺时针      0"},
      {ReportWith(8, 0xF1, {{5, 2}}), 550, 50, "逆时针      1"},
      {ReportWith(8, 0x90, {{2, 1}}), 50, 500, "触摸"},
      // Upper button down, then up with the nib down.
      {ReportWith(8, 0x84, {}), 160, 330, "笔上键按下"},
      {ReportWith(8, 0x81, {}), 160, 330, "笔上键放开 笔尖按下"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    canvas.clear();
    screen.DispatchTabletReport(c.report);
    const auto item = canvas.lastTextAt(c.x, c.y);
    ASSERT_TRUE(item);
    EXPECT_EQ(item->text, QString::fromUtf8(c.text));
  }
}

// With the panel's font, each label ends before the live text of its line
// begins, in the language given.
void ExpectLabelsFit(ScreenLanguage language) {
  const ScopedScreenLanguage scoped(language);
  ASSERT_FALSE(CanvasFonts::HeiFamily().isEmpty()) << "no Hei font installed (fonts-wqy-zenhei)";
  const QFontMetrics metrics(CanvasFonts::Create().panel);
  RecordingCanvas canvas(1920, 1080);
  DrawInfoPanel(canvas, InfoPanelState{Tablet(), Tablet(), false, 0, false, false, QString()});
  // Each label's place and where the live text of its line starts.
  const struct {
    int x, y, liveX;
  } lines[] = {
      {50, 330, 160},  // pen-button events
      {50, 370, 210},  // express keys
      {50, 600, 150},  // slider
      {50, 680, 100},  // gesture name
      {50, 720, 120},  // report count
      {500, 50, 550},  // rotary
  };
  for (const auto& line : lines) {
    const auto label = canvas.lastTextAt(line.x, line.y);
    ASSERT_TRUE(label) << line.x << ", " << line.y;
    EXPECT_LE(metrics.horizontalAdvance(label->text), line.liveX - line.x)
        << '"' << label->text.toStdString() << "\" at " << line.x << ", " << line.y << " runs into the live text at "
        << line.liveX;
  }
}

TEST(ScreenLanguage, LabelsFitBeforeTheirLiveTextInBothLanguages) {
  ExpectLabelsFit(ScreenLanguage::English);
  ExpectLabelsFit(ScreenLanguage::Chinese);
}

}  // namespace
