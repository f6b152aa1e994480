#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/virtual/VirtualDevice.h"
#include "platform/virtual/VirtualModel.h"

// A Bluetooth virtual tablet model as the GATT server of a Bluetooth LE
// peripheral, in the shape BlueZ's GATT server API wants it: a tree of
// services, characteristics and descriptors under one root object path, each
// with a 16-bit UUID, flags and, where readable, a value.
//
// - 0xFFE0, the vendor service: pen data 0xFFE1 (notify) and commands
//   0xFFE2 (write without response, notify). The command frames and pen
//   reports go through a VirtualDevice of the model, the same code that
//   answers the in-process virtual peer: a frame CD <code> is answered with
//   the model's reply for that code, a 12-byte pen report is notified as the
//   14-byte notification that carries it.
// - 0x180A, device information: PnP ID 0x2A50 (USB vendor id source, the
//   model's vendor and product ids, version 1.00).
// - 0x1812, HID over GATT: HID information 0x2A4A, report map 0x2A4B (the
//   report descriptor of the model's first HID interface), protocol mode
//   0x2A4E, one input report 0x2A4D per input report id of that descriptor
//   (each with its report reference 0x2908), HID control point 0x2A4C.
//
// Every request is told to the recorder as one line. Notifications go to
// the notifier only while that characteristic's notifications are on (as
// the client asked through StartNotify). Not thread-safe: one thread (the
// peripheral's event loop) calls it.
class BleGattApplication {
 public:
  struct Descriptor {
    std::string path;
    uint16_t uuid = 0;
    std::vector<std::string> flags;
    std::vector<uint8_t> value;
  };
  struct Characteristic {
    std::string path;
    uint16_t uuid = 0;
    std::vector<std::string> flags;
    std::vector<uint8_t> value;  // what a read gives
    std::vector<Descriptor> descriptors;
    uint16_t deviceHandle = 0;  // the VirtualDevice characteristic behind it, or 0
    bool notifying = false;
  };
  struct Service {
    std::string path;
    uint16_t uuid = 0;
    std::vector<Characteristic> characteristics;
  };
  // An empty error is success; otherwise a BlueZ error name
  // ("org.bluez.Error.InvalidOffset", ...).
  struct Result {
    std::string error;
    std::vector<uint8_t> value;
    bool ok() const { return error.empty(); }
  };
  using Recorder = std::function<void(const std::string& line)>;
  using Notifier = std::function<void(const std::string& path, const std::vector<uint8_t>& value)>;

  static constexpr uint16_t kVendorService = 0xFFE0;
  static constexpr uint16_t kPenData = 0xFFE1;
  static constexpr uint16_t kCommand = 0xFFE2;
  static constexpr uint16_t kDeviceInformation = 0x180A;
  static constexpr uint16_t kPnpId = 0x2A50;
  static constexpr uint16_t kHidService = 0x1812;
  static constexpr uint16_t kHidInformation = 0x2A4A;
  static constexpr uint16_t kReportMap = 0x2A4B;
  static constexpr uint16_t kHidControlPoint = 0x2A4C;
  static constexpr uint16_t kReport = 0x2A4D;
  static constexpr uint16_t kProtocolMode = 0x2A4E;
  static constexpr uint16_t kReportReference = 0x2908;

  // model must be a Bluetooth model with a HID interface.
  BleGattApplication(VirtualModel model, std::string root, Recorder recorder, Notifier notifier);
  BleGattApplication(const BleGattApplication&) = delete;
  BleGattApplication& operator=(const BleGattApplication&) = delete;

  const std::string& root() const { return m_root; }
  const std::vector<Service>& services() const { return m_services; }
  const VirtualModel& model() const { return m_device->model(); }
  // The characteristic or descriptor at path, or null.
  const Characteristic* FindCharacteristic(const std::string& path) const;
  const Descriptor* FindDescriptor(const std::string& path) const;
  // The path of the characteristic with that UUID (empty when none).
  std::string PathOf(uint16_t uuid) const;

  Result Read(const std::string& path, uint16_t offset, uint16_t mtu);
  // type: "command" (write without response), "request" or "reliable".
  Result Write(const std::string& path, const std::vector<uint8_t>& value, uint16_t offset, const std::string& type,
               uint16_t mtu);
  Result StartNotify(const std::string& path);
  Result StopNotify(const std::string& path);
  // The link went away (dropped, or BlueZ left): every notification is off.
  void StopAllNotifications();

  bool penNotifying() const;
  // Notifies the next pen report of the circle (when pen notifications are on).
  void SendPenReport();
  // Pen reports notified since pen notifications were last turned on.
  uint64_t penReportsSent() const { return m_penSent; }

  // The 12-byte HID report ids of the model's first HID interface's
  // descriptor that are input reports, in descriptor order.
  static std::vector<uint8_t> InputReportIds(const std::vector<uint8_t>& reportDescriptor);

 private:
  Characteristic* MutableCharacteristic(const std::string& path);
  void Build();
  void Record(const std::string& line);

  std::string m_root;
  Recorder m_recorder;
  Notifier m_notifier;
  std::shared_ptr<VirtualDevice> m_device;
  std::vector<Service> m_services;
  uint64_t m_penIndex = 0;
  uint64_t m_penSent = 0;
};

// "0000ffe0-0000-1000-8000-00805f9b34fb"
std::string BluetoothUuidText(uint16_t uuid);
