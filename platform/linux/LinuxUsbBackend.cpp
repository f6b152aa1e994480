/*
 * Lists vendor-class USB interfaces through libusb and opens one of them for reads and control
 * requests. Enumerate names each interface by a text made of bus, address and interface number;
 * Open parses that text, claims the interface and gives the handle to a LinuxUsbDevice, which owns
 * it from then on. QueryPipe has to succeed before ReadPipe, because it finds the endpoint,
 * transfer type and packet size that reads use; control transfers need none of these. Opened
 * devices must be destroyed before the backend, whose destructor ends the libusb context they live
 * in.
 */
#include "platform/linux/LinuxUsbBackend.h"

#include <libusb-1.0/libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device/InterfaceIdentity.h"
#include "platform/linux/LibusbErrors.h"
#include "platform/linux/LibusbOpen.h"
#include "platform/linux/UsbReadSize.h"

namespace {

// Zero would mean no limit to libusb, so a device that never answers would block the caller for
// good.
constexpr unsigned kControlTimeoutMs = 1000;

// Open and NodeText parse this same format, so the three change together. The address is assigned
// anew when a device is plugged in, so the text does not outlive a reconnect.
std::string OsId(libusb_device* device, int interfaceNumber) {
  char text[48];
  std::snprintf(text, sizeof text, "usb:%u:%u:%d", libusb_get_bus_number(device), libusb_get_device_address(device),
                interfaceNumber);
  return text;
}

// "bus-port.port..." of the device: its place on the bus, stable across
// re-enumeration.
std::string Instance(libusb_device* device) {
  // USB nests at most seven ports deep, so eight bytes hold any path.
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  std::string text = "usb" + std::to_string(libusb_get_bus_number(device));
  // Ports 2 and 4 on bus 1 give "usb1-2.4". A root hub (n is 0) or an error (n is negative) skips
  // the loop and leaves "usb1".
  for (int i = 0; i < n; ++i) {
    text += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  }
  return text;
}

// The device's serial number as the kernel read it at enumeration
// (/sys/bus/usb/devices/BUS-PORT.PORT/serial), so nothing is asked of the
// device itself; empty when it has none. Printable ASCII only, at most 126
// bytes (a USB string descriptor's length).
std::string SysfsSerial(libusb_device* device) {
  uint8_t ports[8];
  const int n = libusb_get_port_numbers(device, ports, sizeof ports);
  if (n <= 0) return {};  // a root hub
  std::string path = "/sys/bus/usb/devices/" + std::to_string(libusb_get_bus_number(device));
  for (int i = 0; i < n; ++i) {
    path += (i == 0 ? "-" : ".") + std::to_string(ports[i]);
  }
  path += "/serial";
  // The "e" sets close-on-exec, so a child process does not inherit the file.
  std::FILE* file = std::fopen(path.c_str(), "re");
  if (file == nullptr) return {};
  char text[128] = {};
  const std::size_t length = std::fread(text, 1, sizeof text - 1, file);
  std::fclose(file);
  std::string serial;
  // Sysfs ends the value with a newline, which stops the copy. Bytes outside printable ASCII are
  // dropped, not replaced: "A", tab, "B" becomes "AB".
  for (std::size_t i = 0; i < length && text[i] != '\n'; ++i) {
    if (text[i] >= 0x20 && text[i] < 0x7f) serial += text[i];
  }
  return serial;
}

class LinuxUsbDevice final : public IUsbDevice {
 public:
  LinuxUsbDevice(libusb_device_handle* handle, int interfaceNumber) : m_handle(handle), m_interface(interfaceNumber) {}
  ~LinuxUsbDevice() override {
    // The release needs an open handle, so it comes before the close.
    libusb_release_interface(m_handle, m_interface);
    libusb_close(m_handle);
  }

  // Picks the first IN endpoint of the claimed interface's alternate setting 0 and remembers it
  // for ReadPipe. Returns 0, ENOENT when there is no such endpoint, or the errno for a libusb
  // failure.
  int QueryPipe() override {
    libusb_config_descriptor* config = nullptr;
    const int r = libusb_get_active_config_descriptor(libusb_get_device(m_handle), &config);
    if (r != 0) {
      return ErrnoFromLibusb(r);
    }
    bool found = false;
    for (int i = 0; i < config->bNumInterfaces && !found; ++i) {
      const libusb_interface& iface = config->interface[i];
      // Matched by bInterfaceNumber and not by i, since a device's interface numbers need not
      // equal their positions in the array.
      if (iface.num_altsetting < 1 || iface.altsetting[0].bInterfaceNumber != m_interface) continue;
      const libusb_interface_descriptor& alt = iface.altsetting[0];
      for (int k = 0; k < alt.bNumEndpoints; ++k) {
        // The top bit of the address is the direction: 0x81 is IN endpoint 1, 0x01 is OUT endpoint
        // 1.
        if ((alt.endpoint[k].bEndpointAddress & LIBUSB_ENDPOINT_IN) != 0) {
          m_endpoint = alt.endpoint[k].bEndpointAddress;
          // The low two bits of bmAttributes hold the transfer type, which decides the libusb call
          // ReadPipe makes.
          m_interrupt = (alt.endpoint[k].bmAttributes & 0x03) == LIBUSB_TRANSFER_TYPE_INTERRUPT;
          found = true;
          break;
        }
      }
    }
    // Freed before found is tested, so the ENOENT path does not leak it.
    libusb_free_config_descriptor(config);
    if (!found) {
      return ENOENT;
    }
    // Bytes per packet (times the packets per microframe of a high-bandwidth
    // endpoint): the largest packet the device may send.
    m_maxPacketSize = libusb_get_max_iso_packet_size(libusb_get_device(m_handle), m_endpoint);
    return 0;
  }

  // The transfer asks for whole packets (see UsbReadSize), so a tablet that
  // sends more than `size` bytes per report never makes it fail with an
  // overflow; the first `size` bytes are handed on.
  ReadResult ReadPipe(uint8_t* buffer, std::size_t size, int timeoutMs) override {
    // With packets of 64, a size of 10 asks for 64 bytes and a size of 100 for 128. An unknown
    // packet size, 0 or a negative libusb error, asks for size itself.
    m_packet.resize(UsbReadSize(size, m_maxPacketSize));
    const int length = static_cast<int>(std::min<std::size_t>(m_packet.size(), 0x7FFFFFFF));
    int transferred = 0;
    const int r = m_interrupt ? libusb_interrupt_transfer(m_handle, m_endpoint, m_packet.data(), length, &transferred,
                                                          static_cast<unsigned>(timeoutMs))
                              : libusb_bulk_transfer(m_handle, m_endpoint, m_packet.data(), length, &transferred,
                                                     static_cast<unsigned>(timeoutMs));
    // Limits the copy to the caller's buffer: if 64 bytes came and size is 10, 10 are copied and
    // reported and the other 54 are dropped.
    transferred = std::clamp(transferred, 0, static_cast<int>(std::min<std::size_t>(size, 0x7FFFFFFF)));
    std::copy_n(m_packet.begin(), transferred, buffer);
    // libusb can time out after part of the data has arrived; those bytes count as data, or they
    // would be lost. A transfer that succeeds with no bytes is reported as a timeout.
    if (r == 0 || (r == LIBUSB_ERROR_TIMEOUT && transferred > 0)) {
      return {transferred > 0 ? ReadResult::Status::Data : ReadResult::Status::Timeout, transferred, 0};
    }
    if (r == LIBUSB_ERROR_TIMEOUT) return {ReadResult::Status::Timeout, 0, 0};
    return {ReadResult::Status::StartFailed, 0, ErrnoFromLibusb(r)};
  }

  int ControlTransferIn(const UsbSetup& setup, uint8_t* buffer, std::size_t size, std::size_t* transferred) override {
    *transferred = 0;
    // The length field of a control request has 16 bits. Without the cap, a size of 65536 would be
    // cut to 0.
    const int r =
        libusb_control_transfer(m_handle, setup.requestType, setup.request, setup.value, setup.index, buffer,
                                static_cast<uint16_t>(std::min<std::size_t>(size, 0xFFFF)), kControlTimeoutMs);
    // A negative result is a libusb error; otherwise it is the number of bytes received, which may
    // be less than size.
    if (r < 0) {
      return ErrnoFromLibusb(r);
    }
    *transferred = static_cast<std::size_t>(r);
    return 0;
  }

 private:
  libusb_device_handle* m_handle;
  int m_interface;
  uint8_t m_endpoint = 0;
  bool m_interrupt = true;
  int m_maxPacketSize = 0;        // of m_endpoint; 0 when unknown
  std::vector<uint8_t> m_packet;  // what one read takes in (reads on one thread)
};

}  // namespace

LinuxUsbBackend::LinuxUsbBackend() {
  // With m_usb null, Enumerate returns an empty list and Open returns ENOENT, so a failed start
  // needs no other handling.
  if (libusb_init(&m_usb) != 0) {
    m_usb = nullptr;
  }
}

LinuxUsbBackend::~LinuxUsbBackend() {
  if (m_usb != nullptr) libusb_exit(m_usb);
}

std::vector<UsbInterfaceInfo> LinuxUsbBackend::Enumerate() {
  std::vector<UsbInterfaceInfo> list;
  if (m_usb == nullptr) return list;
  libusb_device** devices = nullptr;
  // On an error count is negative and devices stays null, so the loop and the free below are both
  // skipped.
  const ssize_t count = libusb_get_device_list(m_usb, &devices);
  for (ssize_t i = 0; i < count; ++i) {
    libusb_device_descriptor d{};
    libusb_config_descriptor* config = nullptr;
    // A device without an active configuration is passed over. No configuration was allocated on
    // this path, so there is nothing to free.
    if (libusb_get_device_descriptor(devices[i], &d) != 0 ||
        libusb_get_active_config_descriptor(devices[i], &config) != 0) {
      continue;
    }
    for (int k = 0; k < config->bNumInterfaces; ++k) {
      const libusb_interface& iface = config->interface[k];
      // A device with several vendor-specific interfaces gets one entry for each; its other
      // interfaces are left out.
      if (iface.num_altsetting < 1 || iface.altsetting[0].bInterfaceClass != LIBUSB_CLASS_VENDOR_SPEC) continue;
      const int number = iface.altsetting[0].bInterfaceNumber;
      UsbInterfaceInfo info;
      info.identity = UsbIdentity(d.idVendor, d.idProduct, number, Instance(devices[i]));
      info.osId = OsId(devices[i], number);
      info.interfaceNumber = number;
      // Index 0 means that the device has no serial number string.
      if (d.iSerialNumber != 0) info.serialNumber = SysfsSerial(devices[i]);
      UsbDeviceDescriptor descriptor;
      descriptor.bcdUsb = d.bcdUSB;
      descriptor.deviceClass = d.bDeviceClass;
      descriptor.deviceSubClass = d.bDeviceSubClass;
      descriptor.deviceProtocol = d.bDeviceProtocol;
      descriptor.maxPacketSize0 = d.bMaxPacketSize0;
      descriptor.idVendor = d.idVendor;
      descriptor.idProduct = d.idProduct;
      descriptor.bcdDevice = d.bcdDevice;
      descriptor.iManufacturer = d.iManufacturer;
      descriptor.iProduct = d.iProduct;
      descriptor.iSerialNumber = d.iSerialNumber;
      descriptor.numConfigurations = d.bNumConfigurations;
      info.deviceDescriptor = descriptor.Encode();
      list.push_back(info);
    }
    libusb_free_config_descriptor(config);
  }
  // The 1 also drops the list's reference to each device; the entries keep only texts and numbers,
  // no libusb pointers.
  if (devices != nullptr) libusb_free_device_list(devices, 1);
  return list;
}

int LinuxUsbBackend::Open(const std::string& osId, std::unique_ptr<IUsbDevice>* device) {
  unsigned bus = 0;
  unsigned address = 0;
  int interfaceNumber = 0;
  if (m_usb == nullptr || std::sscanf(osId.c_str(), "usb:%u:%u:%d", &bus, &address, &interfaceNumber) != 3) {
    return ENOENT;
  }
  libusb_device_handle* handle = nullptr;
  int result = OpenUsbDeviceAt(m_usb, bus, address, &handle);
  if (result == 0) {
    // Must come before the claim, which is when libusb detaches a bound kernel driver; it attaches
    // the driver again on release.
    libusb_set_auto_detach_kernel_driver(handle, 1);
    result = libusb_claim_interface(handle, interfaceNumber);
    if (result != 0) {
      // No LinuxUsbDevice owns the handle yet, so a failed claim has to close it here.
      libusb_close(handle);
    }
  }
  if (result != 0) {
    return ErrnoFromLibusb(result);
  }
  *device = std::make_unique<LinuxUsbDevice>(handle, interfaceNumber);
  return 0;
}

std::string LinuxUsbBackend::NodeText(const std::string& osId) {
  unsigned bus = 0;
  unsigned address = 0;
  int interfaceNumber = 0;
  char rest = 0;
  // The %c catches trailing text: "usb:1:5:0" converts 3 fields, "usb:1:5:0x" converts 4 and is
  // refused. Numbers above 999 would not fit the three-digit parts of the path.
  if (std::sscanf(osId.c_str(), "usb:%u:%u:%d%c", &bus, &address, &interfaceNumber, &rest) != 3 || bus > 999 ||
      address > 999) {
    return {};
  }
  char text[64];
  std::snprintf(text, sizeof text, "/dev/bus/usb/%03u/%03u interface %d", bus, address, interfaceNumber);
  return text;
}
