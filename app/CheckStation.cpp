/*
 * Runs a check for each connected unit and follows its result until it is kept. A connection
 * begins a check, reports and ticks feed it, and its listener calls refresh the panel and the
 * trace. When it ends, OnEnded stamps the result and Record hands it to the recorder, while
 * m_unsaved holds a copy until its writes are answered or TellUnsaved drops it. The serial comes
 * from the unit or from a dialog that can outlast the check; such a result is stored as pending
 * and finished by CompleteSerial.
 */
#include "app/CheckStation.h"

#include <json/value.h>

#include <QStringList>
#include <QWidget>
#include <cerrno>
#include <cstring>

#include "app/ChecklistPanel.h"
#include "app/GuiThread.h"
#include "app/SerialNumberDialog.h"
#include "app/Trace.h"
#include "app/UnitSerial.h"
#include "store/ResultRecorder.h"
#include "system/ErrnoText.h"

namespace {

// Gives one refused node's part of the status text, with the two common causes in plain words and
// the system's error text for the rest. A node refused with EBUSY reads "<node> cannot be opened:
// held by another program".
QString NodeReason(const RefusedNode& node) {
  QString why;
  switch (node.error) {
    case EACCES:
    case EPERM:
      why = QStringLiteral("no access rights");
      break;
    case EBUSY:
      why = QStringLiteral("held by another program");
      break;
    default:
      why = QString::fromLocal8Bit(ErrnoText(node.error));
      break;
  }
  return QStringLiteral("%1 cannot be opened: %2").arg(QString::fromStdString(node.node), why);
}

// A typed serial and a reported one are kept alike.
static_assert(kMaxSerialLength == SerialNumberDialog::kMaxLength);

}  // namespace

CheckStation::CheckStation(Services services, UnitCheck::UtcClock clock, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_check(std::move(clock)) {
  m_check.setListener({[this](const CheckItem& item, bool stateChanged) { OnItemChanged(item, stateChanged); },
                       [this](const CheckItem& item) { OnFailing(item); },
                       [this](const CheckResult& result) { OnEnded(result); }});
  ShowStatus();
  ShowWaiting();
}

CheckStation::~CheckStation() {
  // The dialog belongs to its parent widget; it must not call back into an
  // object that is gone.
  if (m_serialDialog) {
    m_serialDialog->disconnect(this);
  }
}

SerialNumberDialog* CheckStation::serialDialog() const {
  return m_serialDialog.data();
}

// The facts are kept because CheckAgain begins the next check from them, without a new connection.
void CheckStation::OnUnitConnected(const ConnectionFacts& facts) {
  m_lastFacts = facts;
  BeginCheck(facts, CleanSerial(facts.serialNumber));
  emit unitChanged(true);
}

bool CheckStation::CheckAgain() {
  const bool can = canCheckAgain();
  if (m_services.trace != nullptr) {
    m_services.trace->CheckAgain(can,
                                 can            ? ""
                                 : !m_connected ? "no unit"
                                                : "serial asked",
                                 can && m_check.inProgress() ? m_check.result().resultId : "");
  }
  if (!can) return false;
  // Kept before the check ends: a serial typed for this unit stays its serial.
  const std::string serial = m_serial;
  // End comes before BeginCheck so that the running check's result is finished under the old
  // m_serial and m_tracedFigures, both of which BeginCheck replaces.
  m_check.End(UnitCheck::EndReason::Restart);
  BeginCheck(*m_lastFacts, serial);
  return true;
}

void CheckStation::BeginCheck(const ConnectionFacts& facts, const std::string& serial) {
  // A check still waiting for its serial is completed without one.
  CloseSerialDialog();
  // With no shown id, an answer from the recorder about the previous result no longer changes the
  // panel's kept line, which now belongs to the new check.
  m_shownResultId.clear();
  m_services.panel->ShowKept(QString());
  m_connected = true;
  m_serial = serial;
  // The figures are compared per check; left over from the last unit, they would make OnEnded skip
  // an item whose figure happens to be the same.
  m_tracedFigures.clear();
  UnitCheck::Start start;
  start.identity = facts.info;
  start.battery = facts.battery;
  start.identityKnown = m_services.source.identityKnown;
  start.modelOverride = m_services.source.modelOverride;
  start.models = m_models;
  start.modelsProblem = m_modelsProblem;
  m_check.Begin(start);
  ShowStatus();
  ShowCheck();
  m_services.panel->ShowPictures(m_check.pictures());
  // Asked last, once the check has begun and is on the panel, and only when no serial is known: a
  // unit that reports one, or a repeated check with a typed one, opens no dialog.
  if (m_serial.empty() && m_services.askSerial) {
    AskSerial(facts.info);
  }
}

void CheckStation::OnUnitReport(const uint8_t* bytes, int length, uint32_t reportKind, int64_t readNs) {
  m_check.OnReport(bytes, length, reportKind, readNs);
}

void CheckStation::OnReportsLost(uint64_t count) {
  m_check.OnReportsLost(count);
}

// The serial dialog is left open here, so the operator can still answer for a unit that has been
// unplugged; the next BeginCheck or Shutdown closes it. End precedes ShowStatus, which picks its
// text by the check's verdict.
void CheckStation::OnUnitGone(bool byProgram) {
  m_connected = false;
  m_lastFacts.reset();
  m_status = ConnectionStatus{};
  m_check.End(byProgram ? UnitCheck::EndReason::Shutdown : UnitCheck::EndReason::Unplugged);
  ShowStatus();
  emit unitChanged(false);
}

void CheckStation::OnConnectionStatus(const ConnectionStatus& status) {
  m_status = status;
  ShowStatus();
}

void CheckStation::OnTick() {
  if (m_check.inProgress()) {
    m_check.Tick();
    ShowCheck();
    m_services.panel->ShowPictures(m_check.pictures());
  }
  // Outside the condition because the recorder's counts can change when no check is running.
  ShowWaiting();
}

void CheckStation::EndCheck() {
  m_check.End(UnitCheck::EndReason::Operator);
}

void CheckStation::Shutdown() {
  // Closing the dialog first clears m_serialAsked, so a check ended by the next line is recorded
  // as complete and not as waiting for a serial nobody can type any more.
  CloseSerialDialog();
  m_check.End(UnitCheck::EndReason::Shutdown);
}

void CheckStation::CloseSerialDialog() {
  if (m_serialDialog) {
    // Disconnected before reject, since reject emits finished and would run SerialAnswered; the
    // lines below do that work once, whether or not a dialog was open.
    m_serialDialog->disconnect(this);
    m_serialDialog->reject();
  }
  m_serialDialog = nullptr;
  m_serialAsked = false;
  CompleteSerial(std::string());
}

// Gives up on the results whose writes are still unanswered and traces each verdict as kept
// nowhere. Once the map is cleared, a late answer finds no entry in OnKept, so no verdict is
// traced twice.
void CheckStation::TellUnsaved() {
  for (auto& [id, unsaved] : m_unsaved) {
    if (m_services.trace != nullptr) {
      m_services.trace->Verdict(unsaved.result, "nowhere");
    }
    ShowKept(id, QStringLiteral("NOT SAVED"));
  }
  m_unsaved.clear();
}

void CheckStation::OnStoreMessage(const QString& message) {
  m_services.panel->ShowStoreMessage(message);
  if (m_services.trace != nullptr && !message.isEmpty()) {
    m_services.trace->StoreMessage(message);
  }
  ShowWaiting();
}

void CheckStation::OnItemChanged(const CheckItem& item, bool stateChanged) {
  if (stateChanged && m_services.trace != nullptr) {
    m_services.trace->CheckItem(item);
    // Remembered so that OnEnded traces an item again only if its figure moved after this state
    // change.
    m_tracedFigures[item.name] = item.figure;
  }
  ShowCheck();
}

void CheckStation::OnFailing(const CheckItem& item) {
  if (m_services.trace != nullptr) {
    m_services.trace->Failing(item, m_check.result().resultId);
  }
  ShowCheck();
}

void CheckStation::OnEnded(const CheckResult& ended) {
  CheckResult result = ended;
  result.station = m_services.station;
  result.account = m_services.account;
  result.serial = m_serial;
  result.source = m_services.source.kind;
  result.sourceFile = m_services.source.file;
  result.sourceSha256 = m_services.source.sha256;
  result.programVersion = m_services.programVersion;
  // The trace ends with the figures the result keeps.
  if (m_services.trace != nullptr) {
    for (const CheckItem& item : result.items) {
      const auto traced = m_tracedFigures.find(item.name);
      // An item traced at its state change with one figure and ending with another is traced once
      // more; one whose figure is unchanged is not repeated.
      if (traced == m_tracedFigures.end() || traced->second != item.figure) {
        m_services.trace->CheckItem(item);
        m_tracedFigures[item.name] = item.figure;
      }
    }
  }
  ShowOnPanel(result, result.verdict);
  m_services.panel->ShowPictures(m_check.pictures());
  // Still set only while the dialog is unanswered. The id saved here is what later leads
  // CompleteSerial to this result, even if m_check has moved on.
  if (m_serialAsked) {
    // Stored now, completed when the operator answers.
    result.serialPending = true;
    m_serialPendingId = result.resultId;
  }
  Record(std::move(result));
}

void CheckStation::Record(CheckResult result) {
  const std::string id = result.resultId;
  m_shownResultId = id;
  m_lastEnded = result;
  if (m_services.results == nullptr) {
    // Nothing keeps results here (no data folder): said on the panel, and
    // the trace says so with the verdict once the serial is known.
    m_unsaved[id] = Unsaved{std::move(result), 0};
    m_services.panel->ShowKept(QStringLiteral("NOT SAVED"));
    if (!m_unsaved[id].result.serialPending) {
      if (m_services.trace != nullptr) m_services.trace->Verdict(m_unsaved[id].result, "nowhere");
      m_unsaved.erase(id);
    }
    return;
  }
  // Copied, not moved, because the result itself goes to the recorder below. The 1 stands for that
  // write; OnKept counts it down.
  m_unsaved[id] = Unsaved{result, 1};
  m_services.panel->ShowKept(QStringLiteral("saving"));
  // Called on the recorder's thread: posted here, dropped if this station is
  // gone by then.
  m_services.results->Record(std::move(result), [this](const std::string& resultId, ResultRecorder::Kept where) {
    PostToGui(this, [this, resultId, where] {
      OnKept(resultId, where == ResultRecorder::Kept::InStore ? "store" : "fallbackFile");
    });
  });
  ShowWaiting();
}

// Puts the serial into the ended result that waits for it; empty means it stays without one. Does
// nothing when no result is waiting, so CloseSerialDialog can call it every time. The pending id
// is taken out first, so a result is completed once.
void CheckStation::CompleteSerial(const std::string& serial) {
  if (!m_serialPendingId) return;
  const std::string id = *m_serialPendingId;
  m_serialPendingId.reset();
  if (m_lastEnded && m_lastEnded->resultId == id) {
    m_lastEnded->serial = serial;
    m_lastEnded->serialPending = false;
  }
  const auto unsaved = m_unsaved.find(id);
  if (unsaved == m_unsaved.end()) return;
  unsaved->second.result.serial = serial;
  unsaved->second.result.serialPending = false;
  if (m_shownResultId == id) {
    ShowOnPanel(unsaved->second.result, unsaved->second.result.verdict);
  }
  if (m_services.results == nullptr) {
    if (m_services.trace != nullptr) m_services.trace->Verdict(unsaved->second.result, "nowhere");
    m_unsaved.erase(unsaved);
    return;
  }
  // The update is a second write with its own answer. If the first is still unanswered the count
  // goes from 1 to 2, and OnKept reports only after both; if it was answered already, the count
  // goes from 0 to 1.
  ++unsaved->second.outstanding;
  m_services.results->UpdateSerial(id, serial, [this](const std::string& resultId, ResultRecorder::Kept where) {
    PostToGui(this, [this, resultId, where] {
      OnKept(resultId, where == ResultRecorder::Kept::InStore ? "store" : "fallbackFile");
    });
  });
}

void CheckStation::OnKept(const std::string& resultId, const char* where) {
  const auto unsaved = m_unsaved.find(resultId);
  if (unsaved == m_unsaved.end()) return;
  // Waits for the last answer, so the place traced and shown is the one that answer names.
  if (--unsaved->second.outstanding > 0) return;
  // The result is stored but its serial is not known yet: the entry stays in the map with a count
  // of 0, and the verdict is traced only after the serial's own write is answered.
  if (unsaved->second.result.serialPending) {
    ShowKept(resultId, QStringLiteral("saved, serial to come"));
    emit resultKept();
    return;
  }
  if (m_services.trace != nullptr) {
    m_services.trace->Verdict(unsaved->second.result, where);
  }
  ShowKept(resultId,
           std::strcmp(where, "store") == 0 ? QStringLiteral("saved") : QStringLiteral("saved to the fallback file"));
  m_unsaved.erase(unsaved);
  ShowWaiting();
  emit resultKept();
}

void CheckStation::ShowKept(const std::string& resultId, const QString& text) {
  if (resultId == m_shownResultId) {
    m_services.panel->ShowKept(text);
  }
}

void CheckStation::AskSerial(const DeviceInfo& info) {
  auto* dialog = new SerialNumberDialog(QString::fromStdU16String(info.rdCode), m_services.dialogParent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_serialDialog = dialog;
  m_serialAsked = true;
  // The station is the connection's context, which is what lets disconnect(this) silence the
  // dialog. The serial is read inside the handler, while the dialog still exists.
  connect(dialog, &QDialog::finished, this, [this, dialog](int code) {
    SerialAnswered(code == QDialog::Accepted ? std::optional<QString>(dialog->serial()) : std::nullopt);
  });
  if (m_services.trace != nullptr) {
    m_services.trace->Dialog(dialog->windowTitle(), QString());
  }
  // Modal to the window but without a nested event loop: reports keep
  // flowing into the check while the operator scans.
  dialog->open();
}

// Takes the operator's answer; nullopt means the dialog was dismissed, and m_serial stays as it
// was. If the check has already ended, its stored result is completed now. Otherwise the serial
// waits in m_serial until OnEnded copies it into the result.
void CheckStation::SerialAnswered(const std::optional<QString>& serial) {
  m_serialAsked = false;
  m_serialDialog = nullptr;
  if (serial) {
    m_serial = serial->toStdString();
  }
  if (m_serialPendingId) {
    CompleteSerial(m_serial);
  } else if (m_check.verdict() != Verdict::None) {
    ShowCheck();
  }
}

void CheckStation::ShowCheck() {
  CheckResult shown = m_check.result();
  shown.serial = m_serial;
  // A failed item shows FAIL at once, while the check goes on collecting.
  const Verdict verdict = m_check.inProgress() && m_check.failing() ? Verdict::Fail : m_check.verdict();
  ShowOnPanel(shown, verdict);
}

// Every showing of a check passes through here, so the checkShown signal carries the same verdict
// as the panel, with the number of items still pending.
void CheckStation::ShowOnPanel(const CheckResult& result, Verdict verdict) {
  m_services.panel->ShowCheck(result, verdict);
  int pending = 0;
  for (const CheckItem& item : result.items) {
    if (item.state == ItemState::Pending) ++pending;
  }
  emit checkShown(verdict, pending);
}

void CheckStation::ShowStatus() {
  if (m_connected) {
    m_services.panel->ShowConnection(QString());
    return;
  }
  QString text;
  // Reasons are joined into one line: two refused nodes give "a tablet was found, but", then both
  // reasons with a semicolon between them. In other states the text stays empty and the panel gets
  // its plain waiting message.
  if (m_status.state == ConnectionStatus::State::Refused && !m_status.refused.empty()) {
    QStringList reasons;
    for (const RefusedNode& node : m_status.refused) {
      reasons << NodeReason(node);
    }
    text = QStringLiteral("a tablet was found, but ") + reasons.join(QStringLiteral("; "));
  }
  if (m_check.verdict() == Verdict::None) {
    m_services.panel->ShowNoTablet(text);
  } else {
    // The last unit's check stays on the panel until the next one begins.
    m_services.panel->ShowConnection(text.isEmpty() ? QStringLiteral("unit gone: waiting for a tablet") : text);
  }
}

void CheckStation::ShowWaiting() {
  if (m_services.results == nullptr) {
    m_services.panel->ShowWaiting(0, 0, false);
    return;
  }
  m_services.panel->ShowWaiting(m_services.results->waitingToStore(), m_services.results->waitingForUpload(),
                                m_services.results->serverConfigured());
}
