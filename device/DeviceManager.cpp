/*
 * Runs the connection loop on one worker thread and passes each report it reads to the taps first
 * and the handler second. After a connection attempt, or the close that follows a failed read,
 * Publish copies battery level, product name and status out of m_connection, so callers on other
 * threads read those copies. Stop raises the flag, wakes the worker wherever it waits, joins it,
 * and only then closes the connection itself. The handler, observer and tap list have no lock, so
 * set them before RunWorker.
 */
#include "device/DeviceManager.h"

#include <array>
#include <chrono>

#include "device/ConnectionStatus.h"
#include "device/ITabletDataHander.h"
#include "device/VendorCommands.h"
#include "system/IClock.h"

DeviceManager::DeviceManager(IHidBackend& hid, IUsbBackend& usb, LogSink log, IGattBackend* gatt,
                             BleTransport::PrintSink bleOutput)
    : m_connection(hid, usb, m_handles, std::move(log), gatt, std::move(bleOutput)) {}

DeviceManager::~DeviceManager() {
  Stop();
}

void DeviceManager::SetVendorIds(const VendorIdSet& vendorIds) {
  m_connection.SetVendorIds(vendorIds);
}

void DeviceManager::RunWorker() {
  if (!m_worker.joinable()) {
    // Both stop marks are cleared before the thread starts; left set after an earlier Stop,
    // m_stopRequested would end the new worker after a single pass.
    m_stopRequested = false;
    m_connection.ClearStop();
    m_worker = std::thread([this] { Worker(); });
  }
}

void DeviceManager::Stop() {
  m_stopRequested = true;
  m_connection.RequestStop();              // a connection attempt ends after the request in flight
  m_handles.WakeRead();                    // a read in flight returns at once where the backend can
  m_connection.ble().queue().Interrupt();  // a worker waiting for BLE pen data returns at once
  // Comes after m_stopRequested is set, so an idle worker that wakes here finds the flag at the
  // loop's condition.
  NotifyDeviceChange();
  if (m_worker.joinable()) {
    m_worker.join();
  }
  m_connection.CloseSteps();
  m_connected = false;
  TapsClosed("closed");
}

void DeviceManager::TapsClosed(const char* reason) {
  // Pairs each OnConnectionOpened with one close: a Stop that follows a disconnect finds the flag
  // already cleared and tells the taps nothing.
  if (!m_tapsOpen) return;
  m_tapsOpen = false;
  const int64_t nowNs = SteadyNowNs();
  for (IReportTap* tap : m_taps) tap->OnConnectionClosed(nowNs, reason);
}

void DeviceManager::NotifyDeviceChange() {
  {
    MutexLock lock(m_wakeMutex);
    m_wakePending = true;
  }
  m_wake.notify_all();
}

void DeviceManager::OnDeviceChange(const DeviceChangeEvent& event) {
  m_connection.ble().OnDeviceChange(event);
  NotifyDeviceChange();
}

void DeviceManager::Publish() {
  m_batteryLevel = m_connection.batteryLevel();
  {
    MutexLock lock(m_infoMutex);
    m_productName = m_connection.productName();
  }
  // Runs outside m_infoMutex, so an observer may call productName() without deadlock.
  ConnectionStatus status = m_connection.Status();
  if (status != m_lastStatus) {
    m_lastStatus = std::move(status);
    if (m_statusObserver != nullptr) {
      m_statusObserver->OnConnectionStatus(m_lastStatus);
    }
  }
}

void DeviceManager::Worker() {
  std::array<uint8_t, 64> buffer{};
  int length = 0;
  do {
    if (m_connection.IsConnected()) {
      if (m_connection.DoReadData(buffer.data(), &length)) {
        if (length != 0 && !m_taps.empty()) {
          const int64_t readNs = SteadyNowNs();
          for (IReportTap* tap : m_taps) tap->OnReportRead(buffer.data(), length, readNs);
        }
        if (length != 0 && m_handler != nullptr) {
          m_handler->OnTabletData(buffer.data(), length, m_connection.deviceInfo().reportKind);
        }
      } else {
        m_connection.CloseSteps();
        m_connected = false;
        Publish();
        TapsClosed("disconnected");
        if (m_handler != nullptr) {
          m_handler->OnDeviceDisconnected(m_connection.deviceInfo());
        }
      }
    } else {
      ++m_connectAttempts;
      const bool connected = m_connection.TryConnect();
      Publish();
      // Set after Publish and before the handler call: a thread that sees tabletConnected() true
      // finds the new battery level and name already in place.
      m_connected = connected;
      if (connected) {
        if (!m_taps.empty()) {
          const ConnectionFacts facts = m_connection.Facts();
          const int64_t nowNs = SteadyNowNs();
          for (IReportTap* tap : m_taps) tap->OnConnectionOpened(facts, nowNs);
          m_tapsOpen = true;
        }
        if (m_handler != nullptr) {
          m_handler->OnDeviceConnected(m_connection.deviceInfo());
        }
      } else {
        // With a search period of 60000 ms, a missed candidate is still retried after 1000 ms.
        const auto period =
            m_connection.MissedACandidate() ? kDefaultSearchPeriod : std::chrono::milliseconds(m_searchPeriodMs.load());
        MutexLock lock(m_wakeMutex);
        // The deadline is fixed before the loop, so spurious wakeups don't lengthen the wait. A
        // change that arrived during the attempt has left m_wakePending set, which skips the wait;
        // several such changes lead to one retry.
        const auto retry = std::chrono::steady_clock::now() + period;
        while (!m_wakePending && lock.WaitUntil(m_wake, retry) == std::cv_status::no_timeout) {
        }
        m_wakePending = false;
      }
    }
  } while (!m_stopRequested);
}

std::u16string DeviceManager::SendFeatureCommand(uint16_t command, int32_t value) {
  return m_handles.SendFeatureCommand(command, value);
}

std::u16string DeviceManager::SetCalibrationOffset(int axis, int32_t value) {
  return SendFeatureCommand(CalibrationCommand(axis), value);
}

std::u16string DeviceManager::DumpStringIndex(uint16_t index) {
  return m_handles.DumpStringIndex(index);
}

std::u16string DeviceManager::GetBatteryLevel(int32_t* level) const {
  // Null is accepted and the result is success either way; the level is 0 until the first Publish.
  if (level != nullptr) {
    *level = m_batteryLevel.load();
  }
  return ResultText::kSuccess;
}

std::u16string DeviceManager::productName() const {
  MutexLock lock(m_infoMutex);
  return m_productName;
}

uint64_t DeviceManager::bleNotificationsDropped() const {
  return m_connection.ble().queue().dropped();
}
