#include "device/DeviceManager.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>

#include "device/ITabletDataHander.h"
#include "device/VendorCommands.h"

namespace {

constexpr int kReadTimeoutMs = 100;
constexpr int kReportRequestLength = 12;
constexpr std::size_t kStringBufferSize = 128;
constexpr auto kRetryPeriod = std::chrono::milliseconds(1000);

std::u16string Widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

UsbSetup StringDescriptorRequest(uint16_t index) {
  return UsbSetup{0x80, 0x06, static_cast<uint16_t>(0x0300 + (index & 0xFF)), 0x0409};
}

}  // namespace

DeviceManager::DeviceManager(IHidBackend& hid, IUsbBackend& usb, LogSink log, IGattBackend* gatt,
                             BleTransport::PrintSink bleOutput)
    : m_hid(hid), m_usb(usb), m_discovery(hid, usb), m_log(std::move(log)), m_ble(gatt, std::move(bleOutput)) {}

DeviceManager::~DeviceManager() {
  Stop();
}

void DeviceManager::SetVendorIds(const VendorIdSet& vendorIds) {
  m_vendorIds = vendorIds;
}

void DeviceManager::RunWorker() {
  if (!m_worker.joinable()) {
    m_stopRequested = false;
    m_worker = std::thread([this] { Worker(); });
  }
}

void DeviceManager::Stop() {
  m_stopRequested = true;
  m_ble.queue().Interrupt();  // a worker waiting for BLE pen data returns at once
  NotifyDeviceChange();
  if (m_worker.joinable()) {
    m_worker.join();
  }
  CloseSteps();
}

void DeviceManager::NotifyDeviceChange() {
  {
    std::lock_guard lock(m_wakeMutex);
    m_wakePending = true;
  }
  m_wake.notify_all();
}

void DeviceManager::OnDeviceChange(const DeviceChangeEvent& event) {
  m_ble.OnDeviceChange(event);
  NotifyDeviceChange();
}

void DeviceManager::Log(const std::u16string& line) {
  if (m_log) {
    m_log(line);
  }
}

void DeviceManager::LogReadFailure(int which, int error) {
  char text[64];
  std::snprintf(text, sizeof text, "%d DoReadData failed. Err=%lld", which,
                static_cast<long long>(static_cast<uint32_t>(error)));
  Log(Widen(text));
}

void DeviceManager::Worker() {
  std::array<uint8_t, 64> buffer{};
  int length = 0;
  do {
    if (IsConnected()) {
      if (DoReadData(buffer.data(), &length)) {
        if (length != 0 && m_handler != nullptr) {
          m_handler->OnTabletData(buffer.data(), length, m_deviceInfo.reportKind);
        }
      } else {
        CloseSteps();
        if (m_handler != nullptr) {
          m_handler->OnDeviceDisconnected(m_deviceInfo);
        }
      }
    } else if (TryConnect()) {
      if (m_handler != nullptr) {
        m_handler->OnDeviceConnected(m_deviceInfo);
      }
    } else {
      std::unique_lock lock(m_wakeMutex);
      m_wake.wait_for(lock, kRetryPeriod, [this] { return m_wakePending; });
      m_wakePending = false;
    }
  } while (!m_stopRequested);
}

bool DeviceManager::IsConnected() const {
  return m_readHandle != nullptr || m_usbInterface != nullptr || m_ble.IsOpen();
}

bool DeviceManager::TryConnect() {
  ++m_connectAttempts;
  CloseSteps();
  const bool connected = ProbeBle() || Connect_HID() || Connect_USB();
  m_connected = connected;
  return connected;
}

std::optional<std::vector<uint8_t>> DeviceManager::RequestString(Carrier carrier, int index, std::size_t size) {
  std::vector<uint8_t> answer(size, 0);
  int error = 0;
  if (carrier == Carrier::Hid) {
    if (m_readHandle == nullptr || !m_readHandle->GetIndexedString(index, answer.data(), answer.size(), &error)) {
      return std::nullopt;
    }
    return answer;
  }
  if (carrier == Carrier::Usb) {
    if (m_usbInterface == nullptr ||
        m_usbInterface->ControlTransferIn(StringDescriptorRequest(static_cast<uint16_t>(index)), answer.data(),
                                          answer.size(), &error) < 0) {
      return std::nullopt;
    }
    return answer;
  }
  // Bluetooth LE: the command, its 100 ms pause, then the latest reply with
  // that code (possibly an older one).
  if (!m_ble.SendCommand(static_cast<uint8_t>(index))) {
    return std::nullopt;
  }
  std::array<uint8_t, ReplyTable::kFetchCapacity> reply{};
  int length = 0;
  if (!m_ble.replies().Fetch(index & 0xFF, reply.data(), &length)) {
    return std::nullopt;
  }
  return std::vector<uint8_t>(reply.begin(), reply.begin() + length);
}

void DeviceManager::RunQueries(Carrier carrier) {
  // Product name, parameters, identification (then the second firmware's
  // date), battery. A failed query leaves what it would fill as it was.
  const auto small = carrier == Carrier::Usb ? std::size_t{64} : kStringBufferSize;
  if (carrier == Carrier::Ble) {
    // No product name and no second firmware date over Bluetooth LE.
    if (const auto params = RequestString(carrier, StringIndex::kParameters, small)) {
      DecodeDeviceParams(*params, carrier, m_deviceInfo);
    }
    if (const auto ident = RequestString(carrier, StringIndex::kIdentification, small)) {
      DecodeFirmwareStrings(*ident, carrier, m_deviceInfo);
    }
    if (const auto battery = RequestString(carrier, StringIndex::kBattery, small)) {
      if (const BatteryAnswer answer = DecodeBatteryLevel(*battery, carrier); answer.level) {
        m_batteryLevel = *answer.level;
      }
    }
    return;
  }
  const auto name = RequestString(carrier, StringIndex::kProductName, kStringBufferSize);
  m_productName = name ? DecodeProductName(*name, carrier) : std::u16string();
  if (const auto params = RequestString(carrier, StringIndex::kParameters, small)) {
    DecodeDeviceParams(*params, carrier, m_deviceInfo);
  }
  if (const auto ident = RequestString(carrier, StringIndex::kIdentification, small)) {
    DecodeFirmwareStrings(*ident, carrier, m_deviceInfo);
    if (const auto date = RequestString(carrier, StringIndex::kSecondFirmwareDate, kStringBufferSize)) {
      m_deviceInfo.secondaryFirmwareDate = DecodeSecondaryFirmwareDate(*date, carrier);
    }
  }
  if (const auto battery = RequestString(carrier, StringIndex::kBattery, small)) {
    const BatteryAnswer answer = DecodeBatteryLevel(*battery, carrier);
    if (answer.level) {
      m_batteryLevel = *answer.level;
    }
  }
}

bool DeviceManager::Connect_HID() {
  const std::vector<DeviceCandidate> candidates = m_discovery.FindHidCandidates(m_vendorIds);
  int error = 0;
  for (const DeviceCandidate& c : candidates) {
    if (MatchesCommandCollection(c.path, m_vendorIds)) {
      auto handle = m_hid.Open(c.osPath, IHidBackend::Access::Write, &error);
      std::lock_guard lock(m_handleMutex);
      m_commandHandle = std::move(handle);
      break;
    }
  }
  const DeviceCandidate* chosen = nullptr;
  for (const DeviceCandidate& c : candidates) {
    if ((MatchesInterface0(c.path, m_vendorIds) || m_discovery.MatchesVendorPage(c, m_vendorIds)) &&
        !MatchesCommandCollection(c.path, m_vendorIds)) {
      chosen = &c;
      break;
    }
  }
  if (chosen == nullptr) {
    return false;
  }
  auto handle = m_hid.Open(chosen->osPath, IHidBackend::Access::ReadWrite, &error);
  if (handle == nullptr) {
    return false;
  }
  {
    std::lock_guard lock(m_handleMutex);
    m_readHandle = std::move(handle);
  }
  RunQueries(Carrier::Hid);
  m_deviceInfo.productId = chosen->productId;
  m_deviceInfo.vendorId = chosen->vendorId;
  m_deviceInfo.reportKind = chosen->reportKind;
  Log(u"Connect_HID  path=" + chosen->path);
  return true;
}

bool DeviceManager::Connect_USB() {
  const std::vector<DeviceCandidate> candidates = m_discovery.FindUsbCandidates(m_vendorIds);
  const DeviceCandidate* chosen = nullptr;
  for (const DeviceCandidate& c : candidates) {
    if (MatchesInterface0(c.path, m_vendorIds)) {
      chosen = &c;
      break;
    }
  }
  if (chosen == nullptr) {
    return false;
  }
  int error = 0;
  auto device = m_usb.Open(chosen->osPath, &error);
  if (device == nullptr) {
    return false;
  }
  {
    std::lock_guard lock(m_handleMutex);
    m_usbInterface = std::move(device);
  }
  if (!m_usbInterface->QueryPipe(&error)) {
    Close_USB();  // sends the close request first
    return false;
  }
  m_usbPipe = true;
  m_deviceInfo.productId = chosen->productId;
  m_deviceInfo.vendorId = chosen->vendorId;
  m_deviceInfo.reportKind = chosen->reportKind;
  Log(u"Connect_USB  path=" + chosen->path);
  RunQueries(Carrier::Usb);
  return true;
}

bool DeviceManager::ProbeBle() {
  const std::vector<DeviceCandidate> candidates = m_discovery.FindBleHidInterfaces();
  if (candidates.empty()) {
    return false;
  }
  m_ble.SetLinkPath(candidates.front().osPath);
  if (!m_ble.ConnectBLE()) {
    return false;
  }
  RunQueries(Carrier::Ble);
  // The tablet's own identity, not the last USB tablet's: pen reports with
  // ids 7 and 8.
  m_deviceInfo.vendorId = kTabletVendorId;
  m_deviceInfo.productId = candidates.front().productId;
  m_deviceInfo.reportKind = 0;
  return true;
}

bool DeviceManager::ReadBleReport(uint8_t* buffer, int* length) {
  constexpr int kPenNotificationLength = 14;
  constexpr int kMaxCounted = 20;
  *length = 0;
  if (!m_ble.Usable()) {
    return false;
  }
  std::unique_ptr<NotificationBuffer> notification;
  if (m_ble.queue().Pop(&notification) != NotificationQueue::PopResult::Item) {
    return true;
  }
  const std::vector<uint8_t>& n = notification->bytes;
  const int count = std::min<int>(notification->length(), kMaxCounted);
  // Only a 14-byte pen report reaches the window: report byte 0 is 8, bytes
  // 1 to 11 are notification bytes 2 to 12. Anything else delivers nothing
  // (never the previous report again).
  if (count == kPenNotificationLength && n[2] != 0xD1) {
    buffer[0] = 8;
    std::copy(n.begin() + 2, n.begin() + 13, buffer + 1);
    *length = count;
  }
  return true;
}

bool DeviceManager::DoReadData(uint8_t* buffer, int* length) {
  *length = 0;
  ReadResult result;
  if (m_usbInterface != nullptr) {
    result = m_usbInterface->ReadPipe(buffer, kReportRequestLength, kReadTimeoutMs);
  } else if (m_readHandle != nullptr) {
    result = m_readHandle->Read(buffer, kReportRequestLength, kReadTimeoutMs);
  } else if (m_ble.IsOpen()) {
    if (ReadBleReport(buffer, length)) {
      return true;
    }
    result.status = ReadResult::Status::StartFailed;
    result.error = 19;  // the link or its path is gone: ENODEV
  } else {
    result.status = ReadResult::Status::StartFailed;
    result.error = 19;  // no transport open: ENODEV
  }
  switch (result.status) {
    case ReadResult::Status::Data:
      *length = result.length;
      return true;
    case ReadResult::Status::Timeout:
      return true;
    case ReadResult::Status::StartFailed:
      LogReadFailure(1, result.error);
      return false;
    case ReadResult::Status::WaitFailed:
      LogReadFailure(2, result.error);
      return false;
  }
  return false;
}

void DeviceManager::Close_USB() {
  std::unique_ptr<IUsbDevice> device;
  {
    std::lock_guard lock(m_handleMutex);
    device = std::move(m_usbInterface);
  }
  if (device != nullptr) {
    std::array<uint8_t, kStringBufferSize> ignored{};
    int error = 0;
    device->ControlTransferIn(StringDescriptorRequest(StringIndex::kCloseRequest), ignored.data(), ignored.size(),
                              &error);
  }
  m_usbPipe = false;
}

void DeviceManager::CloseHidRead() {
  std::unique_ptr<IHidDevice> read;
  std::unique_ptr<IHidDevice> command;
  {
    std::lock_guard lock(m_handleMutex);
    read = std::move(m_readHandle);
    command = std::move(m_commandHandle);
  }
  if (read != nullptr) {
    std::array<uint8_t, kStringBufferSize> ignored{};
    int error = 0;
    read->GetIndexedString(StringIndex::kCloseRequest, ignored.data(), ignored.size(), &error);
  }
}

void DeviceManager::CloseSteps() {
  Close_USB();
  CloseHidRead();
  m_ble.CloseBLE();
  m_connected = false;
}

std::u16string DeviceManager::SendFeatureCommand(uint16_t command, int32_t value) {
  std::lock_guard lock(m_handleMutex);
  if (m_commandHandle == nullptr) {
    return ResultText::kInvalidHandle;
  }
  const auto report = BuildFeatureReport(command, value);
  int error = 0;
  if (!m_commandHandle->SendFeatureReport(report.data(), report.size(), &error)) {
    return ResultText::SetFeatureFailed(error);
  }
  return ResultText::kSuccess;
}

std::u16string DeviceManager::SetCalibrationOffset(int axis, int32_t value) {
  return SendFeatureCommand(CalibrationCommand(axis), value);
}

std::u16string DeviceManager::DumpStringIndex(uint16_t index) {
  std::lock_guard lock(m_handleMutex);
  int error = 0;
  if (m_readHandle != nullptr) {
    std::array<uint8_t, kStringBufferSize> buffer{};
    if (!m_readHandle->GetIndexedString(index, buffer.data(), buffer.size(), &error)) {
      return ResultText::GetStringFailed(error);
    }
    return u"HID:\r\n" + FormatDump(buffer);
  }
  if (m_usbInterface == nullptr) {
    return ResultText::kInvalidHandle;
  }
  std::array<uint8_t, 64> buffer{};
  const int transferred =
      m_usbInterface->ControlTransferIn(StringDescriptorRequest(index), buffer.data(), buffer.size(), &error);
  if (transferred < 0) {
    return ResultText::ControlTransferFailed(error);
  }
  return u"USB:\r\n" +
         FormatDump(std::span<const uint8_t>(buffer.data(), std::min<std::size_t>(transferred, buffer.size())));
}

std::u16string DeviceManager::GetBatteryLevel(int32_t* level) const {
  if (level != nullptr) {
    *level = m_batteryLevel.load();
  }
  return ResultText::kSuccess;
}
