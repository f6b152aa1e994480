/*
 * Carries bytes between a tablet's GATT service and the program's queue and reply table.
 * ConnectBLE runs discovery, which closes an earlier connection before it opens a new one, then
 * subscribes both handlers. Commands leave through SendCommand, which ignores any answer, or
 * through Query, which sleeps on the reply table until OnCommandValueChanged fills it from another
 * thread. The device path doubles as a sign of life: once OnDeviceChange empties it, commands fail
 * at once, while the service object stays until the worker calls CloseBLE.
 */
#include "device/BleTransport.h"

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <thread>

void SelectCharacteristics(const std::vector<GattCharacteristic>& list, GattCharacteristic* penData,
                           GattCharacteristic* command) {
  for (const GattCharacteristic& c : list) {
    if (c.notifiable && c.ShortField() == BleTransport::kPenDataUuid) {
      *penData = c;
    }
    if (c.writableWithoutResponse && c.ShortField() == BleTransport::kCommandUuid) {
      *command = c;
    }
  }
}

BleTransport::BleTransport(IGattBackend* backend, PrintSink print) : m_backend(backend), m_print(std::move(print)) {
  LoadGattApi();
}

BleTransport::~BleTransport() {
  // The subscribed handlers capture this and use m_queue and m_replies. Those members are declared
  // after m_service and so are destroyed before it, which is why the subscriptions must end here,
  // while both still exist.
  CloseBLE();
  m_replies.Clear();
}

void BleTransport::Print(const std::string& text) {
  if (m_print) {
    m_print(text);
  } else {
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
  }
}

void BleTransport::Printf(const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  // Output longer than 127 characters is cut, not overrun.
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Print(text);
}

bool BleTransport::LoadGattApi() {
  // A null backend leaves m_loaded false, and DiscoverCharacteristics then returns before it would
  // use the pointer.
  m_loaded = m_backend != nullptr && m_backend->Load();
  return m_loaded;
}

std::string BleTransport::devicePath() const {
  MutexLock lock(m_pathMutex);
  return m_devicePath;
}

void BleTransport::SetDevicePath(std::string path) {
  MutexLock lock(m_pathMutex);
  m_devicePath = std::move(path);
}

void BleTransport::SetLinkPath(std::string path) {
  MutexLock lock(m_pathMutex);
  m_linkPath = std::move(path);
}

bool BleTransport::Usable() const {
  return m_service != nullptr && m_service->LinkUp() && !devicePath().empty();
}

std::unique_ptr<IGattService> BleTransport::OpenFirstService() {
  // The first present device offering the service that opens wins.
  for (const std::string& path : m_backend->ServicePaths(kServiceUuid)) {
    // Stored before Open, so that a removal reported while Open is still running matches this path
    // and empties it.
    SetDevicePath(path);
    std::unique_ptr<IGattService> service;
    if (m_backend->Open(path, kServiceUuid, &service) == 0 && service != nullptr) {
      return service;
    }
  }
  SetDevicePath({});
  return nullptr;
}

bool BleTransport::DiscoverCharacteristics() {
  if (!m_loaded) {
    return false;
  }
  // Must precede OpenFirstService, which overwrites the path that SendCommand checks and replaces
  // the service that the event handles belong to.
  CloseBLE();
  m_service = OpenFirstService();
  if (m_service == nullptr) {
    return false;
  }
  std::vector<GattCharacteristic> list;
  const int result = m_service->Characteristics(&list);
  if (result != 0) {
    Printf("BluetoothGATTGetCharacteristics - Actual Data %d", result);
  }
  SelectCharacteristics(list, &m_penData, &m_command);
  return true;
}

bool BleTransport::ConnectBLE() {
  if (!DiscoverCharacteristics()) {
    return false;
  }
  int result = m_service->Subscribe(
      m_command, [this](const uint8_t* data, std::size_t size) { OnCommandValueChanged(data, size); },
      &m_commandEventHandle);
  if (result != 0) {
    // Zero marks "no subscription", so CloseBLE skips the unsubscribe for it.
    m_commandEventHandle = 0;
    Printf("BluetoothGATTRegisterEvent failed - Actual Data %d", result);
  }
  result = m_service->Subscribe(
      m_penData, [this](const uint8_t* data, std::size_t size) { OnPenDataValueChanged(data, size); },
      &m_penDataEventHandle);
  if (result != 0) {
    m_penDataEventHandle = 0;
    Printf("BluetoothGATTRegisterEvent failed - Actual Data %d", result);
  }
  return true;
}

bool BleTransport::SendCommand(uint8_t code) {
  if (m_service == nullptr || devicePath().empty()) {
    return false;
  }
  const std::array<uint8_t, kCommandFrameSize> frame{kCommandFrameStart, code, 0, 0, 0, 0, 0, 0};
  const int result = m_service->WriteWithoutResponse(m_command, frame.data(), frame.size());
  std::this_thread::sleep_for(kCommandPause);
  return result == 0;
}

std::optional<std::vector<uint8_t>> BleTransport::Query(uint8_t code) {
  if (m_service == nullptr || devicePath().empty()) {
    return std::nullopt;
  }
  // The mark comes before the write: a tablet may answer before the write
  // call returns.
  const uint64_t mark = m_replies.Mark();
  const std::array<uint8_t, kCommandFrameSize> frame{kCommandFrameStart, code, 0, 0, 0, 0, 0, 0};
  // A failed write short-circuits the wait, so it costs no reply timeout.
  if (m_service->WriteWithoutResponse(m_command, frame.data(), frame.size()) != 0 ||
      !m_replies.WaitForNewer(code, mark, kReplyWait)) {
    return std::nullopt;
  }
  std::array<uint8_t, ReplyTable::kFetchCapacity> reply{};
  int length = 0;
  if (!m_replies.Fetch(code, reply.data(), &length)) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(reply.begin(), reply.begin() + length);
}

bool BleTransport::CloseBLE() {
  if (m_service == nullptr) {
    return true;
  }
  // Needs the service still open. If a removal has emptied the path, this returns at once without
  // the 100 ms pause, and the cleanup below still runs.
  SendCommand(kCloseCommand);
  if (m_commandEventHandle != 0) {
    if (m_service->Unsubscribe(m_commandEventHandle) == 0) {
      Print("BLE UnregisterEvent m_commandEventHandle\n");
    }
    // Cleared even when Unsubscribe fails, so the old handle is never used with a later service.
    m_commandEventHandle = 0;
  }
  if (m_penDataEventHandle != 0) {
    if (m_service->Unsubscribe(m_penDataEventHandle) == 0) {
      Print("BLE UnregisterEvent m_penDataEventHandle\n");
    }
    m_penDataEventHandle = 0;
  }
  m_service.reset();
  return true;
}

int BleTransport::OnDeviceChange(const DeviceChangeEvent& event) {
  if (event.action != DeviceChangeEvent::Action::Removal || event.path.empty()) {
    return 0;
  }
  MutexLock lock(m_pathMutex);
  // An unset m_linkPath cannot match, since empty event paths were turned away above. Only the
  // path changes here, because m_service belongs to the worker.
  if (!m_devicePath.empty() && (event.path == m_devicePath || event.path == m_linkPath)) {
    m_devicePath.clear();
  }
  return 0;
}

void BleTransport::OnCommandValueChanged(const uint8_t* data, std::size_t size) {
  if (data == nullptr || size < 2) {
    return;
  }
  // Byte 1 holds the code, as in the frames sent, so Query finds the reply under the code it
  // wrote. The cap keeps the cast to int from overflowing.
  m_replies.Store(data[1], data, static_cast<int>(std::min<std::size_t>(size, 0x7FFFFFFF)));
}

void BleTransport::OnPenDataValueChanged(const uint8_t* data, std::size_t size) {
  if (data == nullptr || size == 0) {
    return;
  }
  auto buffer = std::make_unique<NotificationBuffer>();
  // Copied, so the queued buffer does not depend on the caller's memory after this returns.
  buffer->bytes.assign(data, data + size);
  m_queue.Push(std::move(buffer));
}
