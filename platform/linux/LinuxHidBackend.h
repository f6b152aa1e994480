#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <utility>

#include "device/IHidBackend.h"
#include "system/ThreadSafety.h"

struct libusb_context;
struct udev;

// HID on Linux: hidraw nodes found through udev, one entry per top-level
// collection of each node's report descriptor (read from sysfs and parsed
// here, so the collections and their numbering match the tablet's
// descriptor); reads and feature reports through hidapi on hidraw; vendor
// strings as USB string descriptors read through libusb from the node's USB
// device (a Bluetooth node has none, and its requests fail).
//
// Each hidapi handle is used by one thread at a time: the worker reads its
// read handle, commands use their own command handle, and string requests go
// through libusb, never through hidapi.
class LinuxHidBackend final : public IHidBackend {
 public:
  LinuxHidBackend();
  ~LinuxHidBackend() override;
  LinuxHidBackend(const LinuxHidBackend&) = delete;
  LinuxHidBackend& operator=(const LinuxHidBackend&) = delete;

  std::vector<HidCollectionInfo> Enumerate() override;
  int Open(const std::string& osPath, Access access, std::unique_ptr<IHidDevice>* device) override;

 private:
  udev* m_udev = nullptr;  // used by Enumerate only (the worker)
  libusb_context* m_usb = nullptr;
  Mutex m_addressMutex;
  // hidraw node -> USB bus number and device address, from the last Enumerate.
  std::map<std::string, std::pair<int, int>> m_usbAddresses GUARDED_BY(m_addressMutex);
};
