#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceChange.h"
#include "device/IGattBackend.h"
#include "device/NotificationQueue.h"
#include "device/ReplyTable.h"
#include "device/TabletProtocol.h"
#include "system/ThreadSafety.h"

// The way to a tablet paired over Bluetooth LE: it opens the tablet's vendor
// GATT service 0xFFE0, picks its pen-data (0xFFE1, notifiable) and command
// (0xFFE2, writable without response) characteristics, subscribes to both,
// writes 8-byte command frames and routes every notification: pen data into
// the notification queue, command replies into the reply table. It decodes
// nothing.
//
// Threads and state:
// - The device worker owns the connection: ConnectBLE, SendCommand,
//   CloseBLE, IsOpen and the service, subscriptions and characteristics.
// - The platform's threads call OnCommandValueChanged and
//   OnPenDataValueChanged; they touch only the queue and the reply table,
//   which have their own locks.
// - Any thread (the GUI thread with device changes) may call OnDeviceChange.
//   The device path and the link path are guarded by m_pathMutex, held only
//   to copy or change them.
// - Diagnostics go to the print sink (standard output by default).
class BleTransport {
 public:
  using PrintSink = std::function<void(const std::string& text)>;

  static constexpr uint16_t kServiceUuid = Ble::kServiceUuid;
  static constexpr uint16_t kPenDataUuid = Ble::kPenDataUuid;
  static constexpr uint16_t kCommandUuid = Ble::kCommandUuid;
  static constexpr uint8_t kCommandFrameStart = Ble::kFrameStart;
  static constexpr uint8_t kCloseCommand = Ble::kClose;
  static constexpr std::size_t kCommandFrameSize = Ble::kCommandFrameSize;
  static constexpr std::chrono::milliseconds kCommandPause{100};
  // How long a query waits for its reply at most. Over BlueZ a reply takes
  // two D-Bus hops and two radio exchanges each way and came after more than
  // 100 ms on a busy station; 1 s is also what a pen-data read waits.
  static constexpr std::chrono::milliseconds kReplyWait{1000};

  // backend may be null: a system without Bluetooth LE.
  explicit BleTransport(IGattBackend* backend, PrintSink print = {});
  ~BleTransport();
  BleTransport(const BleTransport&) = delete;
  BleTransport& operator=(const BleTransport&) = delete;

  bool LoadGattApi();
  // Opens the first present 0xFFE0 service that opens, picks its
  // characteristics and subscribes to them. True once the service is open,
  // whatever the subscriptions gave.
  bool ConnectBLE();
  bool DiscoverCharacteristics();
  // Writes CD <code> 00 00 00 00 00 00 and pauses 100 ms whatever the
  // result. False at once when not open or the path is empty.
  bool SendCommand(uint8_t code);
  // Writes CD <code> 00 00 00 00 00 00 and waits for the tablet's reply with
  // that code: until it comes, at most kReplyWait. The reply (its first 128
  // bytes, ReplyTable's cut), or nothing when not open, the path is empty,
  // the write failed (at once) or no reply came in time. A reply stored
  // before the write (an earlier command's, or another connection's) is
  // never taken for this one's.
  std::optional<std::vector<uint8_t>> Query(uint8_t code);
  // Sends the close command, unsubscribes (command, then pen data) and
  // closes the service. Always true; nothing when not open.
  bool CloseBLE();

  // A device came or went. The connection's path is emptied (the worker then
  // drops the connection) when the tablet's own Bluetooth HID interface or
  // its GATT device goes away; other devices do not matter.
  int OnDeviceChange(const DeviceChangeEvent& event);
  void OnCommandValueChanged(const uint8_t* data, std::size_t size);
  void OnPenDataValueChanged(const uint8_t* data, std::size_t size);

  // Worker: whether the service is open.
  bool IsOpen() const { return m_service != nullptr; }
  // Worker: whether the link is usable for reading (open, path not emptied,
  // the platform link up).
  bool Usable() const;
  // Any thread.
  std::string devicePath() const;
  // Worker, before ConnectBLE: the Bluetooth HID interface that discovery
  // saw, whose removal ends the connection.
  void SetLinkPath(std::string path);

  NotificationQueue& queue() { return m_queue; }
  const NotificationQueue& queue() const { return m_queue; }
  ReplyTable& replies() { return m_replies; }
  const GattCharacteristic& penDataCharacteristic() const { return m_penData; }
  const GattCharacteristic& commandCharacteristic() const { return m_command; }

 private:
  std::unique_ptr<IGattService> OpenFirstService();
  void SetDevicePath(std::string path);
  void Print(const std::string& text);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));

  IGattBackend* m_backend;
  PrintSink m_print;
  bool m_loaded = false;

  // Worker only.
  std::unique_ptr<IGattService> m_service;
  uint64_t m_penDataEventHandle = 0;
  uint64_t m_commandEventHandle = 0;
  GattCharacteristic m_penData;
  GattCharacteristic m_command;

  mutable Mutex m_pathMutex;
  std::string m_devicePath GUARDED_BY(m_pathMutex);
  std::string m_linkPath GUARDED_BY(m_pathMutex);

  NotificationQueue m_queue;
  ReplyTable m_replies;
};

// Picks the two characteristics from a list in the platform's order: a
// notifiable entry reading 0xFFE1 becomes the pen-data characteristic, an
// entry writable without response reading 0xFFE2 the command one; a later
// match replaces an earlier one, and without a match the old one stays.
void SelectCharacteristics(const std::vector<GattCharacteristic>& list, GattCharacteristic* penData,
                           GattCharacteristic* command);
