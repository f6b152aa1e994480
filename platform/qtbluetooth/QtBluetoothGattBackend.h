#pragma once

#include <QObject>
#include <QThread>
#include <memory>
#include <string>
#include <vector>

#include "device/IGattBackend.h"

// GATT over Qt Bluetooth (BlueZ over D-Bus on Linux).
//
// Threads: Qt Bluetooth needs an event loop, so every Qt Bluetooth object
// lives on this backend's own thread (m_thread, started by Load, which also
// makes the system bus connection there).
// The device worker calls the backend and its services synchronously; each
// call posts its work to that thread and waits a bounded time for the
// answer (kOpenTimeout to connect, kCallTimeout otherwise), never longer.
// Value handlers run on the backend's thread.
//
// Devices are found through BlueZ's object list on the system bus: a device
// counts as present when it is connected or paired and lists the service.
// Without a system bus, without BlueZ or without an adapter nothing is
// found, no Qt Bluetooth object is made and nothing is printed.
class QtBluetoothGattBackend final : public IGattBackend {
 public:
  static constexpr int kOpenTimeoutMs = 3000;
  static constexpr int kCallTimeoutMs = 500;

  QtBluetoothGattBackend();
  ~QtBluetoothGattBackend() override;
  QtBluetoothGattBackend(const QtBluetoothGattBackend&) = delete;
  QtBluetoothGattBackend& operator=(const QtBluetoothGattBackend&) = delete;

  bool Load() override;
  std::vector<std::string> ServicePaths(uint16_t serviceUuid) override;
  int Open(const std::string& path, uint16_t serviceUuid, std::unique_ptr<IGattService>* service) override;

 private:
  QThread m_thread;
  QObject* m_context = nullptr;  // lives on m_thread; parent of the links
};
