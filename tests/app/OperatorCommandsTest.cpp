// The operator's commands on the running window: hotkeys through real key
// events, the hidden key sequence, the menu and toolbar commands, screen
// calibration against a virtual tablet, and the engineering dialog.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolBar>
#include <fstream>
#include <memory>
#include <optional>
#include <set>

#include "app/CZemtaQCDlg.h"
#include "app/CanvasWidget.h"
#include "app/CommandIds.h"
#include "app/IRecordingSwitch.h"
#include "app/KeySequenceBuffer.h"
#include "app/ScreenCalibration.h"
#include "app/Trace.h"
#include "app/WindowCommands.h"
#include "device/DeviceManager.h"
#include "device/TabletReport.h"
#include "platform/virtual/VirtualBus.h"
#include "support/EventLoop.h"
#include "support/FakeProcessTable.h"
#include "support/Fakes.h"
#include "support/RecordingMessageBox.h"
#include "support/Reports.h"
#include "tools/CDlgUserCmd.h"
#include "tools/CommandList.h"

namespace {

void Press(QWidget* target, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, bool autoRepeat = false) {
  QKeyEvent press(QEvent::KeyPress, key, modifiers, QString(), autoRepeat);
  QApplication::sendEvent(target, &press);
  QKeyEvent release(QEvent::KeyRelease, key, modifiers, QString(), autoRepeat);
  QApplication::sendEvent(target, &release);
}

// A window with a virtual pen tablet (maxX 50800, maxY 31750) plugged in and
// connected, and QC.cfg's offsets 3 and -2.
class OperatorCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto model = VirtualModel::BuiltIn("hid-pen");
    ASSERT_TRUE(model);
    device = bus.Add(*model);
    device->Plug();
    window = std::make_unique<CZemtaQCDlg>(
        CZemtaQCDlg::Services{&processes, &messages, &pointer, &clock, nullptr, true}, &manager);
    window->setCalibrationOffsets(3, -2);
    window->OnInitDialog();
    ASSERT_TRUE(PumpUntil([&] { return window->screen().tabletInfo().maxX == 50800; }));
    device->ClearRequests();
  }
  void TearDown() override { window.reset(); }

  std::vector<std::vector<uint8_t>> Features() {
    std::vector<std::vector<uint8_t>> features;
    for (const auto& r : device->requests()) {
      if (r.kind == VirtualRequest::Kind::Feature) features.push_back(r.bytes);
    }
    return features;
  }

  VirtualBus bus;
  std::shared_ptr<VirtualDevice> device;
  DeviceManager manager{bus.hidBackend(), bus.usbBackend()};
  FakeProcessTable processes;
  RecordingMessageBox messages;
  FakePointer pointer;
  SteadyClock clock;
  std::unique_ptr<CZemtaQCDlg> window;
};

TEST_F(OperatorCommands, LetterHotkeysWithAltAndAutoRepeat) {
  QcScreen& screen = window->screen();
  Press(window.get(), Qt::Key_C);
  EXPECT_EQ(screen.style().penColor, 0xFF00FF00u);
  Press(window.get(), Qt::Key_C, Qt::AltModifier);
  EXPECT_EQ(screen.style().penColor, 0xFF0000FFu);
  Press(window.get(), Qt::Key_B);                        // 1 -> 2
  Press(window.get(), Qt::Key_B, Qt::NoModifier, true);  // auto-repeat: 2 -> 0
  EXPECT_EQ(screen.style().brushType, BrushType::FixedLine);

  // A key pressed while a toolbar button or the canvas has the focus still acts.
  Press(window->canvasWidget(), Qt::Key_B);
  EXPECT_EQ(screen.style().brushType, BrushType::PressureLine);

  Press(window.get(), Qt::Key_F);
  EXPECT_TRUE(window->fullScreen());
  EXPECT_FALSE(window->menuBar()->isVisible());
  EXPECT_FALSE(window->toolBar()->isVisible());
  Press(window.get(), Qt::Key_F, Qt::AltModifier);
  EXPECT_FALSE(window->fullScreen());
  EXPECT_TRUE(window->menuBar()->isVisible());
  EXPECT_TRUE(window->toolBar()->isVisible());
  EXPECT_FALSE(window->windowState() & Qt::WindowFullScreen);
  EXPECT_FALSE(window->windowFlags() & Qt::WindowStaysOnTopHint);
}

TEST_F(OperatorCommands, EClearsTheInk) {
  QcScreen& screen = window->screen();
  screen.DispatchTabletReport(PenReport(8, 0x81, 0x1000, 0x1000, 0x1FFF));
  screen.DispatchTabletReport(PenReport(8, 0x81, 0x4000, 0x1000, 0x1FFF));
  const QImage* image = screen.canvas()->image();
  const int w = image->width();
  const int y = static_cast<int>(int64_t{image->height()} * 0x1000 / 31750);
  const int x = static_cast<int>(int64_t{w} * 0x2800 / 50800);
  ASSERT_EQ(image->pixel(x, y) & 0xFFFFFF, 0xFF0000u);
  Press(window.get(), Qt::Key_E);
  EXPECT_NE(screen.canvas()->image()->pixel(x, y) & 0xFFFFFF, 0xFF0000u);
}

TEST_F(OperatorCommands, HiddenSequenceRevealsTheVendorLine) {
  QcScreen& screen = window->screen();
  // Mistyped: Ctrl V A Z X L O. The buffer fills up and stops.
  for (int key : {Qt::Key_Control, Qt::Key_V, Qt::Key_A, Qt::Key_Z, Qt::Key_X, Qt::Key_L, Qt::Key_O}) {
    Press(window.get(), key);
  }
  EXPECT_FALSE(screen.showVendorInfo());
  EXPECT_EQ(window->keyBuffer(), "CONTROLVAZXL");
  // Ctrl restarts it.
  for (int key : {Qt::Key_Control, Qt::Key_V, Qt::Key_A, Qt::Key_X, Qt::Key_L, Qt::Key_O}) {
    Press(window.get(), key);
  }
  EXPECT_TRUE(screen.showVendorInfo());
  EXPECT_EQ(window->keyBuffer(), "CONTROLVAXLO");
}

// Under a layout without Latin letters, a key acts by its place on the
// keyboard (its X keycode); a Latin layout keeps its own letters.
TEST_F(OperatorCommands, HotkeysByKeyPositionUnderOtherLayouts) {
  const auto pressNative = [this](int key, quint32 keycode) {
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, keycode, 0, 0);
    QApplication::sendEvent(window.get(), &press);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, keycode, 0, 0);
    QApplication::sendEvent(window.get(), &release);
  };
  QcScreen& screen = window->screen();
  const struct {
    const char* layout;
    int key;          // what Qt reports
    quint32 keycode;  // where the key is
  } keys[] = {
      {"Russian С at C", 0x0421, 54},
      {"Greek Ψ at C", 0x03A8, 54},
      {"Russian И at B", 0x0418, 56},
  };
  int color = 0;
  for (const auto& k : keys) {
    SCOPED_TRACE(k.layout);
    const unsigned before = screen.style().penColor;
    const BrushType brush = screen.style().brushType;
    pressNative(k.key, k.keycode);
    EXPECT_TRUE(screen.style().penColor != before || screen.style().brushType != brush);
    color += screen.style().penColor != before ? 1 : 0;
  }
  EXPECT_EQ(color, 2);
  // F under a Russian layout is А.
  pressNative(0x0410, 41);
  EXPECT_TRUE(window->fullScreen());
  pressNative(0x0410, 41);
  EXPECT_FALSE(window->fullScreen());
  // The hidden sequence: Ctrl, then М Ф Ч Д Щ at V A X L O.
  pressNative(Qt::Key_Control, 37);
  for (const auto& [key, keycode] :
       {std::pair{0x041C, 55u}, {0x0424, 38u}, {0x0427, 53u}, {0x0414, 46u}, {0x0429, 32u}}) {
    pressNative(key, keycode);
  }
  EXPECT_EQ(window->keyBuffer(), "CONTROLVAXLO");
  EXPECT_TRUE(screen.showVendorInfo());
  // AZERTY: A sits where Q is on a US keyboard, and is A (not Q, which would
  // clear the calibration).
  pressNative(Qt::Key_A, 24);
  EXPECT_TRUE(messages.texts.empty());
}

TEST(VirtualKeyOfPress, LatinLettersAsTheyAreOthersByPosition) {
  const struct {
    int key;
    quint32 keycode;
    bool xKeycodes;
    int expected;
  } cases[] = {
      {Qt::Key_F, 41, true, 'F'},       {Qt::Key_A, 24, true, 'A'},   {0x0410, 41, true, 'F'},
      {0x0410, 41, false, 0xFF},        {0x0410, 0, true, 0xFF},      {0x0419, 24, true, 'Q'},
      {0x0419, 33, true, 'P'},          {0x0444, 38, true, 'A'},      {0x0444, 46, true, 'L'},
      {0x044F, 52, true, 'Z'},          {0x044F, 58, true, 'M'},      {0x00E9, 11, true, '2'},
      {0x00E0, 19, true, '0'},          {0x0436, 47, true, 0xFF},     {Qt::Key_Control, 37, true, 0x11},
      {Qt::Key_Return, 36, true, 0x0D}, {Qt::Key_F1, 67, true, 0x70}, {0x0436, 9, true, 0xFF},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VirtualKeyOfPress(c.key, c.keycode, c.xKeycodes), c.expected) << c.key << " at " << c.keycode;
  }
}

TEST_F(OperatorCommands, CalibrationReachesTheTabletByteExact) {
  window->screen().DispatchTabletReport(PenReport(8, 0x80, 25000, 16000, 0));
  Press(window.get(), Qt::Key_W);
  // The tablet is asked off the GUI thread; the answer comes as a message.
  ASSERT_TRUE(PumpUntil([&] { return !window->commandRunning(); }));
  ASSERT_EQ(messages.texts, (std::vector<QString>{"SUCCESS"}));
  // X: 25400 - 25000 + 3 = 403; Y: 15875 - 16000 - 2 = -127.
  EXPECT_EQ(Features(), (std::vector<std::vector<uint8_t>>{{0x16, 0x01, 0x01, 0x00, 0x93, 0x01, 0x00, 0x00},
                                                           {0x16, 0x02, 0x01, 0x00, 0x81, 0xFF, 0xFF, 0xFF}}));
  device->ClearRequests();
  Press(window.get(), Qt::Key_Q);
  ASSERT_TRUE(PumpUntil([&] { return !window->commandRunning(); }));
  EXPECT_EQ(messages.texts.back(), "清理完毕");
  EXPECT_EQ(Features().size(), 2u);

  // The tablet refuses: X fails, Y is not written.
  device->ClearRequests();
  device->FailFeatures(32);
  Press(window.get(), Qt::Key_W);
  ASSERT_TRUE(PumpUntil([&] { return !window->commandRunning(); }));
  EXPECT_EQ(messages.texts.back(), "HidD_SetFeature fail: Err=32");
  EXPECT_EQ(Features().size(), 1u);

  // No tablet: the channel has no handle.
  device->Unplug();
  ASSERT_TRUE(PumpUntil([&] { return window->screen().tabletInfo().rdCode.empty(); }));
  Press(window.get(), Qt::Key_Q);
  ASSERT_TRUE(PumpUntil([&] { return !window->commandRunning(); }));
  EXPECT_EQ(messages.texts.back(), "INVALID_HANDLE_VALUE");
}

TEST_F(OperatorCommands, MenuAndToolbarCommands) {
  QcScreen& screen = window->screen();
  const struct {
    int id;
    std::optional<BrushType> brush;
    QRgb color;
  } style[] = {
      {CommandId::kBrushDots, BrushType::PressureDots, 0},     {CommandId::kBrushFixed, BrushType::FixedLine, 0},
      {CommandId::kBrushPressure, BrushType::PressureLine, 0}, {CommandId::kColorBlue, std::nullopt, 0xFF0000FF},
      {CommandId::kColorGreen, std::nullopt, 0xFF00FF00},      {CommandId::kColorRed, std::nullopt, 0xFFFF0000}};
  for (const auto& c : style) {
    window->OnCommand(c.id);
    if (c.brush) {
      EXPECT_EQ(screen.style().brushType, *c.brush) << c.id;
    }
    if (c.color != 0) {
      EXPECT_EQ(screen.style().penColor, c.color) << c.id;
    }
  }
  window->OnCommand(CommandId::kToggleTouch);
  EXPECT_FALSE(screen.showTouch());
  window->OnCommand(CommandId::kRawData);
  EXPECT_TRUE(screen.showRawData());
  window->OnCommand(CommandId::kHotKeyTouch);  // no effect
  EXPECT_TRUE(screen.showRawData());

  // The raw-data item names what choosing it does.
  QMenu* function = window->menuBar()->actions()[1]->menu();
  ASSERT_TRUE(function);
  EXPECT_EQ(window->menuBar()->actions()[1]->text(), "Function عملکرد ");
  emit function->aboutToShow();
  EXPECT_EQ(window->rawDataAction()->text(), "不显示原始数据");
  window->OnCommand(CommandId::kRawData);
  emit function->aboutToShow();
  EXPECT_EQ(window->rawDataAction()->text(), "显示原始数据");

  window->OnCommand(CommandId::kConfigHelp);
  ASSERT_FALSE(messages.texts.empty());
  EXPECT_TRUE(messages.texts.back().startsWith("执行目录下增加JSON格式配置文件:QC.cfg\n\r"));

  // The toolbar: nine buttons in order, with separators, each with a tooltip.
  std::vector<int> ids;
  for (QAction* a : window->toolBar()->actions()) {
    ids.push_back(a->isSeparator() ? 0 : a->data().toInt());
    if (!a->isSeparator()) {
      EXPECT_FALSE(a->toolTip().isEmpty());
    }
  }
  EXPECT_EQ(ids, (std::vector<int>{32773, 0, 32779, 32780, 32782, 0, 32783, 32784, 32785, 0, 32786, 0, 32787}));

  window->OnCommand(CommandId::kFullScreenButton);
  EXPECT_TRUE(window->fullScreen());
  window->OnCommand(CommandId::kFullScreen);  // always enters
  EXPECT_TRUE(window->fullScreen());
}

// The command table is the window: every row has its handler, sits in its
// menu under its caption and on its toolbar with its tip, one key runs one
// command, and the keys' help lists every key and menu item.
TEST_F(OperatorCommands, EveryRowOfTheCommandTableIsInItsPlaceAndHandled) {
  std::set<int> ids;
  std::set<char> keys;
  for (const WindowCommand& row : WindowCommands()) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(ids.insert(row.id).second);
    EXPECT_TRUE(window->HandlesCommand(row.id));
    QAction* action = window->commandAction(row.id);
    if (row.menu != CommandMenu::None) {
      ASSERT_NE(action, nullptr);
      EXPECT_EQ(action->text(), QString::fromUtf8(row.caption));
      bool inItsMenu = false;
      for (QAction* title : window->menuBar()->actions()) {
        if (title->text() == QString::fromUtf8(CommandMenuTitle(row.menu))) {
          inItsMenu = title->menu()->actions().contains(action);
        }
      }
      EXPECT_TRUE(inItsMenu);
    }
    if (row.bar != CommandBar::None) {
      ASSERT_NE(action, nullptr);
      QToolBar* bar = row.bar == CommandBar::Tools ? window->toolBar() : window->checkToolBar();
      EXPECT_TRUE(bar->actions().contains(action));
      EXPECT_EQ(action->toolTip(), QString::fromUtf8(row.tip));
    }
    if (row.menu == CommandMenu::None && row.bar == CommandBar::None) {
      EXPECT_EQ(action, nullptr);
      EXPECT_NE(row.key, 0) << "a command with no menu item and no button needs a key";
    }
    if (row.key != 0) {
      EXPECT_TRUE(keys.insert(row.key).second);
      EXPECT_EQ(FindHotkeyCommand(row.key), &row);
    }
  }
  EXPECT_FALSE(window->HandlesCommand(1));

  window->OnCommand(CommandId::kKeysHelp);
  ASSERT_FALSE(messages.texts.empty());
  const QString help = messages.texts.back();
  for (const WindowCommand& row : WindowCommands()) {
    if (row.key != 0) {
      EXPECT_TRUE(help.contains(QStringLiteral("  %1  ").arg(QChar(row.key)))) << row.key;
    }
    if (row.menu != CommandMenu::None) {
      EXPECT_TRUE(help.contains(QString::fromUtf8(row.caption))) << row.caption;
    }
  }
}

// Check > Test report of the last check...: nothing before a check ends;
// then the PDF of the check the panel shows, written off the GUI thread,
// told in a message box; a target that is a link is refused by name.
TEST_F(OperatorCommands, TestReportOfTheLastCheck) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString path = dir.filePath(QStringLiteral("unit.pdf"));
  const auto checkMenuOf = [](const CZemtaQCDlg& w) {
    const auto objects = w.commandAction(CommandId::kTestReport)->associatedObjects();
    return objects.isEmpty() ? nullptr : qobject_cast<QMenu*>(objects[0]);
  };
  {
    // A window with no tablet: no check has ended.
    CZemtaQCDlg empty(CZemtaQCDlg::Services{&processes, &messages, &pointer, &clock, nullptr, true}, nullptr);
    QMenu* checkMenu = checkMenuOf(empty);
    ASSERT_NE(checkMenu, nullptr);
    emit checkMenu->aboutToShow();
    EXPECT_FALSE(empty.commandAction(CommandId::kTestReport)->isEnabled());
    empty.WriteTestReportTo(path);
    ASSERT_FALSE(messages.texts.empty());
    EXPECT_EQ(messages.texts.back(), "No check has ended yet: there is nothing to report.");
    EXPECT_FALSE(QFile::exists(path));
  }

  // The tablet's check (with no golden model it ends at once, ERROR).
  window->OnCommand(CommandId::kEndCheck);
  ASSERT_TRUE(PumpUntil([&] { return window->check().lastEnded().has_value(); }));
  const QString id = QString::fromStdString(window->check().lastEnded()->resultId);
  emit checkMenuOf(*window)->aboutToShow();
  EXPECT_TRUE(window->commandAction(CommandId::kTestReport)->isEnabled());

  window->WriteTestReportTo(path);
  ASSERT_TRUE(PumpUntil([&] { return !window->reportRunning(); }));
  ASSERT_TRUE(PumpUntil([&] { return messages.texts.back().startsWith("Test report"); }));
  EXPECT_EQ(messages.texts.back(), QStringLiteral("Test report of %1 written to %2").arg(id, path));
  QFile pdf(path);
  ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
  EXPECT_TRUE(pdf.read(5) == "%PDF-");

  const QString link = dir.filePath(QStringLiteral("link.pdf"));
  ASSERT_TRUE(QFile::link(path, link));
  window->WriteTestReportTo(link);
  ASSERT_TRUE(PumpUntil([&] { return messages.texts.back().startsWith("Test report not written"); }));
  EXPECT_TRUE(messages.texts.back().contains("symbolic link")) << messages.texts.back().toStdString();
  EXPECT_TRUE(QFileInfo(link).isSymLink());
}

TEST_F(OperatorCommands, EnterEndsTheProgram) {
  window->show();
  Press(window.get(), Qt::Key_Return);
  EXPECT_FALSE(window->isVisible());
}

TEST_F(OperatorCommands, CustomCommandDialogAgainstTheTablet) {
  CDlgUserCmd dialog(*window, "");
  EXPECT_EQ(dialog.windowTitle(), "Dialog");
  dialog.index()->setText("201");
  dialog.getStringButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !dialog.waiting(); }));
  EXPECT_TRUE(dialog.getStringButton()->isEnabled());
  const QString dump = dialog.result()->toPlainText();
  EXPECT_TRUE(dump.startsWith("HID:\n0x4f    0x00    0x58    ")) << dump.toStdString();
  EXPECT_EQ(dump.count('\n'), 13);  // heading + 13 lines of 10 bytes, the last with 8
  dialog.command()->setText("515");
  dialog.value()->setText("258");
  dialog.setFeatureButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !dialog.waiting(); }));
  EXPECT_EQ(dialog.result()->toPlainText(), "SUCCESS");
  EXPECT_EQ(Features().back(), (std::vector<uint8_t>{0x16, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00, 0x00}));
  // Empty boxes send command 0 with value 0; 70000 keeps its low 16 bits.
  dialog.command()->clear();
  dialog.value()->clear();
  dialog.setFeatureButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !dialog.waiting(); }));
  dialog.command()->setText("70000");
  dialog.setFeatureButton()->click();
  ASSERT_TRUE(PumpUntil([&] { return !dialog.waiting(); }));
  const auto features = Features();
  EXPECT_EQ(features[features.size() - 2], (std::vector<uint8_t>{0x16, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(features.back(), (std::vector<uint8_t>{0x16, 0x70, 0x11, 0, 0, 0, 0, 0}));
  // The boxes take digits only.
  dialog.command()->setText("");
  QKeyEvent minus(QEvent::KeyPress, Qt::Key_Minus, Qt::NoModifier, "-");
  QApplication::sendEvent(dialog.command(), &minus);
  EXPECT_EQ(dialog.command()->text(), "");
}

// A tablet slow to answer (300 ms a string) never holds the window: the
// dialog's click returns at once with its buttons waiting, a second command
// meanwhile is refused, and the answer shows when the tablet gives it.
TEST(CustomCommandDialog, WaitsForASlowTabletWithoutHoldingTheWindow) {
  auto model = VirtualModel::BuiltIn("hid-pen");
  ASSERT_TRUE(model);
  model->answerDelayMs = 300;
  VirtualBus bus;
  auto device = bus.Add(*model);
  device->Plug();
  DeviceManager manager{bus.hidBackend(), bus.usbBackend()};
  FakeProcessTable processes;
  RecordingMessageBox messages;
  FakePointer pointer;
  SteadyClock clock;
  CZemtaQCDlg window(CZemtaQCDlg::Services{&processes, &messages, &pointer, &clock, nullptr, true}, &manager);
  window.OnInitDialog();
  ASSERT_TRUE(PumpUntil([&] { return window.screen().tabletInfo().maxX == 50800; }, std::chrono::seconds(20)));

  CDlgUserCmd dialog(window, "");
  dialog.index()->setText("201");
  dialog.getStringButton()->click();
  EXPECT_TRUE(dialog.waiting());
  EXPECT_FALSE(dialog.getStringButton()->isEnabled());
  EXPECT_FALSE(dialog.setFeatureButton()->isEnabled());
  EXPECT_TRUE(dialog.result()->toPlainText().isEmpty());
  // The calibration keys share the one command thread: refused meanwhile.
  window.ClearCalibration();
  ASSERT_FALSE(messages.texts.empty());
  EXPECT_EQ(messages.texts.back(), "A vendor command is still under way: try again.");

  ASSERT_TRUE(PumpUntil([&] { return !dialog.waiting(); }));
  EXPECT_TRUE(dialog.result()->toPlainText().startsWith("HID:\n0x4f    "))
      << dialog.result()->toPlainText().toStdString();
  EXPECT_TRUE(dialog.getStringButton()->isEnabled());
}

// Esc ends the dialog as rejected; Enter and Return end it as accepted from
// anywhere but a push button, which they press instead.
TEST_F(OperatorCommands, EnterAndEscEndTheCustomCommandDialog) {
  enum class Focus { Command, List, SetFeatureButton };
  const struct {
    Focus focus;
    int key;
    Qt::KeyboardModifiers modifiers;
    bool open;   // still open after the key
    int result;  // when ended
    bool sent;   // the feature command was sent
  } cases[] = {
      {Focus::Command, Qt::Key_Escape, Qt::NoModifier, false, QDialog::Rejected, false},
      {Focus::Command, Qt::Key_Return, Qt::NoModifier, false, QDialog::Accepted, false},
      {Focus::Command, Qt::Key_Enter, Qt::KeypadModifier, false, QDialog::Accepted, false},
      {Focus::List, Qt::Key_Return, Qt::NoModifier, false, QDialog::Accepted, false},
      {Focus::SetFeatureButton, Qt::Key_Return, Qt::NoModifier, true, 0, true},
      {Focus::Command, Qt::Key_A, Qt::NoModifier, true, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "key " << c.key << " focus " << static_cast<int>(c.focus));
    device->ClearRequests();
    CDlgUserCmd dialog(*window, "");
    dialog.show();
    dialog.activateWindow();
    QWidget* focus = c.focus == Focus::Command ? static_cast<QWidget*>(dialog.command())
                     : c.focus == Focus::List  ? static_cast<QWidget*>(dialog.descriptions())
                                               : static_cast<QWidget*>(dialog.setFeatureButton());
    focus->setFocus();
    ASSERT_EQ(dialog.focusWidget(), focus);
    Press(focus, c.key, c.modifiers);
    EXPECT_EQ(dialog.isVisible(), c.open);
    if (!c.open) {
      EXPECT_EQ(static_cast<QDialog&>(dialog).result(), c.result);  // result() alone is box 1014
    }
    ASSERT_TRUE(PumpUntil([&] { return !dialog.waiting(); }));
    EXPECT_EQ(Features().size(), c.sent ? 1u : 0u);
    if (c.sent) {
      EXPECT_EQ(dialog.focusWidget(), focus);  // the button has the focus back
    }
  }
}

class FakeRecordingSwitch final : public IRecordingSwitch {
 public:
  bool recordingOn() const override { return on; }
  void SetRecordingOn(bool value) override {
    on = value;
    ++changes;
  }
  bool on = true;
  int changes = 0;
};

// The Function menu's "Record connections": a checkable item that follows
// the recorder's switch, toggles it, and writes the change to the trace.
TEST(RecordConnectionsCommand, TogglesTheSwitchAndTracesIt) {
  const std::string tracePath = testing::TempDir() + "record-command.jsonl";
  FakeProcessTable processes;
  RecordingMessageBox messages;
  FakePointer pointer;
  SteadyClock clock;
  {
    FakeRecordingSwitch recording;
    recording.on = false;  // QC.cfg turned it off
    Trace trace(tracePath);
    CZemtaQCDlg::Services services{&processes, &messages, &pointer, &clock, &trace, true};
    services.recording = &recording;
    CZemtaQCDlg window(services, nullptr);
    QAction* action = window.recordAction();
    ASSERT_NE(action, nullptr);
    EXPECT_TRUE(action->isEnabled());
    EXPECT_TRUE(action->isCheckable());
    EXPECT_FALSE(action->isChecked());
    action->trigger();  // as the operator chooses it
    EXPECT_TRUE(recording.on);
    EXPECT_TRUE(action->isChecked());
    window.OnCommand(CommandId::kRecordConnections);  // as a scenario's menu step
    EXPECT_FALSE(recording.on);
    EXPECT_FALSE(action->isChecked());
    EXPECT_EQ(recording.changes, 2);
    window.ShowRecordingMessage(QStringLiteral("Recording stopped: disk full"));
    ASSERT_EQ(messages.texts.size(), 1u);
    EXPECT_EQ(messages.texts[0], QStringLiteral("Recording stopped: disk full"));
  }
  std::vector<std::string> events;
  std::ifstream in(tracePath);
  for (std::string line; std::getline(in, line);) {
    if (line.find("\"recording\"") != std::string::npos) events.push_back(line);
  }
  EXPECT_EQ(events,
            (std::vector<std::string>{R"({"kind":"recording","on":true})", R"({"kind":"recording","on":false})"}));

  // Without a recorder the item is there, disabled, and does nothing.
  CZemtaQCDlg without(CZemtaQCDlg::Services{&processes, &messages, &pointer, &clock, nullptr, true}, nullptr);
  EXPECT_FALSE(without.recordAction()->isEnabled());
  without.OnCommand(CommandId::kRecordConnections);
  EXPECT_FALSE(without.recordAction()->isChecked());
}

TEST(ScreenCalibrationOffsets, Arithmetic) {
  struct Case {
    uint32_t maxX, maxY;
    QPoint pen;
    int32_t extraX, extraY;
    QPoint expected;
  };
  const Case cases[] = {
      {50800, 31750, {25000, 16000}, 3, -2, {403, -127}},
      {50800, 31750, {0, 0}, 3, -2, {25403, 15873}},  // before any pen report
      {50801, 31750, {0, 0}, 0, 0, {25400, 15875}},   // odd maxX: half is 25400
      {0, 0, {100, 200}, 0, 0, {-100, -200}},         // no tablet range
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ScreenCalibration::Offsets(c.maxX, c.maxY, c.pen, c.extraX, c.extraY), c.expected);
  }
}

TEST(CommandList, ListsWellFormedEntries) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {R"([{"cmd": 3, "value": 1, "describ": "abc"}])", "abc   命令:3    值:1\r\n\r\n"},
      {R"([{"cmd": 0, "value": 9, "describ": "only a note"}])", "only a note \r\n\r\n"},
      {R"([{"cmd": 1, "value": 2, "describ": "a"}, {"cmd": 5, "describ": "no value"},
          {"cmd": 2, "value": 3, "describ": "b"}])",
       "a   命令:1    值:2\r\n\r\nb   命令:2    值:3\r\n\r\n"},
      {R"({"cmd": 3, "value": 1, "describ": "top level object"})", ""},
      {R"([{"cmd": "x", "value": 1, "describ": "cmd not a number"}, 7, null])", ""},
      {R"([{"cmd": 1, "value": 1, "describ": 42}])", "42   命令:1    值:1\r\n\r\n"},
      {R"([{"cmd": 1, "value": 1, "describ": "校准"}])", "校准   命令:1    值:1\r\n\r\n"},
      // The description is data: place markers in it stay as they are.
      {R"([{"cmd": 3, "value": 7, "describ": "press %1 twice, then %2"}])",
       "press %1 twice, then %2   命令:3    值:7\r\n\r\n"},
      {R"([{"cmd": 0, "value": 7, "describ": "%1 %3 %L1"}])", "%1 %3 %L1 \r\n\r\n"},
  };
  for (const Case& c : cases) {
    Json::Value root;
    Json::Reader().parse(c.json, root);
    EXPECT_EQ(BuildCommandList(root), QString::fromUtf8(c.text)) << c.json;
  }
  EXPECT_EQ(LoadCommandList("/nonexistent/cmd.cfg"), "");
  // What was left out, one line each.
  Json::Value root;
  Json::Reader().parse(R"([{"cmd": 1, "value": 2, "describ": "a"}, 7, {"cmd": "x", "value": 1, "describ": "b"}])",
                       root);
  std::vector<std::string> problems;
  BuildCommandList(root, &problems);
  EXPECT_EQ(problems,
            (std::vector<std::string>{
                "[1] is not an object with a number \"cmd\", a number \"value\" and a text \"describ\": not listed",
                "[2] is not an object with a number \"cmd\", a number \"value\" and a text \"describ\": not listed"}));
  problems.clear();
  EXPECT_EQ(LoadCommandList("/nonexistent/cmd.cfg", &problems), "");
  EXPECT_EQ(problems, std::vector<std::string>{"No such file or directory"});
}

TEST(CommandList, TextToInteger) {
  const std::pair<const char*, int32_t> cases[] = {
      {"", 0},
      {"42", 42},
      {"  7x", 7},
      {"-12", -12},
      {"+5", 5},
      {"abc", 0},
      {"70000", 70000},
      {"99999999999", 2147483647},
      {"-99999999999", -2147483647 - 1},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(TextToInt(text), value) << text;
}

}  // namespace
