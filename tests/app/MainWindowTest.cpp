#include <gtest/gtest.h>

#include <QDockWidget>
#include <QMainWindow>
#include <QToolBar>
#include <cerrno>
#include <chrono>
#include <thread>

#include "app/CZemtaQCDlg.h"
#include "app/CanvasWidget.h"
#include "app/CheckDock.h"
#include "app/ChecklistPanel.h"
#include "app/CommandIds.h"
#include "app/ReportHandoff.h"
#include "device/DeviceManager.h"
#include "platform/virtual/ScenarioPlayer.h"
#include "platform/virtual/VirtualBus.h"
#include "support/EventLoop.h"
#include "support/FakeProcessTable.h"
#include "support/Fakes.h"
#include "support/RecordingMessageBox.h"
#include "support/WaitUntil.h"

namespace {

struct WindowFixture {
  FakeProcessTable processes;
  RecordingMessageBox messages;
  FakePointer pointer;
  SteadyClock clock;
  CZemtaQCDlg::Services services() { return {&processes, &messages, &pointer, &clock, nullptr}; }
};

TEST(MainWindow, StartsWithCaptionCanvasAndOneDriverWarning) {
  WindowFixture f;
  f.processes.names = {{"bash"}, {"KORVANTABLET.EXE"}, {"zemta tablet.exe"}};
  CZemtaQCDlg window(f.services(), nullptr);
  window.OnInitDialog();
  ASSERT_TRUE(PumpUntil([&] { return window.screen().canvas() != nullptr; }));

  EXPECT_EQ(window.windowTitle(), "Ostrelix");
  EXPECT_EQ(f.messages.texts, (std::vector<QString>{"Please exit driver"}));
  // The canvas is exactly the area the canvas widget covers.
  const QWidget* area = window.canvasWidget();
  EXPECT_EQ(window.screen().canvas()->width(), area->width());
  EXPECT_EQ(window.screen().canvas()->height(), area->height());
  EXPECT_EQ(window.screen().canvasRect(), QRect(QPoint(0, 0), area->size()));
}

TEST(MainWindow, NoWarningWithoutDriver) {
  WindowFixture f;
  f.processes.names = {{"bash"}, {"KorvanTablet"}};
  CZemtaQCDlg window(f.services(), nullptr);
  window.OnInitDialog();
  EXPECT_TRUE(f.messages.texts.empty());
}

TEST(MainWindow, ShowsTheTabletAndClosesPromptlyWhileReportsFlood) {
  WindowFixture f;
  std::string error;
  auto scenario = Scenario::Parse(R"({
      "identity": {"maxX": 1000, "maxY": 1000, "maxPressure": 1023, "rdCode": "W1n1"},
      "steps": [{"do": "plug"},
                {"do": "stroke", "points": [[0, 0], [1000, 1000]], "durationMs": 60000, "rateHz": 8000}]})",
                                  &error);
  ASSERT_TRUE(scenario) << error;
  VirtualBus bus;
  auto device = bus.Add(scenario->model);
  DeviceManager manager(bus.hidBackend(), bus.usbBackend());
  auto window = std::make_unique<CZemtaQCDlg>(f.services(), &manager);
  ScenarioPlayer player(device, scenario->steps, false, {},
                        [&manager](const VirtualDevice&, bool) { manager.NotifyDeviceChange(); });
  window->OnInitDialog();
  player.Start();
  ASSERT_TRUE(PumpUntil([&] { return window->handoff().decodedTotal() > 200; }));
  EXPECT_EQ(window->screen().tabletInfo().rdCode, u"W1n1");

  const auto start = std::chrono::steady_clock::now();
  window.reset();  // stops the worker while reports keep coming
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  player.Stop();
  // The tablet got the close request when the window went.
  const auto requests = device->requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().index, 205);
}

// Closing the window while a tablet stalls its answers in the middle of the
// connection: the GUI thread waits for the request in flight and the close
// request (about a second each), not for every query of the connection.
TEST(MainWindow, ClosesWithinBoundsWhileATabletStalls) {
  WindowFixture f;
  VirtualBus bus;
  auto model = VirtualModel::BuiltIn("hid-pen");
  ASSERT_TRUE(model);
  model->answerDelayMs = 60000;
  auto device = bus.Add(*model);
  device->Plug();
  DeviceManager manager(bus.hidBackend(), bus.usbBackend());
  auto window = std::make_unique<CZemtaQCDlg>(f.services(), &manager);
  window->OnInitDialog();
  ASSERT_TRUE(PumpUntil([&] { return window->screen().canvas() != nullptr; }));
  ASSERT_TRUE(WaitUntil([&] { return device->answerHeldBack(); }));  // the first query is in flight
  const auto start = std::chrono::steady_clock::now();
  window->close();
  window.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(3500));
  EXPECT_EQ(bus.openHandles(), 0);
}

// The checklist is a dock on the right of the canvas: the canvas stays the
// whole central area, the dock stays in full screen, and the menu hides and
// shows it.
TEST(MainWindow, ChecklistDockBesideTheCanvas) {
  WindowFixture f;
  CZemtaQCDlg window(f.services(), nullptr);
  window.OnInitDialog();
  ASSERT_TRUE(PumpUntil([&] { return window.screen().canvas() != nullptr; }));
  QDockWidget* dock = window.checklistDock();
  ASSERT_NE(dock, nullptr);
  EXPECT_EQ(window.dockWidgetArea(dock), Qt::RightDockWidgetArea);
  EXPECT_TRUE(dock->isVisible());
  EXPECT_FALSE(dock->isFloating());
  EXPECT_EQ(window.checklistPanel()->verdictText(), "waiting for a tablet");
  EXPECT_GE(window.canvasWidget()->geometry().left(), 0);
  EXPECT_LE(window.canvasWidget()->geometry().right(), dock->geometry().left());

  // End check, Check again and the dock's fold have a toolbar of their own,
  // beside the fixed one; Check again waits for a unit.
  ASSERT_EQ(window.checkToolBar()->actions().size(), 3);
  EXPECT_EQ(window.checkToolBar()->actions()[0]->data().toInt(), CommandId::kEndCheck);
  EXPECT_EQ(window.checkToolBar()->actions()[1]->data().toInt(), CommandId::kCheckAgain);
  EXPECT_EQ(window.checkToolBar()->actions()[2]->data().toInt(), CommandId::kFoldChecklist);
  EXPECT_FALSE(window.checkAgainAction()->isEnabled());
  EXPECT_TRUE(window.checkToolBar()->isVisible());

  window.EnterFullScreen();
  ASSERT_TRUE(PumpUntil([&] { return window.screen().canvas() != nullptr; }));
  EXPECT_TRUE(dock->isVisible());
  EXPECT_FALSE(window.checkToolBar()->isVisible());
  window.LeaveFullScreen();
  EXPECT_TRUE(window.checkToolBar()->isVisible());

  window.OnCommand(CommandId::kShowChecklist);
  EXPECT_FALSE(dock->isVisible());
  ASSERT_TRUE(PumpUntil([&] { return window.screen().canvas()->width() == window.canvasWidget()->width(); }));
  window.OnCommand(CommandId::kShowChecklist);
  EXPECT_TRUE(dock->isVisible());
  // Whatever the dock's size, the canvas is the central area exactly.
  ASSERT_TRUE(PumpUntil([&] { return window.screen().canvas()->width() == window.canvasWidget()->width(); }));
  EXPECT_EQ(window.screen().canvasRect(), QRect(QPoint(0, 0), window.canvasWidget()->size()));

  // Folded, the dock is a strip and the canvas takes the width it gives up.
  window.SetChecklistFolded(false);
  ASSERT_TRUE(PumpUntil([&] {
    return dock->width() >= CheckDock::kWidth && window.screen().canvas()->width() == window.canvasWidget()->width();
  }));
  const int unfoldedWidth = window.canvasWidget()->width();
  window.OnCommand(CommandId::kFoldChecklist);
  EXPECT_TRUE(window.checkDock()->folded());
  EXPECT_TRUE(window.foldAction()->isChecked());
  ASSERT_TRUE(PumpUntil([&] {
    return dock->width() < CheckDock::kWidth && window.canvasWidget()->width() > unfoldedWidth &&
           window.screen().canvas()->width() == window.canvasWidget()->width();
  }));
  window.OnCommand(CommandId::kFoldChecklist);
  EXPECT_FALSE(window.checkDock()->folded());
  EXPECT_FALSE(window.foldAction()->isChecked());
}

// A tablet whose node cannot be opened: the checklist panel names the node
// and why, from the device worker's connection status.
TEST(MainWindow, ChecklistNamesANodeThatCannotBeOpened) {
  WindowFixture f;
  VirtualBus bus;
  auto model = VirtualModel::BuiltIn("hid-pen");
  ASSERT_TRUE(model);
  model->openError = EACCES;
  auto device = bus.Add(*model);
  device->Plug();
  DeviceManager manager(bus.hidBackend(), bus.usbBackend());
  auto window = std::make_unique<CZemtaQCDlg>(f.services(), &manager);
  window->OnInitDialog();
  ASSERT_TRUE(PumpUntil([&] { return window->checklistPanel()->unitText().contains("cannot be opened"); }));
  EXPECT_TRUE(window->checklistPanel()->unitText().endsWith("cannot be opened: no access rights"))
      << window->checklistPanel()->unitText().toStdString();
  EXPECT_EQ(window->checklistPanel()->verdictText(), "waiting for a tablet");
  window.reset();
}

}  // namespace
