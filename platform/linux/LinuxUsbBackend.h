#pragma once

#include <string>

#include "device/IUsbBackend.h"

struct libusb_context;

// Vendor-specific USB interfaces (class 0xFF) through libusb. Opening claims
// the interface (detaching a kernel driver if one is bound); pipe 0 is the
// interface's first IN endpoint. A control transfer's wLength is the length
// of the buffer given with it.
class LinuxUsbBackend final : public IUsbBackend {
 public:
  LinuxUsbBackend();
  ~LinuxUsbBackend() override;
  LinuxUsbBackend(const LinuxUsbBackend&) = delete;
  LinuxUsbBackend& operator=(const LinuxUsbBackend&) = delete;

  std::vector<UsbInterfaceInfo> Enumerate() override;
  int Open(const std::string& osId, std::unique_ptr<IUsbDevice>* device) override;

  // The system's node of an interface's device, for people:
  // "/dev/bus/usb/001/005 interface 0" for "usb:1:5:0"; empty for another text.
  static std::string NodeText(const std::string& osId);

 private:
  libusb_context* m_usb = nullptr;
};
