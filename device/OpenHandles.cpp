/*
 * Keeps the open connection's handles and runs vendor commands on them under one lock. The worker
 * installs handles with the Set functions and removes them with the Take functions, while commands
 * look up the handle they need at each call and answer with a text, whether they succeed or fail.
 */
#include "device/OpenHandles.h"

#include <algorithm>
#include <array>
#include <span>

#include "device/VendorCommands.h"

IHidDevice* OpenHandles::SetCommandHandle(std::unique_ptr<IHidDevice> handle) {
  // Taken before the swap, because afterwards the parameter holds the old handle.
  IHidDevice* const raw = handle.get();
  {
    MutexLock lock(m_mutex);
    // The old handle leaves in the parameter and is destroyed after this block, so a slow close
    // does not hold up commands.
    std::swap(m_commandHandle, handle);
  }
  return raw;
}

IHidDevice* OpenHandles::SetReadHandle(std::unique_ptr<IHidDevice> handle) {
  IHidDevice* const raw = handle.get();
  {
    MutexLock lock(m_mutex);
    std::swap(m_readHandle, handle);
  }
  return raw;
}

IUsbDevice* OpenHandles::SetUsbInterface(std::unique_ptr<IUsbDevice> device) {
  IUsbDevice* const raw = device.get();
  {
    MutexLock lock(m_mutex);
    std::swap(m_usbInterface, device);
  }
  return raw;
}

std::unique_ptr<IUsbDevice> OpenHandles::TakeUsbInterface() {
  MutexLock lock(m_mutex);
  // Moving out leaves the member null, which later calls treat as no open interface.
  return std::move(m_usbInterface);
}

std::pair<std::unique_ptr<IHidDevice>, std::unique_ptr<IHidDevice>> OpenHandles::TakeHidHandles() {
  MutexLock lock(m_mutex);
  return {std::move(m_readHandle), std::move(m_commandHandle)};
}

std::u16string OpenHandles::SendFeatureCommand(uint16_t command, int32_t value) {
  // Held through the send, so TakeHidHandles cannot remove the handle midway.
  MutexLock lock(m_mutex);
  if (m_commandHandle == nullptr) {
    return ResultText::kInvalidHandle;
  }
  const auto report = BuildFeatureReport(command, value);
  if (const int error = m_commandHandle->SendFeatureReport(report.data(), report.size()); error != 0) {
    return ResultText::SetFeatureFailed(error);
  }
  return ResultText::kSuccess;
}

std::u16string OpenHandles::DumpStringIndex(uint16_t index) {
  MutexLock lock(m_mutex);
  // HID is preferred: an error here is returned at once and the USB interface is not tried.
  if (m_readHandle != nullptr) {
    std::array<uint8_t, kStringBufferSize> buffer{};
    if (const int error = m_readHandle->GetIndexedString(index, buffer.data(), buffer.size()); error != 0) {
      return ResultText::GetStringFailed(error);
    }
    return u"HID:\r\n" + FormatDump(buffer);
  }
  if (m_usbInterface == nullptr) {
    return ResultText::kInvalidHandle;
  }
  std::array<uint8_t, kUsbShortAnswerSize> buffer{};
  std::size_t transferred = 0;
  if (const int error =
          m_usbInterface->ControlTransferIn(StringDescriptorRequest(index), buffer.data(), buffer.size(), &transferred);
      error != 0) {
    return ResultText::ControlTransferFailed(error);
  }
  // Only the bytes that arrived are dumped, whereas the HID branch dumps its whole zero-filled
  // buffer. The minimum keeps the span inside the buffer.
  return u"USB:\r\n" +
         FormatDump(std::span<const uint8_t>(buffer.data(), std::min<std::size_t>(transferred, buffer.size())));
}

void OpenHandles::WakeRead() {
  // The lock keeps both handles alive during the calls; it also means waiting for a running
  // command to end.
  MutexLock lock(m_mutex);
  if (m_readHandle != nullptr) m_readHandle->WakeRead();
  if (m_usbInterface != nullptr) m_usbInterface->WakeRead();
}
