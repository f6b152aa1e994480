#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/BleTransport.h"
#include "device/DeviceChange.h"
#include "device/DeviceDiscovery.h"
#include "device/DeviceInfo.h"
#include "device/DeviceQueries.h"
#include "device/IHidBackend.h"
#include "device/IUsbBackend.h"

class ITabletDataHander;

// The one object through which the program reaches a tablet: it finds the
// tablet (about once a second while none is connected, at once after a
// device-change notification), opens it over Bluetooth LE, HID or the
// vendor USB interface (in that order), asks it for its identity, reads its reports one at a time and
// hands them to the window through ITabletDataHander; when a read fails it
// closes the connection (the tablet gets the close request) and tells the
// window.
//
// Threads and state:
// - The worker thread (RunWorker) owns the connection: it alone opens,
//   replaces and closes the handles, reads reports, and writes
//   m_deviceInfo, m_productName and m_batteryLevel. It calls the handler.
// - Any thread may send vendor commands (SendFeatureCommand,
//   SetCalibrationOffset, DumpStringIndex). They use the handles under
//   m_handleMutex, which the worker also takes whenever it installs or
//   removes a handle. So a command never sees a handle that is being closed
//   or replaced: the worker waits for the command to end before taking the
//   handle away. The worker reads through its own handles without the lock
//   (no other thread changes them). Nothing else is done under the lock:
//   no handler call, no wait for another lock.
// - m_wakeMutex guards only the worker's idle wait.
// - m_ble is the worker's, apart from its containers (fed by the Bluetooth
//   threads) and OnDeviceChange (any thread); see BleTransport.
class DeviceManager {
 public:
  using LogSink = std::function<void(const std::u16string& line)>;

  // gatt may be null: no Bluetooth LE. bleOutput receives the BLE
  // transport's diagnostics (standard output when unset).
  DeviceManager(IHidBackend& hid, IUsbBackend& usb, LogSink log = {}, IGattBackend* gatt = nullptr,
                BleTransport::PrintSink bleOutput = {});
  // Stops and joins the worker, then closes the connection.
  ~DeviceManager();
  DeviceManager(const DeviceManager&) = delete;
  DeviceManager& operator=(const DeviceManager&) = delete;

  // Before RunWorker.
  void SetVendorIds(const VendorIdSet& vendorIds);
  void SetHandler(ITabletDataHander* handler) { m_handler = handler; }

  // Starts the worker thread.
  void RunWorker();
  // Stops and joins the worker and closes the connection. Safe to call twice.
  void Stop();
  // A device arrived or left: the worker, if idle, tries to connect at once.
  // Any thread.
  void NotifyDeviceChange();
  // A device came or went, with what the system said about it: the BLE
  // transport looks at it, then as NotifyDeviceChange. Any thread.
  void OnDeviceChange(const DeviceChangeEvent& event);

  // Vendor command channel; any thread. Each returns a result text.
  std::u16string SendFeatureCommand(uint16_t command, int32_t value);
  std::u16string SetCalibrationOffset(int axis, int32_t value);
  std::u16string DumpStringIndex(uint16_t index);
  // The battery level read at connection time.
  std::u16string GetBatteryLevel(int32_t* level) const;

  // Whether a connection is open, for threads other than the worker.
  bool connected() const { return m_connected.load(); }
  uint64_t connectAttempts() const { return m_connectAttempts.load(); }

  // --- The worker's steps, public for tests that drive them one by one
  //     without RunWorker (never while the worker runs).
  bool IsConnected() const;
  bool TryConnect();
  bool Connect_HID();
  bool Connect_USB();
  bool ProbeBle();
  // The BLE branch of DoReadData: one pen-data notification (waiting up to
  // 1000 ms) as a 12-byte report with length 14; length 0 when nothing
  // arrived or the notification is not a pen report. False when the link
  // is gone.
  bool ReadBleReport(uint8_t* buffer, int* length);
  // One report into buffer: true while the connection lives (length 0 when
  // nothing arrived within 100 ms), false when it failed.
  bool DoReadData(uint8_t* buffer, int* length);
  void CloseSteps();
  const DeviceInfo& deviceInfo() const { return m_deviceInfo; }
  const std::u16string& productName() const { return m_productName; }
  BleTransport& ble() { return m_ble; }

 private:
  void Worker();
  void Close_USB();
  void CloseHidRead();
  void Log(const std::u16string& line);
  void LogReadFailure(int which, int error);

  // String request n over the open carrier; the whole answer buffer.
  std::optional<std::vector<uint8_t>> RequestString(Carrier carrier, int index, std::size_t size);
  void RunQueries(Carrier carrier);

  IHidBackend& m_hid;
  IUsbBackend& m_usb;
  DeviceDiscovery m_discovery;
  LogSink m_log;

  // Connection handles: written by the worker under m_handleMutex, used by
  // commands under it.
  mutable std::mutex m_handleMutex;
  std::unique_ptr<IHidDevice> m_commandHandle;
  std::unique_ptr<IHidDevice> m_readHandle;
  std::unique_ptr<IUsbDevice> m_usbInterface;
  bool m_usbPipe = false;  // pipe 0 found (worker only)

  // Worker only.
  DeviceInfo m_deviceInfo;
  std::u16string m_productName;
  std::atomic<int32_t> m_batteryLevel{0};
  VendorIdSet m_vendorIds{kTabletVendorId};
  ITabletDataHander* m_handler = nullptr;

  std::thread m_worker;
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_connected{false};
  std::atomic<uint64_t> m_connectAttempts{0};
  std::mutex m_wakeMutex;
  std::condition_variable m_wake;
  bool m_wakePending = false;  // under m_wakeMutex

  BleTransport m_ble;
};
