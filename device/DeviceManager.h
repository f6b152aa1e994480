#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/BleTransport.h"
#include "device/DeviceChange.h"
#include "device/DeviceConnection.h"
#include "device/DeviceDiscovery.h"
#include "device/IHidBackend.h"
#include "device/IReportTap.h"
#include "device/IUsbBackend.h"
#include "device/OpenHandles.h"
#include "system/ThreadSafety.h"

class IConnectionObserver;
class ITabletDataHander;

// The one object through which the program reaches a tablet. Its worker
// thread runs a DeviceConnection: while none is connected it looks for the
// tablet at once after a device change and otherwise once per search period
// (a second unless the owner, told of every device change, makes it longer;
// see SetSearchPeriod), reads its reports
// one at a time and hands them to the window through ITabletDataHander; when
// a read fails it closes the connection (the tablet gets the close request)
// and tells the window.
//
// Every member below is thread-safe as stated; the connection's steps are
// DeviceConnection's and run on the worker only.
//
// Threads and state:
// - The worker thread (RunWorker) owns m_connection: it alone opens,
//   replaces and closes the handles, reads reports and calls the handler.
// - Any thread may send vendor commands (SendFeatureCommand,
//   SetCalibrationOffset, DumpStringIndex): they use the connection's
//   handles under OpenHandles' lock (see there).
// - m_wakeMutex guards only the worker's idle wait; m_infoMutex only the
//   product name the worker publishes.
// - The BLE transport's containers are fed by the Bluetooth threads, and
//   OnDeviceChange reaches it from any thread; see BleTransport.
class DeviceManager {
 public:
  using LogSink = DeviceConnection::LogSink;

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
  // Told each change of the connection status (a matching node that cannot
  // be opened, a connection and its node, nothing found); may be null.
  void SetStatusObserver(IConnectionObserver* observer) { m_statusObserver = observer; }
  // Taps see each connection and each report as read, before the handler
  // (recordings, report timing); called in the order added.
  void AddReportTap(IReportTap* tap) { m_taps.push_back(tap); }

  // Starts the worker thread.
  void RunWorker();
  // Stops and joins the worker and closes the connection. Safe to call twice.
  // A read in flight is cut short where the backend can (the virtual bus);
  // elsewhere it ends within its timeout (100 ms).
  // Bounded even with a tablet that stalls its answers: a connection attempt
  // in progress ends after the request in flight, and the close request
  // follows (each request times out within about a second).
  void Stop();
  // How long the idle worker waits for a device change before looking again
  // when its last look found no matching node; kDefaultSearchPeriod unless
  // set. An owner whose change source tells every arrival makes it long (the
  // look is then only a fallback); a matching node that could not be opened
  // or reached is still looked at again after kDefaultSearchPeriod, since no
  // device change may follow. Any thread; the next wait uses it.
  void SetSearchPeriod(std::chrono::milliseconds period) { m_searchPeriodMs = period.count(); }
  static constexpr std::chrono::milliseconds kDefaultSearchPeriod{1000};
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
  // The battery level read at connection time; any thread.
  std::u16string GetBatteryLevel(int32_t* level) const;
  // The product name read at connection time; any thread.
  std::u16string productName() const;

  // Whether a tablet is connected; any thread.
  bool tabletConnected() const { return m_connected.load(); }
  uint64_t connectAttempts() const { return m_connectAttempts.load(); }
  // Bluetooth LE pen-data notifications dropped beyond the queue's bound, for
  // life; any thread.
  uint64_t bleNotificationsDropped() const;

 private:
  void Worker();
  // After a connection attempt or a close: what other threads may read, and
  // the status when it changed.
  void Publish();
  void TapsClosed(const char* reason);

  OpenHandles m_handles;
  DeviceConnection m_connection;  // the worker's (or Stop's, once it is joined)
  ITabletDataHander* m_handler = nullptr;
  IConnectionObserver* m_statusObserver = nullptr;
  ConnectionStatus m_lastStatus;  // the worker's
  std::vector<IReportTap*> m_taps;
  bool m_tapsOpen = false;  // the taps were told of an open connection (worker; Stop once joined)

  std::thread m_worker;
  std::atomic<bool> m_stopRequested{false};
  std::atomic<bool> m_connected{false};
  std::atomic<uint64_t> m_connectAttempts{0};
  std::atomic<int32_t> m_batteryLevel{0};
  std::atomic<int64_t> m_searchPeriodMs{kDefaultSearchPeriod.count()};
  mutable Mutex m_infoMutex;
  std::u16string m_productName GUARDED_BY(m_infoMutex);
  Mutex m_wakeMutex;
  std::condition_variable m_wake;
  bool m_wakePending GUARDED_BY(m_wakeMutex) = false;
};
