// The check station between the window and the checklist: what reaches the
// trace, the panel and the results store, and when; the serial number asked
// for while a check runs.
#include <gtest/gtest.h>
#include <json/reader.h>

#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <algorithm>
#include <cerrno>
#include <sstream>

#include "app/CheckStation.h"
#include "app/ChecklistPanel.h"
#include "app/SerialNumberDialog.h"
#include "app/Trace.h"
#include "store/ResultRecorder.h"
#include "store/SqliteResultStore.h"
#include "support/EventLoop.h"

namespace {

// A model with an identity and one express key: its check passes once key 1
// is pressed.
std::shared_ptr<const QcModels> OneKeyModel() {
  GoldenModel model;
  model.rdCode = "T1k1";
  model.maxX = 1000;
  model.maxY = 800;
  model.maxPressure = 1023;
  model.lpi = 2540;
  model.expressKeyCount = 1;
  model.productId = 0x6d;
  model.firmwareDates = {"260101"};
  model.pen = false;
  model.expressKeys = 1;
  auto models = std::make_shared<QcModels>();
  models->byRdCode.emplace(model.rdCode, model);
  return models;
}

DeviceInfo Unit() {
  DeviceInfo info;
  info.rdCode = u"T1k1";
  info.maxX = 1000;
  info.maxY = 800;
  info.maxPressure = 1023;
  info.lpi = 2540;
  info.expressKeyCount = 1;
  info.productId = 0x6d;
  info.firmwareDate = u"260101";
  return info;
}

struct Fixture {
  QTemporaryDir dir;
  ChecklistPanel panel;
  std::unique_ptr<Trace> trace = std::make_unique<Trace>(dir.filePath("trace.jsonl").toStdString());
  std::unique_ptr<ResultRecorder> results;
  std::unique_ptr<CheckStation> station;

  explicit Fixture(bool askSerial) {
    ResultRecorder::Options options;
    options.databasePath = dir.filePath("results.sqlite").toStdString();
    options.fallbackPath = dir.filePath("fallback.jsonl").toStdString();
    results = std::make_unique<ResultRecorder>(options, [](const std::string&) {});
    CheckStation::Services services;
    services.panel = &panel;
    services.results = results.get();
    services.trace = trace.get();
    services.station = "line 4";
    services.account = "qc";
    services.askSerial = askSerial;
    station = std::make_unique<CheckStation>(services);
    station->setModels(OneKeyModel(), {});
  }

  // As the program ends: the recorder stops, its last calls are delivered,
  // then the trace is read.
  std::vector<Json::Value> Events(const char* kind) {
    results->Stop();
    QCoreApplication::sendPostedEvents();
    station->TellUnsaved();
    trace.reset();  // flushed and closed
    std::vector<Json::Value> out;
    QFile file(dir.filePath("trace.jsonl"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    while (!file.atEnd()) {
      std::istringstream in(file.readLine().toStdString());
      Json::Value event;
      std::string errors;
      if (Json::parseFromStream(Json::CharReaderBuilder(), in, &event, &errors) && event["kind"] == kind) {
        out.push_back(event);
      }
    }
    return out;
  }

  // Oldest first; checks begun within the same millisecond PASS first.
  std::vector<CheckResult> Stored() {
    EXPECT_TRUE(results->WaitUntilSettled(std::chrono::seconds(10)));
    SqliteResultStore store(dir.filePath("results.sqlite").toStdString());
    std::vector<CheckResult> out;
    if (!store.Open(SqliteResultStore::Mode::ReadOnly).ok()) return out;
    store.Query({}, [&out](const CheckResult& r) {
      out.push_back(r);
      return true;
    });
    std::stable_sort(out.begin(), out.end(), [](const CheckResult& a, const CheckResult& b) {
      return a.startUtcMs != b.startUtcMs ? a.startUtcMs < b.startUtcMs
                                          : (a.verdict == Verdict::Pass) > (b.verdict == Verdict::Pass);
    });
    return out;
  }

  // The unit as the check's feed tells it.
  void Connect(const std::string& usbSerial = {}) {
    ConnectionFacts facts;
    facts.info = Unit();
    facts.serialNumber = usbSerial;
    station->OnUnitConnected(facts);
  }
  // Express key 1 pressed and released.
  void PressKey() {
    for (const int mask : {1, 0}) {
      const uint8_t report[12] = {8, 0xE0, 0, 0, static_cast<uint8_t>(mask)};
      station->OnUnitReport(report, 12, 0, ++readNs);
    }
  }
  int64_t readNs = 0;

  void Type(const QString& serial) {
    SerialNumberDialog* dialog = station->serialDialog();
    ASSERT_NE(dialog, nullptr);
    dialog->findChild<QLineEdit*>()->setText(serial);
    dialog->accept();
  }
};

// Without a serial to ask for, a check's end goes straight to the trace and
// the store, with the station, the account and the verdict; a second unit's
// check is a result of its own.
TEST(CheckStation, EndedChecksAreTracedAndStoredWithTheStationAndTheAccount) {
  Fixture f(false);
  f.Connect("USB-SN-1");
  EXPECT_EQ(f.panel.verdictText(), "IN PROGRESS");
  f.PressKey();
  EXPECT_EQ(f.panel.verdictText(), "PASS");
  f.station->OnUnitGone(false);  // after the verdict: nothing more
  f.Connect();
  f.station->EndCheck();
  EXPECT_EQ(f.panel.verdictText(), "FAIL");
  EXPECT_EQ(f.panel.itemText(1, 2), "never pressed");

  const auto stored = f.Stored();
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(stored[0].verdict, Verdict::Pass);
  EXPECT_EQ(stored[0].serial, "USB-SN-1");
  EXPECT_EQ(stored[1].verdict, Verdict::Fail);
  EXPECT_EQ(stored[1].FailedItems(), std::vector<std::string>{"express key 1"});
  for (const CheckResult& r : stored) {
    EXPECT_EQ(r.station, "line 4");
    EXPECT_EQ(r.account, "qc");
  }
  const auto verdicts = f.Events("verdict");
  ASSERT_EQ(verdicts.size(), 2u);
  EXPECT_EQ(verdicts[0]["resultId"].asString(), stored[0].resultId);
  EXPECT_EQ(verdicts[0]["serial"], "USB-SN-1");
  EXPECT_EQ(verdicts[0]["kept"], "store");
  EXPECT_EQ(verdicts[1]["failed"][0], "express key 1");
}

// The panel shows the verdict at once and "saved" only once the recorder
// says the result is durable; the trace's verdict event comes then too. A
// result kept nowhere (the store and the fallback file both unwritable) is
// traced as such when the recorder stops.
TEST(CheckStation, TheVerdictIsShownAtOnceAndSavedOnlyWhenDurable) {
  for (const bool writable : {true, false}) {
    SCOPED_TRACE(writable);
    Fixture f(false);
    if (!writable) {
      // Folders where the files should be: neither can be written.
      ResultRecorder::Options options;
      options.databasePath = f.dir.filePath("db").toStdString();
      options.fallbackPath = f.dir.filePath("fallback").toStdString();
      ASSERT_TRUE(QDir(f.dir.path()).mkpath("db") && QDir(f.dir.path()).mkpath("fallback"));
      f.station.reset();
      f.results = std::make_unique<ResultRecorder>(options, [](const std::string&) {});
      CheckStation::Services services;
      services.panel = &f.panel;
      services.results = f.results.get();
      services.trace = f.trace.get();
      f.station = std::make_unique<CheckStation>(services);
      f.station->setModels(OneKeyModel(), {});
    }
    f.Connect("SN-1");
    f.PressKey();
    EXPECT_EQ(f.panel.verdictText(), "PASS");
    EXPECT_EQ(f.panel.keptText(), "saving");  // nothing delivered yet
    if (writable) {
      EXPECT_TRUE(PumpUntil([&f] { return f.panel.keptText() == "saved"; }));
    } else {
      // Never durable: it stays "saving" until the recorder gives up at stop.
      PumpUntil([] { return false; }, std::chrono::milliseconds(300));
      EXPECT_EQ(f.panel.keptText(), "saving");
    }
    const auto verdicts = f.Events("verdict");
    ASSERT_EQ(verdicts.size(), 1u);
    EXPECT_EQ(verdicts[0]["kept"], writable ? "store" : "nowhere");
    EXPECT_EQ(f.panel.keptText(), writable ? "saved" : "NOT SAVED");
    EXPECT_EQ(f.results->unkeptCount(), writable ? 0u : 1u);
  }
}

// The serial is asked for when the unit has none; a check that ends before
// the operator answered waits for the answer, and never goes missing: it goes
// with the serial typed, or without one when the dialog is cancelled, the
// next unit comes, or the station shuts down.
TEST(CheckStation, ACheckEndedWhileTheSerialIsAskedForWaitsForItAndIsNeverLost) {
  enum class Then { Type, Cancel, NextUnit, Shutdown };
  const struct {
    Then then;
    const char* serial;
    size_t results;  // the second unit's check ends at shut-down (ABORTED)
  } cases[] = {{Then::Type, "SN, \"7\"", 1}, {Then::Cancel, "", 1}, {Then::NextUnit, "", 2}, {Then::Shutdown, "", 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.then));
    Fixture f(true);
    f.Connect();
    ASSERT_NE(f.station->serialDialog(), nullptr);
    f.PressKey();  // PASS while the dialog is open
    EXPECT_EQ(f.panel.verdictText(), "PASS");
    // Durable at once, its serial pending: a crash now loses nothing.
    EXPECT_TRUE(PumpUntil([&f] { return f.panel.keptText() == "saved, serial to come"; }));
    {
      SqliteResultStore store(f.dir.filePath("results.sqlite").toStdString());
      ASSERT_TRUE(store.Open(SqliteResultStore::Mode::ReadOnly).ok());
      int pending = 0;
      store.Query({}, [&pending](const CheckResult& r) {
        pending += r.serialPending && r.verdict == Verdict::Pass ? 1 : 0;
        return true;
      });
      EXPECT_EQ(pending, 1);
    }
    switch (c.then) {
      case Then::Type:
        f.Type(QString::fromUtf8(c.serial));
        break;
      case Then::Cancel:
        f.station->serialDialog()->reject();
        break;
      case Then::NextUnit:
        f.Connect();
        break;
      case Then::Shutdown:
        break;
    }
    f.station->Shutdown();
    QCoreApplication::processEvents();
    const auto stored = f.Stored();
    ASSERT_EQ(stored.size(), c.results);
    EXPECT_EQ(stored[0].verdict, Verdict::Pass);
    EXPECT_EQ(stored[0].serial, c.serial);
    EXPECT_FALSE(stored[0].serialPending);
    const auto verdicts = f.Events("verdict");
    ASSERT_EQ(verdicts.size(), c.results);
    EXPECT_EQ(verdicts[0]["serial"], c.serial);
  }
}

// The unit's own USB serial number (from the connection) is used, cleaned of
// control characters, and nothing is asked.
TEST(CheckStation, TheUnitsOwnSerialNumberIsUsedAndNothingIsAsked) {
  Fixture f(true);
  f.Connect("  SN\x01-42\n");
  EXPECT_EQ(f.station->serialDialog(), nullptr);
  EXPECT_EQ(f.panel.unitText(), "T1k1, serial SN-42");
  f.PressKey();
  const auto stored = f.Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].serial, "SN-42");
}

// With no unit the panel says what the search found; once a unit's check
// ended and the unit went, its verdict stays with a line about the search.
TEST(CheckStation, ThePanelShowsTheSearchAndKeepsTheLastVerdict) {
  Fixture f(false);
  using State = ConnectionStatus::State;
  ConnectionStatus refused{State::Refused, {{u"hid#vid_256c", "/dev/hidraw3", EACCES}}, {}, {}};
  f.station->OnConnectionStatus(refused);
  EXPECT_EQ(f.panel.verdictText(), "waiting for a tablet");
  EXPECT_EQ(f.panel.unitText(), "a tablet was found, but /dev/hidraw3 cannot be opened: no access rights");

  f.station->OnConnectionStatus({State::Connected, {}, u"hid#vid_256c", "/dev/hidraw3"});
  f.Connect();
  f.station->OnUnitGone(false);
  EXPECT_EQ(f.panel.verdictText(), "FAIL");
  EXPECT_EQ(f.panel.itemCount(), 2);
  EXPECT_EQ(f.panel.connectionText(), "unit gone: waiting for a tablet");
  refused.refused[0].error = EBUSY;
  f.station->OnConnectionStatus(refused);
  EXPECT_EQ(f.panel.verdictText(), "FAIL");
  EXPECT_EQ(f.panel.connectionText(), "a tablet was found, but /dev/hidraw3 cannot be opened: held by another program");
  f.Connect();
  EXPECT_EQ(f.panel.verdictText(), "IN PROGRESS");
  EXPECT_EQ(f.panel.connectionText(), "");

  f.station->OnStoreMessage("results.sqlite: the disk is full");
  EXPECT_EQ(f.panel.messageText(), "results.sqlite: the disk is full");
  f.station->OnStoreMessage("");
  EXPECT_EQ(f.panel.messageText(), "");
  const auto messages = f.Events("storeMessage");
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0]["text"], "results.sqlite: the disk is full");
}

// One verdict event per check, at its end; a failed item shows FAIL at once
// (with its own "failing" event) while the check goes on collecting; the
// trace ends with the figures the result keeps; a check cut short by the
// program closing is ABORTED, and one the unit has no golden model for is
// the station's ERROR, never the unit's FAIL.
TEST(CheckStation, OutcomesAndTheirTrace) {
  Fixture f(false);
  f.Connect();
  const uint8_t twoKeys[12] = {8, 0xE0, 0, 0, 3};  // key 1 and a key the model lacks
  f.station->OnUnitReport(twoKeys, 12, 0, 1);
  f.station->OnUnitGone(false);
  EXPECT_EQ(f.panel.verdictText(), "FAIL");
  EXPECT_EQ(f.panel.itemText(1, 2), "never pressed alone (down with key 2), never released");

  f.Connect();
  f.station->Shutdown();
  EXPECT_EQ(f.panel.verdictText(), "ABORTED");

  f.station->setModels(nullptr, "QcModels.json:1:1: Syntax error");
  f.Connect();
  EXPECT_EQ(f.panel.verdictText(), "ERROR");

  // The three checks may begin within one millisecond: found by outcome.
  std::map<Verdict, CheckResult> stored;
  for (const CheckResult& r : f.Stored()) stored[r.verdict] = r;
  ASSERT_EQ(stored.size(), 3u);
  EXPECT_EQ(stored[Verdict::Fail].FailedItems(), std::vector<std::string>{"express key 1"});
  EXPECT_EQ(stored[Verdict::Aborted].items.at(1).state, ItemState::Pending);
  EXPECT_EQ(stored[Verdict::Error].ErrorItems(), std::vector<std::string>{"identity"});
  const auto verdicts = f.Events("verdict");
  ASSERT_EQ(verdicts.size(), 3u);
  EXPECT_EQ(verdicts[0]["verdict"], "FAIL");
  EXPECT_EQ(verdicts[1]["verdict"], "ABORTED");
  EXPECT_EQ(verdicts[2]["verdict"], "ERROR");
  EXPECT_EQ(verdicts[2]["errors"][0], "identity");
}

// The last "check" event of each item carries the figure the stored result
// keeps.
TEST(CheckStation, TheTraceEndsWithTheStoredFigures) {
  Fixture f(false);
  f.Connect();
  const uint8_t down[12] = {8, 0xE0, 0, 0, 1};
  f.station->OnUnitReport(down, 12, 0, 1);  // pressed, not yet released: a figure, no state change
  f.station->EndCheck();
  const auto stored = f.Stored();
  ASSERT_EQ(stored.size(), 1u);
  std::map<std::string, std::string> lastTraced;
  for (const Json::Value& event : f.Events("check")) {
    lastTraced[event["item"].asString()] = event["figure"].asString();
  }
  for (const CheckItem& item : stored[0].items) {
    EXPECT_EQ(lastTraced[item.name], item.figure) << item.name;
  }
  EXPECT_EQ(stored[0].items.at(1).figure, "never released");
}

}  // namespace

// Check again: the check under way ends and is kept (ABORTED, or FAIL when
// an item failed already; an ended check stays as it was), and a new check
// of the same unit begins with its serial, typed or reported, and asks for
// none; both results are stored. Refused with no unit and while the serial
// is being asked for.
TEST(CheckStation, CheckAgainKeepsBothChecks) {
  enum class Before { InProgress, Passed, Failing, Typed };
  const struct {
    Before before;
    std::vector<std::string> verdicts;  // stored, sorted by name
    const char* serial;
  } cases[] = {{Before::InProgress, {"ABORTED", "PASS"}, "USB-1"},
               {Before::Passed, {"PASS", "PASS"}, "USB-1"},
               {Before::Failing, {"FAIL", "FAIL"}, "USB-1"},
               {Before::Typed, {"PASS", "PASS"}, "TYPED-9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.before));
    Fixture f(c.before == Before::Typed);
    EXPECT_FALSE(f.station->CheckAgain());  // no unit yet
    if (c.before == Before::Failing) {
      ConnectionFacts facts;
      facts.info = Unit();
      facts.info.firmwareDate = u"250101";  // not the golden model's: identity fails at once
      facts.serialNumber = "USB-1";
      f.station->OnUnitConnected(facts);
      EXPECT_EQ(f.panel.verdictText(), "FAIL");
    } else if (c.before == Before::Typed) {
      f.Connect();
      f.PressKey();
      EXPECT_FALSE(f.station->CheckAgain());  // the serial is being asked for
      f.Type("TYPED-9");
    } else {
      f.Connect("USB-1");
      if (c.before == Before::Passed) f.PressKey();
    }
    const std::string firstId = f.station->check().result().resultId;

    ASSERT_TRUE(f.station->CheckAgain());
    EXPECT_EQ(f.station->serialDialog(), nullptr);
    EXPECT_TRUE(f.station->check().inProgress());
    EXPECT_NE(f.station->check().result().resultId, firstId);
    EXPECT_EQ(f.panel.unitText(), QString("T1k1, serial %1").arg(c.serial));
    if (c.before == Before::Failing) {
      f.station->EndCheck();
    } else {
      f.PressKey();
    }
    f.station->OnUnitGone(false);
    EXPECT_FALSE(f.station->CheckAgain());  // the unit went

    const auto stored = f.Stored();
    std::vector<std::string> verdicts;
    for (const CheckResult& r : stored) {
      verdicts.push_back(VerdictName(r.verdict));
      EXPECT_EQ(r.serial, c.serial);
    }
    std::sort(verdicts.begin(), verdicts.end());
    EXPECT_EQ(verdicts, c.verdicts);
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(stored[0].resultId, stored[1].resultId);

    const auto again = f.Events("checkAgain");
    std::vector<bool> begun;
    begun.reserve(again.size());
    for (const Json::Value& event : again) begun.push_back(event["begun"].asBool());
    const std::vector<bool> expected = c.before == Before::Typed ? std::vector<bool>{false, false, true, false}
                                                                 : std::vector<bool>{false, true, false};
    EXPECT_EQ(begun, expected);
    EXPECT_EQ(again.front()["reason"], "no unit");
    if (c.before == Before::Typed) {
      EXPECT_EQ(again[1]["reason"], "serial asked");
    }
  }
}
