#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/IHidBackend.h"
#include "device/UsbDeviceDescriptor.h"

// Vendor-specific USB interfaces (class 0xFF) as the device layer sees them.
// Errors as in IHidBackend.h: 0 or the system's error number.
struct UsbInterfaceInfo {
  std::u16string identity;  // e.g. "usb#vid_256c&pid_0070&mi_00#..."
  std::string osId;         // what the backend opens
  UsbDeviceDescriptor::Bytes deviceDescriptor{};
  int interfaceNumber = 0;
  std::string serialNumber{};  // the device's serial number as the system knows it; empty when none
};

// A control transfer's setup packet for a device-to-host request. The
// transfer's wLength is the length of the buffer given with it.
struct UsbSetup {
  uint8_t requestType = 0x80;
  uint8_t request = 0x06;
  uint16_t value = 0;
  uint16_t index = 0;
};

// An open vendor interface. Thread-safety as for IHidDevice.
class IUsbDevice {
 public:
  virtual ~IUsbDevice() = default;
  // Whether the interface has pipe 0 (its first IN endpoint): 0 when it has.
  virtual int QueryPipe() = 0;
  // One read from pipe 0, waiting at most timeoutMs. A report longer than
  // `size` (a tablet may send up to its endpoint's packet size) is not an
  // error: its first `size` bytes are handed on.
  virtual ReadResult ReadPipe(uint8_t* buffer, std::size_t size, int timeoutMs) = 0;
  // Any thread: as IHidDevice::WakeRead, for ReadPipe.
  virtual void WakeRead() {}
  // The bytes transferred into buffer go to *transferred.
  virtual int ControlTransferIn(const UsbSetup& setup, uint8_t* buffer, std::size_t size, std::size_t* transferred) = 0;
};

class IUsbBackend {
 public:
  virtual ~IUsbBackend() = default;
  virtual std::vector<UsbInterfaceInfo> Enumerate() = 0;
  // Opens and claims an interface into *device (left null on failure).
  virtual int Open(const std::string& osId, std::unique_ptr<IUsbDevice>* device) = 0;
};
