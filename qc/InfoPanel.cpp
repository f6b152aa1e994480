/*
 * Draws the fixed labels and the tablet's data on the canvas, and the report rate beside its
 * label. Both functions stop at an empty R&D code, so the rate never appears without the panel's
 * tablet data. They keep no state: colours and optional lines follow from the arguments alone, and
 * the live values next to the labels are drawn by the decoders at matching coordinates.
 */
#include "qc/InfoPanel.h"

#include "device/DeviceInfo.h"
#include "qc/ICanvas.h"
#include "qc/TextItem.h"

namespace {

QString Text(const std::u16string& s) {
  return QString::fromStdU16String(s);
}

}  // namespace

void DrawInfoPanel(ICanvas& canvas, const InfoPanelState& state) {
  const DeviceInfo& info = state.tabletInfo;
  if (info.rdCode.empty()) {
    return;
  }
  canvas.selectFont(ICanvas::Font::Panel);
  using namespace QcColors;
  const QRgb model = state.modelChanged ? kRed : kGrey;
  // A date that differs from that of the tablet disconnected last is red. An equal date falls back
  // to the model colour, so it is still red when the model changed.
  const QRgb firmware = info.firmwareDate != state.previousTabletInfo.firmwareDate ? kRed : model;
  const auto draw = [&canvas](QString text, QRgb color, int x, int y) {
    DrawTextItem(canvas, TextItem{std::move(text), color, x, y});
  };

  const int maxX = static_cast<int>(info.maxX);
  const int maxY = static_cast<int>(info.maxY);
  draw(PickLanguageText(FormatText("X-Y range:%d * %d", maxX, maxY), FormatText("坐标范围:%d * %d", maxX, maxY)), model,
       50, 50);
  draw(PickLanguageText(FormatText("Pressure level %d", info.maxPressure), FormatText("压力等级:%d", info.maxPressure)),
       model, 50, 80);
  draw(PickLanguageText(
           FormatText("Pen button:%d,Expresskey:%d,Softkey:%d", info.penButtonCount, info.expressKeyCount,
                      info.softKeyCount),
           FormatText("笔按键:%d,快捷键:%d,软快捷键:%d", info.penButtonCount, info.expressKeyCount, info.softKeyCount)),
       model, 50, 110);
  draw(FormatText("LPI:%d", info.lpi), model, 50, 140);
  draw(PickLanguageText("Firmware data:", "固件生成日期:") + Text(info.firmwareDate), firmware, 50, 170);
  // Drawn only for tablets that report a second date, on the same row as the main one and 200
  // pixels to its right.
  if (!info.secondaryFirmwareDate.empty()) {
    draw(QStringLiteral("从机固件生成日期:") + Text(info.secondaryFirmwareDate), kRed, 250, 170);
  }
  draw(PickLanguageText("R&D code:", "研发代号:") + Text(info.rdCode), model, 50, 200);
  draw(PickLanguageText("Pen button", "笔按键:"), kGrey, 50, 330);
  draw(PickLanguageText("Expresskey", "快捷键:"), kGrey, 50, 370);
  draw(PickLanguageText("Slider:", "滑块:"), kGrey, 50, 600);
  // The live text of the gesture and rotary lines starts 50 pixels (five
  // Latin characters) after their labels: "Gest:" and "Knob:" fit there, as
  // the Chinese labels do.
  draw(PickLanguageText("Gest:", "手势:"), kGrey, 50, 680);
  draw(PickLanguageText("Rate:", "报点率:"), kGrey, 50, 720);
  draw(PickLanguageText("Knob:", "旋钮:"), kGrey, 500, 50);
  // A battery value below 1 gives an empty text instead of 0%. The doubled signs print one each,
  // so 85 reads "Battery(%):85% ", and the closing blank covers the old percent sign when 100
  // drops to 99.
  draw(state.battery >= 1 ? PickLanguageText(FormatText("Battery(%%):%d%% ", state.battery),
                                             FormatText("电池电量(%%):%d%% ", state.battery))
                          : QString(),
       kGrey, 500, 90);
  if (state.showVendorInfo) {
    draw(PickLanguageText("Vendor Information:", "生产厂商信息:") + state.vendorText, kGrey, 50, 800);
  }
  draw(state.mouseMode ? PickLanguageText("Mouse mode", "鼠标模式") : PickLanguageText("Stylus mode", "画笔模式"),
       kBlack, 50, 0);
  // Both ids are padded to four lower-case hex digits, so 0x56A prints as 056a.
  draw(FormatText("VID=%04x   PID=%04x", info.vendorId, info.productId), kBlack, 250, 0);
}

void DrawReportRate(ICanvas& canvas, const DeviceInfo& tabletInfo, int reportCount) {
  if (tabletInfo.rdCode.empty()) {
    return;
  }
  canvas.selectFont(ICanvas::Font::Panel);
  // Padding to four places keeps the number right-aligned, so 95 drawn after 200 erases the
  // leading digit.
  DrawTextItem(canvas, TextItem{FormatText("%4d", reportCount), QcColors::kRed, 120, 720});
}
