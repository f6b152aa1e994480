#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "device/ConnectionFacts.h"
#include "device/ConnectionStatus.h"
#include "qc/check/UnitCheck.h"

class ChecklistPanel;
class ResultRecorder;
class SerialNumberDialog;
class Trace;
class QWidget;

// Where a station's reports come from, for every result it keeps.
struct CheckSource {
  ResultSourceKind kind = ResultSourceKind::Device;
  std::string file;    // the scenario or recording (its file name); empty for the built-in demo
  std::string sha256;  // of the file's bytes, lower-case hex
  // A recording made by another tool keeps no identity: the identity item
  // cannot be judged, and the other items are judged against modelOverride
  // (an R&D code) when one is given.
  bool identityKnown = true;
  std::string modelOverride;
};

// The check of each connected unit, between the window and the pieces that
// do the work: it begins a check when a unit connects and ends it when the
// unit goes, the operator ends it or the program closes; it feeds the check
// every report the station read (CheckFeed, not the screen's hand-off, which
// may drop reports for drawing); it shows the check on the checklist panel,
// writes the check's trace events, asks for a serial number when the station
// wants one and the unit has none, and hands every ended check to the
// results recorder with the station, the account, the serial and its source.
//
// Ended checks are only queued (ResultRecorder::Record): nothing here waits
// for a disk or a server. The panel shows the verdict at once and "saved"
// once the recorder says the result is durable; the trace's verdict event
// follows durability too, so a verdict in the trace is a result on disk. A
// check that ends while its serial is still being asked for is stored at
// once with its serial pending, and completed when the operator answers (or
// without a serial when the dialog is cancelled, the next unit comes or the
// window shuts down): a crash while the dialog is open loses nothing.
//
// Thread: the GUI thread owns this object and everything it touches.
class CheckStation final : public QObject {
  Q_OBJECT

 public:
  struct Services {
    ChecklistPanel* panel = nullptr;    // required; owned by the window
    ResultRecorder* results = nullptr;  // optional: without one ended checks are shown and traced only
    Trace* trace = nullptr;             // optional
    QWidget* dialogParent = nullptr;    // the serial-number dialog's parent
    std::string station;                // the station's name in every result
    std::string account;                // the account's name in every result
    bool askSerial = false;             // ask for a serial when the unit has none
    CheckSource source;
    std::string programVersion;
  };

  explicit CheckStation(Services services, UnitCheck::UtcClock clock = {}, QObject* parent = nullptr);
  ~CheckStation() override;

  UnitCheck& check() { return m_check; }
  const UnitCheck& check() const { return m_check; }
  void setModels(std::shared_ptr<const QcModels> models, std::string problem) {
    m_models = std::move(models);
    m_modelsProblem = std::move(problem);
  }

  // From the check's feed: a unit connected, one of its reports as read,
  // reports the station could not keep for the check, the connection closed
  // (byProgram: the program stopped reading, at shut-down).
  void OnUnitConnected(const ConnectionFacts& facts);
  void OnUnitReport(const uint8_t* bytes, int length, uint32_t reportKind, int64_t readNs);
  void OnReportsLost(uint64_t count);
  void OnUnitGone(bool byProgram);
  // Where the search for a unit stands (shown while no unit is there).
  void OnConnectionStatus(const ConnectionStatus& status);
  // Once a second: the report timing to the check, the waiting counts.
  void OnTick();
  // The operator's command: the check under way ends, its pending items fail.
  void EndCheck();
  // The operator's Check again: the check under way ends (UnitCheck's
  // EndReason::Restart: FAIL if an item failed already, else ABORTED) and is
  // kept like any other, and a new check of the attached unit begins with
  // the connection's facts and the serial already known. Refused (false)
  // with no unit attached, or while the serial is being asked for (the
  // dialog belongs to the check under way). Traced as "checkAgain".
  bool CheckAgain();
  bool canCheckAgain() const { return m_connected && m_lastFacts.has_value() && !m_serialAsked; }
  // At shut-down: a check under way ends ABORTED, a held one is queued.
  void Shutdown();
  // A message of the results recorder (from any thread, posted here): shown
  // on the panel; empty clears it.
  void OnStoreMessage(const QString& message);
  // After the results recorder stopped and its posted calls were delivered:
  // the verdicts of results that were kept nowhere are traced as such.
  void TellUnsaved();

  bool unitConnected() const { return m_connected; }
  // The last ended check as it was handed to the results (with its serial
  // once typed), for its test report; none before the first check ends.
  const std::optional<CheckResult>& lastEnded() const { return m_lastEnded; }
  // The serial dialog open now, if any (tests).
  SerialNumberDialog* serialDialog() const;

 signals:
  // The panel shows a check: its verdict (FAIL at once while failing) and
  // how many items are pending (for the folded dock's strip).
  void checkShown(Verdict verdict, int pending);
  // A result (or its completed serial) is durable: the day's counts changed.
  void resultKept();
  // A unit was attached or went (Check again is possible or not).
  void unitChanged(bool connected);

 private:
  void BeginCheck(const ConnectionFacts& facts, const std::string& serial);
  void ShowOnPanel(const CheckResult& result, Verdict verdict);
  void OnItemChanged(const CheckItem& item, bool stateChanged);
  void OnFailing(const CheckItem& item);
  void OnEnded(const CheckResult& result);
  void AskSerial(const DeviceInfo& info);
  void SerialAnswered(const std::optional<QString>& serial);
  void CloseSerialDialog();         // without an answer: a pending serial is completed empty
  void Record(CheckResult result);  // queued; traced once durable
  void CompleteSerial(const std::string& serial);
  void OnKept(const std::string& resultId, const char* where);
  void ShowKept(const std::string& resultId, const QString& text);
  void ShowCheck();  // the check under way or the last one, with its serial
  void ShowStatus();
  void ShowWaiting();

  Services m_services;
  UnitCheck m_check;
  std::shared_ptr<const QcModels> m_models;
  std::string m_modelsProblem;
  std::string m_serial;        // of the check under way
  bool m_serialAsked = false;  // the dialog is open for the check under way
  // A result recorded with its serial pending (it ended while the dialog was
  // open): its id.
  std::optional<std::string> m_serialPendingId;
  // Results handed to the recorder and not yet traced: each with how many of
  // its writes (the result, a completed serial) are not yet durable.
  struct Unsaved {
    CheckResult result;
    int outstanding = 0;
  };
  std::map<std::string, Unsaved> m_unsaved;
  std::string m_shownResultId;  // the ended check the panel shows
  std::optional<CheckResult> m_lastEnded;
  QPointer<SerialNumberDialog> m_serialDialog;  // owned by its parent; deletes itself
  ConnectionStatus m_status;
  bool m_connected = false;
  std::optional<ConnectionFacts> m_lastFacts;  // of the unit attached, for Check again
  // The figure of each item as last traced, so the trace ends with the
  // figures the result keeps.
  std::map<std::string, std::string> m_tracedFigures;
};
