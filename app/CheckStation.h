#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "device/ConnectionStatus.h"
#include "qc/Checklist.h"

class ChecklistPanel;
class ResultRecorder;
class SerialNumberDialog;
class Trace;
class QWidget;

// The check of each connected unit, between the window and the pieces that
// do the work: it begins a check when a unit connects and ends it when the
// unit goes or the operator ends it, shows it on the checklist panel, writes
// the check and verdict trace events, asks for a serial number when the
// station wants one and the unit has none, and hands every ended check to
// the results recorder with the station, the account and the serial.
//
// Ended checks are only queued (ResultRecorder::Record): nothing here waits
// for a disk or a server. A check that ends while its serial is still being
// asked for is held until the dialog closes (or the next check begins, or
// the window shuts down: then it goes without a serial), so it is never lost.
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
  };

  explicit CheckStation(Services services, Checklist::UtcClock clock = {}, QObject* parent = nullptr);
  ~CheckStation() override;

  Checklist& checklist() { return m_checklist; }
  const Checklist& checklist() const { return m_checklist; }
  void setModels(std::shared_ptr<const QcModels> models, std::string problem) {
    m_checklist.setModels(std::move(models), std::move(problem));
  }

  // A unit's connection reached the window; `usbSerial` is the unit's own
  // serial number, empty to take the one of the connection status last told
  // (none when the unit has none).
  void OnConnected(const DeviceInfo& info, int battery, const std::string& usbSerial = {});
  // The report timing of the connection that ended, then the disconnection.
  void OnConnectionTiming(const TimingFigures& timing) { m_checklist.OnTiming(timing); }
  void OnDisconnected();
  // Where the search for a unit stands (shown while no check runs).
  void OnConnectionStatus(const ConnectionStatus& status);
  // Once a second: the live report timing (when known) and the waiting counts.
  void OnTick(const std::optional<TimingFigures>& timing);
  // The operator's command: the check under way ends, its pending items fail.
  void EndCheck();
  // At shut-down: a check under way ends like EndCheck, a held one is queued.
  void Shutdown();
  // A message of the results recorder (from any thread, posted here): shown
  // on the panel; empty clears it.
  void OnStoreMessage(const QString& message);

  // The serial dialog open now, if any (tests).
  SerialNumberDialog* serialDialog() const;

 private:
  void OnItemChanged(const CheckItem& item, bool stateChanged);
  void OnEnded(const CheckResult& result);
  void AskSerial(const DeviceInfo& info);
  void SerialAnswered(const std::optional<QString>& serial);
  void Release(CheckResult result);  // traced and queued
  void ShowCheck();                  // the check under way or the last one, with its serial
  void ShowStatus();
  void ShowWaiting();

  Services m_services;
  Checklist m_checklist;
  std::string m_serial;                         // of the check under way
  bool m_serialAsked = false;                   // the dialog is open for the check under way
  std::optional<CheckResult> m_held;            // ended while its serial was asked for
  QPointer<SerialNumberDialog> m_serialDialog;  // owned by its parent; deletes itself
  ConnectionStatus m_status;
  bool m_connected = false;
};
