#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <cstdio>
#include <memory>
#include <string>

#include "hil/BleGattApplication.h"

// A virtual tablet as a Bluetooth LE peripheral on one controller, through
// BlueZ's own GATT server and advertising API on the system bus:
// the application's objects (BleGattApplication) are exported under one
// root path and registered with the adapter's GattManager1, and one
// advertisement (connectable, general discoverable, the vendor and HID
// services, the model's name) with its LEAdvertisingManager1.
//
// Why BlueZ's D-Bus API and not Qt Bluetooth's peripheral role: Qt 6.4's
// peripheral role on Linux drives the controller itself (a raw HCI socket
// for advertising, its own ATT socket), beside the bluetoothd that owns the
// same controller; through D-Bus one stack stays in charge, as on a real
// station, and BlueZ's HID over GATT and pairing come with it.
//
// It is also the default pairing agent (no input, no output: Just Works
// pairing is confirmed, passkeys and PIN codes are refused).
//
// It follows bluetoothd: when org.bluez leaves the bus every notification is
// off; when it comes back the application and the advertisement are
// registered again.
//
// Cues (Drop, Return) come from the control channel: Drop stops advertising
// and disconnects every device connected to the adapter (the peripheral
// drops the link); Return advertises again.
//
// Log lines ("[seconds] TEXT") say what the peripheral received and did:
// every read and write with its options (offset, MTU, type), notifications
// switched on and off, command replies, pen reports sent, connections,
// registration, cues. Everything runs on the thread of the event loop.
class BluezPeripheral final : public QObject {
  Q_OBJECT

 public:
  struct Options {
    QString adapter = QStringLiteral("hci1");
    int rateHz = 200;
    uint64_t burst = 0;  // pen reports per subscription; 0: no end
    // The pen comes into range once the command with this code was answered
    // with pen notifications on, on each connection (-1: as soon as pen
    // notifications are turned on).
    int penAfter = -1;
    std::string logPath;
  };

  BluezPeripheral(VirtualModel model, Options options, QDBusConnection bus);
  ~BluezPeripheral() override;

  // Exports the objects and starts following bluetoothd; false with a
  // reason when the bus cannot be used.
  bool Start(QString* error);
  void Drop();
  void Return();
  void Mark(const QString& text);
  // Unregisters from BlueZ (bounded waits) before the process ends.
  void Shutdown();

  void Log(const std::string& line);
  BleGattApplication& application() { return *m_app; }
  // Called by the object tree: a method call on one of the exported objects.
  bool HandleCall(const QDBusMessage& message, const QDBusConnection& connection);
  QString Introspect(const QString& path) const;

 private slots:
  void OnPropertiesChanged(const QDBusMessage& message);

 private:
  void OnBluezUp();
  void OnBluezDown();
  void Register(int attempt);
  void RegisterAgent();
  void RegisterAdvertisement();
  void OnPenTick();
  void StartPenStream();
  void StopPenStream();
  void Notify(const std::string& path, const std::vector<uint8_t>& value);
  QVariantMap Properties(const QString& path, const QString& interface) const;
  QString AdapterPath() const { return QStringLiteral("/org/bluez/") + m_options.adapter; }

  Options m_options;
  QDBusConnection m_bus;
  std::unique_ptr<BleGattApplication> m_app;
  std::unique_ptr<QDBusVirtualObject> m_tree;
  FILE* m_log = nullptr;
  QElapsedTimer m_clock;
  QTimer m_penTimer;
  QElapsedTimer m_penClock;
  uint64_t m_penDue = 0;
  uint64_t m_streamStart = 0;  // pen reports sent before this stream began
  bool m_bluezUp = false;
  bool m_advertising = false;
  bool m_away = false;  // after Drop, until Return
  bool m_announced = false;
  uint64_t m_generation = 0;  // counts bluetoothd's arrivals; stale replies are ignored
};
