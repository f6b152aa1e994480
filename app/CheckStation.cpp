#include "app/CheckStation.h"

#include <QStringList>
#include <QWidget>
#include <cerrno>
#include <cstring>

#include "app/CheckEvents.h"
#include "app/ChecklistPanel.h"
#include "app/SerialNumberDialog.h"
#include "app/Trace.h"
#include "store/ResultRecorder.h"

namespace {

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
      why = QString::fromLocal8Bit(std::strerror(node.error));
      break;
  }
  return QStringLiteral("%1 cannot be opened: %2").arg(QString::fromStdString(node.node), why);
}

// A serial number the unit reported, as a result keeps it: printable
// characters only, at most as long as one typed in.
std::string CleanSerial(const std::string& reported) {
  QString clean;
  for (const QChar c : QString::fromUtf8(reported)) {
    if (c.isPrint()) {
      clean += c;
    }
  }
  return clean.trimmed().left(SerialNumberDialog::kMaxLength).toStdString();
}

}  // namespace

CheckStation::CheckStation(Services services, Checklist::UtcClock clock, QObject* parent)
    : QObject(parent), m_services(std::move(services)), m_checklist(std::move(clock)) {
  m_checklist.setListener({[this](const CheckItem& item, bool stateChanged) { OnItemChanged(item, stateChanged); },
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

void CheckStation::OnConnected(const DeviceInfo& info, int battery, const std::string& usbSerial) {
  // A check held for its serial goes now, without one.
  if (m_serialDialog) {
    m_serialDialog->disconnect(this);
    m_serialDialog->reject();
  }
  m_serialAsked = false;
  if (m_held) {
    Release(std::move(*m_held));
    m_held.reset();
  }
  m_connected = true;
  // The unit's own serial number: given, or from the connection's status
  // (which arrives just before the connection).
  m_serial = CleanSerial(!usbSerial.empty()                                     ? usbSerial
                         : m_status.state == ConnectionStatus::State::Connected ? m_status.serialNumber
                                                                                : std::string());
  m_checklist.Begin(info, battery);
  ShowStatus();
  ShowCheck();
  if (m_serial.empty() && m_services.askSerial) {
    AskSerial(info);
  }
}

void CheckStation::OnDisconnected() {
  m_connected = false;
  m_status = ConnectionStatus{};
  m_checklist.End();
  ShowStatus();
}

void CheckStation::OnConnectionStatus(const ConnectionStatus& status) {
  m_status = status;
  ShowStatus();
}

void CheckStation::OnTick(const std::optional<TimingFigures>& timing) {
  if (m_checklist.inProgress()) {
    if (timing) {
      m_checklist.OnTiming(*timing);
    }
    m_checklist.RefreshFigures();
    ShowCheck();
  }
  ShowWaiting();
}

void CheckStation::EndCheck() {
  m_checklist.End();
}

void CheckStation::Shutdown() {
  if (m_serialDialog) {
    m_serialDialog->disconnect(this);
    m_serialDialog->reject();
  }
  m_serialAsked = false;
  m_checklist.End();
  if (m_held) {
    Release(std::move(*m_held));
    m_held.reset();
  }
}

void CheckStation::OnStoreMessage(const QString& message) {
  m_services.panel->ShowStoreMessage(message);
  if (m_services.trace != nullptr && !message.isEmpty()) {
    Json::Value event;
    event["kind"] = "storeMessage";
    event["text"] = message.toStdString();
    m_services.trace->Write(event);
  }
  ShowWaiting();
}

void CheckStation::OnItemChanged(const CheckItem& item, bool stateChanged) {
  if (stateChanged && m_services.trace != nullptr) {
    m_services.trace->Write(CheckItemEvent(item));
  }
  ShowCheck();
}

void CheckStation::OnEnded(const CheckResult& ended) {
  CheckResult result = ended;
  result.station = m_services.station;
  result.account = m_services.account;
  result.serial = m_serial;
  m_services.panel->ShowCheck(result, result.verdict);
  if (m_serialAsked) {
    m_held = std::move(result);  // until the operator gave the serial
    return;
  }
  Release(std::move(result));
}

void CheckStation::Release(CheckResult result) {
  if (m_services.trace != nullptr) {
    m_services.trace->Write(VerdictEvent(result));
  }
  if (m_services.results != nullptr) {
    m_services.results->Record(std::move(result));
  }
  ShowWaiting();
}

void CheckStation::AskSerial(const DeviceInfo& info) {
  auto* dialog = new SerialNumberDialog(QString::fromStdU16String(info.rdCode), m_services.dialogParent);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  m_serialDialog = dialog;
  m_serialAsked = true;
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

void CheckStation::SerialAnswered(const std::optional<QString>& serial) {
  m_serialAsked = false;
  m_serialDialog = nullptr;
  if (serial) {
    m_serial = serial->toStdString();
  }
  if (m_held) {
    m_held->serial = m_serial;
    CheckResult result = std::move(*m_held);
    m_held.reset();
    m_services.panel->ShowCheck(result, result.verdict);
    Release(std::move(result));
  } else if (m_checklist.verdict() != Verdict::None) {
    ShowCheck();
  }
}

void CheckStation::ShowCheck() {
  CheckResult shown = m_checklist.result();
  shown.serial = m_serial;
  m_services.panel->ShowCheck(shown, m_checklist.verdict());
}

void CheckStation::ShowStatus() {
  if (m_connected) {
    m_services.panel->ShowConnection(QString());
    return;
  }
  QString text;
  if (m_status.state == ConnectionStatus::State::Refused && !m_status.refused.empty()) {
    QStringList reasons;
    for (const RefusedNode& node : m_status.refused) {
      reasons << NodeReason(node);
    }
    text = QStringLiteral("a tablet was found, but ") + reasons.join(QStringLiteral("; "));
  }
  if (m_checklist.verdict() == Verdict::None) {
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
