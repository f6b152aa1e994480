/*
 * Exercises the checklist panel, the serial number dialog and the trace events of a check through
 * what they show, return or write. Check() builds a fresh three-item result, which the panel and
 * trace cases then vary. Type and PressEnter deliver synthetic key events straight to a widget, as
 * a keyboard-like scanner would, and EnterCounter plays the window behind the dialog to show which
 * Enter presses reach it. The trace case writes a file in a temporary folder and reads it back as
 * one JSON document per line.
 */
#include <gtest/gtest.h>
#include <json/reader.h>

#include <QApplication>
#include <QKeyEvent>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>
#include <fstream>
#include <sstream>

#include "app/ChecklistPanel.h"
#include "app/SerialNumberDialog.h"
#include "app/Trace.h"
#include "support/EventLoop.h"

namespace {

// Holds one item of each state, and the tests rely on the order: row 1 is the failed item and row
// 2 the pending one.
CheckResult Check() {
  CheckResult check;
  check.identity.rdCode = u"V1k2";
  check.serial = "SN-7";
  check.items = {{"identity", ItemState::Pass, "V1k2, firmware 261201"},
                 {"express key 3", ItemState::Fail, "never pressed"},
                 {"report rate", ItemState::Pending, "120 of 200 intervals measured"}};
  return check;
}

TEST(ChecklistPanel, ShowsTheUnitItsItemsAndTheVerdict) {
  ChecklistPanel panel;
  EXPECT_EQ(panel.verdictText(), "waiting for a tablet");
  EXPECT_EQ(panel.itemCount(), 0);
  panel.ShowNoTablet("/dev/hidraw3 found but cannot be opened: Permission denied");
  EXPECT_EQ(panel.verdictText(), "waiting for a tablet");
  EXPECT_EQ(panel.unitText(), "/dev/hidraw3 found but cannot be opened: Permission denied");

  const struct {
    Verdict verdict;
    const char* text;
  } cases[] = {{Verdict::InProgress, "IN PROGRESS"}, {Verdict::Pass, "PASS"}, {Verdict::Fail, "FAIL"}};
  // The same panel is reused for the three verdicts, so each ShowCheck must replace what the one
  // before it left.
  for (const auto& c : cases) {
    panel.ShowCheck(Check(), c.verdict);
    EXPECT_EQ(panel.verdictText(), c.text);
  }
  EXPECT_EQ(panel.unitText(), "V1k2, serial SN-7");
  CheckResult named = Check();
  named.modelName = "Studio pad M";  // the golden model's display name, beside the code
  panel.ShowCheck(named, Verdict::Pass);
  EXPECT_EQ(panel.unitText(), "V1k2 (Studio pad M), serial SN-7");
  // Asserted rather than expected, because the reads below address rows 1 and 2.
  ASSERT_EQ(panel.itemCount(), 3);
  EXPECT_EQ(panel.itemText(1, 0), "express key 3");
  EXPECT_EQ(panel.itemText(1, 1), "fail");
  EXPECT_EQ(panel.itemText(1, 2), "never pressed");
  EXPECT_EQ(panel.itemText(2, 1), "pending");

  // Going from three items to one shows that surplus rows are removed, not just overwritten.
  // Verdict::None then gives the waiting text although a result is passed in.
  CheckResult fewer = Check();
  fewer.items.resize(1);
  panel.ShowCheck(fewer, Verdict::Fail);
  EXPECT_EQ(panel.itemCount(), 1);
  panel.ShowCheck(fewer, Verdict::None);
  EXPECT_EQ(panel.verdictText(), "waiting for a tablet");
}

TEST(ChecklistPanel, TellsWhatWaitsAndWhatWentWrong) {
  ChecklistPanel panel;
  // The store part appears when its count is above zero, while the upload part follows the server
  // flag: with a server, even 0 is stated. A count of 1 takes the singular "result".
  const struct {
    int64_t toStore, toUpload;
    bool server;
    const char* text;
  } cases[] = {
      {0, 0, false, ""},
      {0, 3, true, "3 results waiting for upload"},
      {2, 5, true, "2 results not yet stored; 5 results waiting for upload"},
      {1, 0, false, "1 result not yet stored"},
      {0, 0, true, "0 results waiting for upload"},
  };
  for (const auto& c : cases) {
    panel.ShowWaiting(c.toStore, c.toUpload, c.server);
    EXPECT_EQ(panel.waitingText(), c.text);
  }
  panel.ShowStoreMessage("results store /x: cannot read it: file is not a database");
  EXPECT_EQ(panel.messageText(), "results store /x: cannot read it: file is not a database");
}

// The key code is 0 and the character travels in the event's text, which is what a line edit
// inserts. sendEvent returns after delivery, so the event can live on the stack.
void Type(QWidget* to, const QString& text) {
  for (const QChar c : text) {
    QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
    QApplication::sendEvent(to, &press);
  }
}

void PressEnter(QWidget* to) {
  QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
  QApplication::sendEvent(to, &press);
}

// Counts the Enter presses that reach it.
class EnterCounter final : public QWidget {
 public:
  int enters = 0;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    if (event->key() == Qt::Key_Return) ++enters;
  }
};

TEST(SerialNumberDialog, TakesAScannersEnterAndTheEnterThatMayFollow) {
  EnterCounter window;
  window.show();
  // Declared after the window and so destroyed before it; a Qt parent deletes the children it
  // still has, which must not happen to an object on the stack.
  SerialNumberDialog dialog("V1k2", &window);
  // open() returns at once, unlike exec(), so the test can go on to send keys itself.
  dialog.open();
  QLineEdit* edit = dialog.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);

  PressEnter(edit);  // nothing scanned yet: the dialog stays
  EXPECT_TRUE(dialog.isVisible());
  // The leading space and the trailing tab must not show up in serial().
  Type(edit, QStringLiteral(" SN-00042\t"));
  PressEnter(edit);
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_FALSE(dialog.isVisible());
  EXPECT_EQ(dialog.serial(), "SN-00042");

  PressEnter(&window);  // the scanner's second line end
  EXPECT_EQ(window.enters, 0);
  // Sleeping handles no events, so whatever the dialog leaves to the event loop gets its turn in
  // PumpUntil. The condition sends a new Enter at each try, until one is counted.
  QThread::msleep(SerialNumberDialog::kTrailingEnterMs + 50);
  ASSERT_TRUE(PumpUntil([&] {
    PressEnter(&window);
    return window.enters > 0;
  }));
}

TEST(SerialNumberDialog, KeepsOnlyPrintableTextOfBoundedLength) {
  SerialNumberDialog dialog("V1k2");
  QLineEdit* edit = dialog.findChild<QLineEdit*>();
  ASSERT_NE(edit, nullptr);
  // A bell character and a zero-width space are dropped and the letters close up, giving "ABC".
  // Setting the text directly covers input that does not come as key presses.
  edit->setText(QStringLiteral("A\u0007B\u200bC"));
  EXPECT_EQ(dialog.serial(), "ABC");
  edit->setText(QString(500, QLatin1Char('x')));
  EXPECT_EQ(dialog.serial().size(), SerialNumberDialog::kMaxLength);
}

// The checklist's trace events, as written to the file.
TEST(CheckTrace, ItemFailingAndVerdictEvents) {
  QTemporaryDir dir;
  const std::string path = dir.filePath("trace.jsonl").toStdString();
  CheckResult result = Check();
  result.verdict = Verdict::Fail;
  result.resultId = "id-1";
  result.source = ResultSourceKind::Replay;
  {
    // The inner scope destroys the trace before the file is opened for reading.
    Trace trace(path);
    trace.CheckItem({"express key 3", ItemState::Fail, "never pressed"});
    trace.Failing({"express key 3", ItemState::Fail, "never pressed"}, "id-1");
    trace.Verdict(result, "store");
  }
  std::vector<Json::Value> events;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    Json::Value event;
    std::istringstream text(line);
    std::string errors;
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), text, &event, &errors)) << line;
    events.push_back(event);
  }
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["kind"].asString(), "check");
  EXPECT_EQ(events[0]["item"].asString(), "express key 3");
  EXPECT_EQ(events[0]["state"].asString(), "fail");
  EXPECT_EQ(events[0]["figure"].asString(), "never pressed");
  EXPECT_EQ(events[1]["kind"].asString(), "failing");
  EXPECT_EQ(events[1]["resultId"].asString(), "id-1");
  const Json::Value& verdict = events[2];
  EXPECT_EQ(verdict["kind"].asString(), "verdict");
  EXPECT_EQ(verdict["verdict"].asString(), "FAIL");
  EXPECT_EQ(verdict["serial"].asString(), "SN-7");
  // The list is drawn from the result's items: of the three, the passed and the pending one stay
  // out.
  ASSERT_EQ(verdict["failed"].size(), 1u);
  EXPECT_EQ(verdict["failed"][0].asString(), "express key 3");
  EXPECT_EQ(verdict["errors"].size(), 0u);
  EXPECT_EQ(verdict["resultId"].asString(), "id-1");
  EXPECT_EQ(verdict["rdCode"].asString(), "V1k2");
  EXPECT_EQ(verdict["source"].asString(), "replay");
  EXPECT_EQ(verdict["kept"].asString(), "store");
}

}  // namespace
