#include "device/DeviceConnection.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>

#include "device/TabletProtocol.h"
#include "device/VendorCommands.h"

namespace {

constexpr int kReadTimeoutMs = 100;
constexpr int kReportRequestLength = static_cast<int>(kReportLength);

std::u16string Widen(const std::string& text) {
  return std::u16string(text.begin(), text.end());
}

}  // namespace

DeviceConnection::DeviceConnection(IHidBackend& hid, IUsbBackend& usb, OpenHandles& handles, LogSink log,
                                   IGattBackend* gatt, BleTransport::PrintSink bleOutput)
    : m_hid(hid),
      m_usb(usb),
      m_handles(handles),
      m_discovery(hid, usb),
      m_log(std::move(log)),
      m_ble(gatt, std::move(bleOutput)) {}

DeviceConnection::~DeviceConnection() {
  CloseSteps();
}

void DeviceConnection::NoteRefused(const DeviceCandidate& candidate, int error) {
  const bool noted = std::any_of(m_refused.begin(), m_refused.end(),
                                 [&candidate](const RefusedNode& r) { return r.node == candidate.osPath; });
  if (!noted) {
    m_refused.push_back({candidate.path, candidate.osPath, error});
  }
}

void DeviceConnection::Log(const std::u16string& line) {
  if (m_log) {
    m_log(line);
  }
}

void DeviceConnection::LogReadFailure(int which, int error) {
  char text[64];
  std::snprintf(text, sizeof text, "%d DoReadData failed. Err=%lld", which,
                static_cast<long long>(static_cast<uint32_t>(error)));
  Log(Widen(text));
}

bool DeviceConnection::IsConnected() const {
  return m_readHandle != nullptr || m_usbInterface != nullptr || m_ble.IsOpen();
}

ConnectionStatus DeviceConnection::Status() const {
  ConnectionStatus status;
  if (IsConnected()) {
    status.state = ConnectionStatus::State::Connected;
    status.identity = m_identity;
    status.node = m_node;
    status.serialNumber = m_serialNumber;
  } else if (!m_refused.empty()) {
    status.state = ConnectionStatus::State::Refused;
    status.refused = m_refused;
  }
  return status;
}

bool DeviceConnection::TryConnect() {
  CloseSteps();
  m_refused.clear();
  m_bleMissed = false;
  const bool connected =
      !m_stopRequested && (ProbeBle() || (!m_stopRequested && Connect_HID()) || (!m_stopRequested && Connect_USB()));
  if (m_stopRequested) {
    // Stopped half-way: what was opened is closed again; a tablet that
    // stalls costs one more request here (its close request).
    CloseSteps();
    return false;
  }
  return connected;
}

std::optional<std::vector<uint8_t>> DeviceConnection::RequestString(Carrier carrier, int index, std::size_t size) {
  if (m_stopRequested) {
    return std::nullopt;  // a stop: no further request
  }
  auto answer = AskString(carrier, index, size);
  m_answers[index] = answer;
  return answer;
}

ConnectionFacts DeviceConnection::Facts() const {
  return ConnectionFacts{m_carrier, m_node, m_answers, m_deviceInfo, m_productName, m_batteryLevel, m_serialNumber};
}

std::optional<std::vector<uint8_t>> DeviceConnection::AskString(Carrier carrier, int index, std::size_t size) {
  std::vector<uint8_t> answer(size, 0);
  if (carrier == Carrier::Hid) {
    if (m_readHandle == nullptr || m_readHandle->GetIndexedString(index, answer.data(), answer.size()) != 0) {
      return std::nullopt;
    }
    return answer;
  }
  if (carrier == Carrier::Usb) {
    std::size_t transferred = 0;
    if (m_usbInterface == nullptr ||
        m_usbInterface->ControlTransferIn(StringDescriptorRequest(static_cast<uint16_t>(index)), answer.data(),
                                          answer.size(), &transferred) != 0) {
      return std::nullopt;
    }
    return answer;
  }
  // Bluetooth LE: the command and the reply it brings (waited for, bounded).
  return m_ble.Query(static_cast<uint8_t>(index));
}

void DeviceConnection::RunQueries(Carrier carrier) {
  // Product name, parameters, identification (then the second firmware's
  // date), battery. A failed query leaves what it would fill as it was.
  m_carrier = carrier;
  m_answers.clear();
  const auto small = carrier == Carrier::Usb ? kUsbShortAnswerSize : kStringBufferSize;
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

bool DeviceConnection::Connect_HID() {
  const std::vector<DeviceCandidate> candidates = m_discovery.FindHidCandidates(m_vendorIds, &m_refused);
  for (const DeviceCandidate& c : candidates) {
    if (MatchesCommandCollection(c.path, m_vendorIds)) {
      std::unique_ptr<IHidDevice> command;
      m_hid.Open(c.osPath, IHidBackend::Access::Write, &command);
      m_handles.SetCommandHandle(std::move(command));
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
  std::unique_ptr<IHidDevice> handle;
  if (const int error = m_hid.Open(chosen->osPath, IHidBackend::Access::ReadWrite, &handle);
      error != 0 || handle == nullptr) {
    NoteRefused(*chosen, error != 0 ? error : ENODEV);
    return false;
  }
  m_readHandle = m_handles.SetReadHandle(std::move(handle));
  m_identity = chosen->path;
  m_node = chosen->osPath;
  m_serialNumber = chosen->serialNumber;
  RunQueries(Carrier::Hid);
  m_deviceInfo.productId = chosen->productId;
  m_deviceInfo.vendorId = chosen->vendorId;
  m_deviceInfo.reportKind = chosen->reportKind;
  Log(u"Connect_HID  path=" + chosen->path);
  return true;
}

bool DeviceConnection::Connect_USB() {
  const std::vector<DeviceCandidate> candidates = m_discovery.FindUsbCandidates(m_vendorIds, &m_refused);
  // The first matching interface that can be opened and claimed: one that
  // another program holds (or that this account may not open) is noted and
  // passed over, so that a second tablet behind it is still found.
  const DeviceCandidate* chosen = nullptr;
  std::unique_ptr<IUsbDevice> device;
  for (const DeviceCandidate& c : candidates) {
    if (!MatchesInterface0(c.path, m_vendorIds)) {
      continue;
    }
    if (const int error = m_usb.Open(c.osPath, &device); error != 0 || device == nullptr) {
      device.reset();
      NoteRefused(c, error != 0 ? error : ENODEV);
      continue;
    }
    chosen = &c;
    break;
  }
  if (chosen == nullptr) {
    return false;
  }
  m_usbInterface = m_handles.SetUsbInterface(std::move(device));
  m_identity = chosen->path;
  m_node = chosen->osPath;
  m_serialNumber = chosen->serialNumber;
  if (m_usbInterface->QueryPipe() != 0) {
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

bool DeviceConnection::ProbeBle() {
  const std::vector<DeviceCandidate> candidates = m_discovery.FindBleHidInterfaces();
  if (candidates.empty()) {
    return false;
  }
  m_ble.SetLinkPath(candidates.front().osPath);
  if (!m_ble.ConnectBLE()) {
    m_bleMissed = true;
    return false;
  }
  m_identity = candidates.front().path;
  m_node = m_ble.devicePath();
  m_serialNumber.clear();
  RunQueries(Carrier::Ble);
  // The tablet's own identity, not the last USB tablet's: pen reports with
  // ids 7 and 8.
  m_deviceInfo.vendorId = kTabletVendorId;
  m_deviceInfo.productId = candidates.front().productId;
  m_deviceInfo.reportKind = ReportKind::kPen;
  return true;
}

bool DeviceConnection::ReadBleReport(uint8_t* buffer, int* length) {
  constexpr int kPenNotificationLength = static_cast<int>(Ble::kPenNotificationSize);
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
  if (count == kPenNotificationLength && n[2] != Ble::kBattery) {
    buffer[0] = Ble::kPenReportId;
    std::copy(n.begin() + 2, n.begin() + 13, buffer + 1);
    *length = count;
  }
  return true;
}

bool DeviceConnection::DoReadData(uint8_t* buffer, int* length) {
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
    result.error = ENODEV;  // the link or its path is gone
  } else {
    result.status = ReadResult::Status::StartFailed;
    result.error = ENODEV;  // no transport open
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

void DeviceConnection::Close_USB() {
  m_usbInterface = nullptr;
  std::unique_ptr<IUsbDevice> device = m_handles.TakeUsbInterface();
  if (device != nullptr) {
    std::array<uint8_t, kStringBufferSize> ignored{};
    std::size_t transferred = 0;
    device->ControlTransferIn(StringDescriptorRequest(StringIndex::kCloseRequest), ignored.data(), ignored.size(),
                              &transferred);
  }
  m_usbPipe = false;
}

void DeviceConnection::CloseHidRead() {
  m_readHandle = nullptr;
  auto [read, command] = m_handles.TakeHidHandles();
  if (read != nullptr) {
    std::array<uint8_t, kStringBufferSize> ignored{};
    read->GetIndexedString(StringIndex::kCloseRequest, ignored.data(), ignored.size());
  }
}

void DeviceConnection::CloseSteps() {
  m_refused.clear();
  Close_USB();
  CloseHidRead();
  m_ble.CloseBLE();
}
