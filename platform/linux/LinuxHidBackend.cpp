/*
 * Lists hidraw nodes through udev, one entry for each top-level collection, and opens them through
 * hidapi, with libusb beside it for indexed strings. Enumerate records the bus number and address
 * of USB nodes under m_addressMutex; Open looks them up and passes them to the device object, so
 * indexed strings need an enumeration that saw the node first. Device objects borrow the backend's
 * libusb context and must be destroyed before the backend.
 */
#include "platform/linux/LinuxHidBackend.h"

#include <hidapi/hidapi.h>
#include <libudev.h>
#include <libusb-1.0/libusb.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include "device/HidReportDescriptor.h"
#include "device/InterfaceIdentity.h"
#include "device/TabletProtocol.h"
#include "platform/linux/LibusbErrors.h"
#include "platform/linux/LibusbOpen.h"
#include "system/ThreadSafety.h"

namespace {

constexpr unsigned kBusUsb = 0x03;
constexpr unsigned kBusBluetooth = 0x05;

struct NodeIds {
  unsigned bus = 0;
  unsigned vendor = 0;
  unsigned product = 0;
};

// HID_ID=0003:0000256C:0000006D from the hid device's uevent properties.
bool ReadIds(udev_device* hid, NodeIds* ids) {
  const char* text = udev_device_get_property_value(hid, "HID_ID");
  // Fewer than three hex numbers count as failure, though ids may then be partly filled.
  return text != nullptr && std::sscanf(text, "%x:%x:%x", &ids->bus, &ids->vendor, &ids->product) == 3;
}

// A file that cannot be opened gives an empty vector. Reads go in steps of 4096 and gcount keeps a
// short last one, so the result stops at 65536 bytes at the latest.
std::vector<uint8_t> ReadDescriptor(const char* hidSysPath) {
  std::ifstream in(std::string(hidSysPath) + "/report_descriptor", std::ios::binary);
  std::vector<uint8_t> bytes;
  char chunk[4096];
  while (in && bytes.size() < 65536) {
    in.read(chunk, sizeof chunk);
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  return bytes;
}

// Owns the hid_device but not the libusb context. A bus of -1 marks a node without a usable USB
// address.
class LinuxHidDevice final : public IHidDevice {
 public:
  LinuxHidDevice(hid_device* device, libusb_context* usb, int bus, int address)
      : m_device(device), m_usb(usb), m_bus(bus), m_address(address) {}
  ~LinuxHidDevice() override {
    if (m_usbHandle != nullptr) libusb_close(m_usbHandle);
    hid_close(m_device);
  }

  ReadResult Read(uint8_t* buffer, std::size_t size, int timeoutMs) override {
    // Cleared so that a value left by an earlier call is not reported as this read's error; if
    // hidapi sets none, EIO stands in.
    errno = 0;
    const int n = hid_read_timeout(m_device, buffer, size, timeoutMs);
    if (n > 0) return {ReadResult::Status::Data, n, 0};
    if (n == 0) return {ReadResult::Status::Timeout, 0, 0};
    return {ReadResult::Status::StartFailed, 0, errno != 0 ? errno : EIO};
  }

  int SendFeatureReport(const uint8_t* data, std::size_t size) override {
    errno = 0;
    if (hid_send_feature_report(m_device, data, size) < 0) {
      return errno != 0 ? errno : EIO;
    }
    return 0;
  }

  // Opens the USB device on the first call and keeps the handle for later ones. A failed open
  // leaves the handle null, so the next call tries again. On an error the buffer is not touched.
  int GetIndexedString(int index, uint8_t* buffer, std::size_t size) override {
    MutexLock lock(m_usbMutex);
    if (m_bus < 0) {
      return EOPNOTSUPP;  // not a USB device: no vendor strings
    }
    if (m_usbHandle == nullptr) {
      const int result =
          OpenUsbDeviceAt(m_usb, static_cast<unsigned>(m_bus), static_cast<unsigned>(m_address), &m_usbHandle);
      if (result != 0) {
        return ErrnoFromLibusb(result);
      }
    }
    unsigned char descriptor[255] = {};
    // Only the low byte of index is sent: 0x1C9 asks for string 0xC9.
    const int n = libusb_get_string_descriptor(m_usbHandle, static_cast<uint8_t>(index), UsbRequest::kLanguageEnglishUs,
                                               descriptor, sizeof descriptor);
    if (n < 0) {
      return ErrnoFromLibusb(n);
    }
    // The first two bytes are the descriptor's length and type. An answer of 34 bytes gives 32 of
    // text; one of 2 or fewer gives none, where a plain unsigned subtraction could wrap. Buffer
    // bytes past the payload stay as the caller left them.
    const std::size_t payload = n > 2 ? static_cast<std::size_t>(n) - 2 : 0;
    std::memcpy(buffer, descriptor + 2, std::min(payload, size));
    return 0;
  }

 private:
  hid_device* m_device;
  libusb_context* m_usb;
  int m_bus;
  int m_address;
  // Held over both the open and the transfer, so two callers cannot each open a handle.
  Mutex m_usbMutex;
  libusb_device_handle* m_usbHandle GUARDED_BY(m_usbMutex) = nullptr;  // opened on first use
};

}  // namespace

LinuxHidBackend::LinuxHidBackend() : m_udev(udev_new()) {
  hid_init();
  if (libusb_init(&m_usb) != 0) {
    // Listing and reports work without libusb; Open then leaves the bus at -1 and indexed strings
    // answer EOPNOTSUPP.
    m_usb = nullptr;
  }
}

LinuxHidBackend::~LinuxHidBackend() {
  if (m_usb != nullptr) libusb_exit(m_usb);
  hid_exit();
  if (m_udev != nullptr) udev_unref(m_udev);
}

std::vector<HidCollectionInfo> LinuxHidBackend::Enumerate() {
  std::vector<HidCollectionInfo> list;
  if (m_udev == nullptr) return list;
  {
    MutexLock lock(m_addressMutex);
    // A node name can pass to another device after a replug, so addresses from an earlier scan
    // must not survive.
    m_usbAddresses.clear();
  }
  udev_enumerate* e = udev_enumerate_new(m_udev);
  udev_enumerate_add_match_subsystem(e, "hidraw");
  udev_enumerate_scan_devices(e);
  udev_list_entry* entry = nullptr;
  udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
    udev_device* raw = udev_device_new_from_syspath(m_udev, udev_list_entry_get_name(entry));
    if (raw == nullptr) continue;
    // Parents found this way belong to raw and are not released separately. They and their strings
    // last until raw is released at the end of the pass, so what is kept must be copied before
    // that.
    udev_device* hid = udev_device_get_parent_with_subsystem_devtype(raw, "hid", nullptr);
    NodeIds ids;
    const char* node = udev_device_get_devnode(raw);
    if (hid != nullptr && node != nullptr && ReadIds(hid, &ids)) {
      udev_device* iface = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_interface");
      udev_device* usbDevice = udev_device_get_parent_with_subsystem_devtype(raw, "usb", "usb_device");
      const char* busText = usbDevice ? udev_device_get_sysattr_value(usbDevice, "busnum") : nullptr;
      const char* addrText = usbDevice ? udev_device_get_sysattr_value(usbDevice, "devnum") : nullptr;
      if (busText != nullptr && addrText != nullptr) {
        MutexLock lock(m_addressMutex);
        // Keyed by the same node path that goes into osPath, which is what Open searches for.
        m_usbAddresses[node] = {std::atoi(busText), std::atoi(addrText)};
      }
      const char* ifText = iface ? udev_device_get_sysattr_value(iface, "bInterfaceNumber") : nullptr;
      // sysfs writes this number in hex, unlike busnum and devnum: "0a" is interface 10. Without a
      // USB interface it is -1.
      const int interfaceNumber = ifText != nullptr ? static_cast<int>(std::strtol(ifText, nullptr, 16)) : -1;
      const std::vector<uint8_t> descriptor = ReadDescriptor(udev_device_get_syspath(hid));
      std::vector<TopLevelCollection> collections = ParseTopLevelCollections(descriptor.data(), descriptor.size());
      // A missing or unparsable descriptor still gives one entry with default usages, so the node
      // stays in the list.
      if (collections.empty()) collections.push_back({});
      const int count = static_cast<int>(collections.size());
      for (int c = 0; c < count; ++c) {
        HidCollectionInfo info;
        // The collection number counts from 1, the name suffix from 0: two collections are 1 of 2
        // with "&0" and 2 of 2 with "&1". Both carry the same osPath, so opening either opens the
        // same node.
        info.identity = HidIdentity(static_cast<uint16_t>(ids.vendor), static_cast<uint16_t>(ids.product),
                                    ids.bus == kBusUsb ? interfaceNumber : -1, c + 1, count,
                                    std::string(udev_device_get_sysname(hid)) + "&" + std::to_string(c));
        info.osPath = node;
        info.vendorId = static_cast<uint16_t>(ids.vendor);
        info.productId = static_cast<uint16_t>(ids.product);
        info.usagePage = collections[static_cast<std::size_t>(c)].usagePage;
        info.usage = collections[static_cast<std::size_t>(c)].usage;
        const char* serial = usbDevice ? udev_device_get_sysattr_value(usbDevice, "serial") : nullptr;
        info.serialNumber = serial != nullptr ? serial : "";
        info.interfaceNumber = interfaceNumber;
        info.bluetooth = ids.bus == kBusBluetooth;
        list.push_back(info);
      }
    }
    udev_device_unref(raw);
  }
  udev_enumerate_unref(e);
  return list;
}

// The requested access makes no difference to how the node is opened. On failure the errno value
// is returned, or ENODEV if none was set, and *opened is left alone.
int LinuxHidBackend::Open(const std::string& osPath, Access /*access*/, std::unique_ptr<IHidDevice>* opened) {
  errno = 0;
  hid_device* device = hid_open_path(osPath.c_str());
  if (device == nullptr) {
    return errno != 0 ? errno : ENODEV;
  }
  int bus = -1;
  int address = -1;
  {
    MutexLock lock(m_addressMutex);
    // A node without a recorded address keeps bus -1: its reports can be read, but indexed strings
    // are refused.
    if (const auto it = m_usbAddresses.find(osPath); it != m_usbAddresses.end() && m_usb != nullptr) {
      bus = it->second.first;
      address = it->second.second;
    }
  }
  *opened = std::make_unique<LinuxHidDevice>(device, m_usb, bus, address);
  return 0;
}
