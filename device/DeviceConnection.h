#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "device/BleTransport.h"
#include "device/ConnectionFacts.h"
#include "device/ConnectionStatus.h"
#include "device/DeviceDiscovery.h"
#include "device/DeviceInfo.h"
#include "device/DeviceQueries.h"
#include "device/IHidBackend.h"
#include "device/IUsbBackend.h"
#include "device/OpenHandles.h"

// One connection to a tablet, step by step: it finds the tablet, opens it
// over Bluetooth LE, HID or the vendor USB interface (in that order), asks it
// for its identity, reads its reports one at a time and closes it (the
// tablet gets the close request). DeviceManager runs these steps on its
// worker thread; tests call them directly.
//
// Threads: single-threaded. Every step runs on one thread at a time (the
// device worker), apart from RequestStop, which any thread may call. The
// handles it opens are shared with the vendor command channel through
// OpenHandles; the BLE transport's containers are fed by the Bluetooth
// threads (see BleTransport).
class DeviceConnection {
 public:
  using LogSink = std::function<void(const std::u16string& line)>;

  // gatt may be null: no Bluetooth LE. bleOutput receives the BLE
  // transport's diagnostics (standard output when unset).
  DeviceConnection(IHidBackend& hid, IUsbBackend& usb, OpenHandles& handles, LogSink log = {},
                   IGattBackend* gatt = nullptr, BleTransport::PrintSink bleOutput = {});
  // Closes the connection.
  ~DeviceConnection();
  DeviceConnection(const DeviceConnection&) = delete;
  DeviceConnection& operator=(const DeviceConnection&) = delete;

  void SetVendorIds(const VendorIdSet& vendorIds) { m_vendorIds = vendorIds; }

  // Any thread: a connection attempt in progress ends after the request in
  // flight (no further query is sent; what was opened is closed, with the
  // close request) and gives no connection. Until ClearStop.
  void RequestStop() { m_stopRequested = true; }
  void ClearStop() { m_stopRequested = false; }

  bool IsConnected() const;
  // Closes what is open, then tries Bluetooth LE, HID and the vendor USB
  // interface in turn. False, with nothing open, after RequestStop.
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
  // Closes every carrier: the vendor USB interface and the HID handles get
  // the close request first, the BLE service the close command.
  void CloseSteps();

  // What the last connection's queries gave; a failed query leaves its
  // part as it was.
  const DeviceInfo& deviceInfo() const { return m_deviceInfo; }
  const std::u16string& productName() const { return m_productName; }
  int32_t batteryLevel() const { return m_batteryLevel; }
  // Where the search stands: connected (through which node), or the
  // matching nodes the last TryConnect could not open, or nothing found.
  ConnectionStatus Status() const;
  // The last TryConnect found a matching node it could not connect through
  // (one it could not open, or a Bluetooth LE tablet whose link did not come
  // up): worth looking again soon even when no device change is told.
  bool MissedACandidate() const { return !m_refused.empty() || m_bleMissed; }
  // The open connection's carrier, node, raw answers and identity.
  ConnectionFacts Facts() const;
  BleTransport& ble() { return m_ble; }
  const BleTransport& ble() const { return m_ble; }

 private:
  void Close_USB();
  void CloseHidRead();
  void NoteRefused(const DeviceCandidate& candidate, int error);
  void Log(const std::u16string& line);
  void LogReadFailure(int which, int error);

  // String request n over the open carrier; the whole answer buffer, also
  // kept in m_answers.
  std::optional<std::vector<uint8_t>> RequestString(Carrier carrier, int index, std::size_t size);
  std::optional<std::vector<uint8_t>> AskString(Carrier carrier, int index, std::size_t size);
  void RunQueries(Carrier carrier);

  IHidBackend& m_hid;
  IUsbBackend& m_usb;
  OpenHandles& m_handles;
  DeviceDiscovery m_discovery;
  LogSink m_log;
  VendorIdSet m_vendorIds{kTabletVendorId};

  // The open handles, installed in m_handles; valid until taken away there.
  IHidDevice* m_readHandle = nullptr;
  IUsbDevice* m_usbInterface = nullptr;
  bool m_usbPipe = false;  // pipe 0 found

  std::vector<RefusedNode> m_refused;  // the last TryConnect's
  bool m_bleMissed = false;            // the last TryConnect's: a Bluetooth LE tablet found, not reached
  std::u16string m_identity;           // the open connection's identity text
  std::string m_node;                  // and node
  std::string m_serialNumber;          // and its USB serial number (HID), if any

  DeviceInfo m_deviceInfo;
  std::u16string m_productName;
  int32_t m_batteryLevel = 0;
  // The last connection's carrier and raw answers (ConnectionFacts, with
  // m_node).
  Carrier m_carrier = Carrier::Hid;
  std::map<int, std::optional<std::vector<uint8_t>>> m_answers;

  BleTransport m_ble;
  std::atomic<bool> m_stopRequested{false};  // any thread
};
