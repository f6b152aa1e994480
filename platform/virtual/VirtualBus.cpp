/*
 * Keeps a list of virtual tablets and shows them through the HID, USB and report descriptor
 * interfaces. Enumerate builds a path text for what it lists, and Open or ReadReportDescriptor
 * hands such a text to Find, which builds the paths anew and compares. An opened handle holds its
 * device together with the generation it had at that moment, and passes that generation along with
 * its reads and requests. The list is guarded by m_mutex, and readers work on a copy of it.
 */
#include "platform/virtual/VirtualBus.h"

#include <cerrno>

#include "device/InterfaceIdentity.h"
#include "device/TabletProtocol.h"
#include "platform/virtual/VirtualGattBackend.h"

namespace {

// Counts the handles alive, so tests can see that none is leaked.
class HandleCount {
 public:
  explicit HandleCount(std::atomic<int>& count) : m_count(count) { ++m_count; }
  ~HandleCount() { --m_count; }
  HandleCount(const HandleCount&) = delete;
  HandleCount& operator=(const HandleCount&) = delete;

 private:
  // A reference to the bus's counter, which therefore has to outlive the handles.
  std::atomic<int>& m_count;
};

// Forwards HID calls to the device. The shared pointer keeps the device alive while the handle
// exists, plugged in or not; the generation ties the handle to the state in which it was opened.
class VirtualHidHandle final : public IHidDevice {
 public:
  VirtualHidHandle(std::shared_ptr<VirtualDevice> device, uint64_t generation, std::atomic<int>& count)
      : m_device(std::move(device)), m_generation(generation), m_counted(count) {}

  ReadResult Read(uint8_t* buffer, std::size_t size, int timeoutMs) override {
    return m_device->Read(m_generation, buffer, size, timeoutMs);
  }
  void WakeRead() override { m_device->WakeRead(); }
  // Returns 0 on success, otherwise the error number that the device stored.
  int SendFeatureReport(const uint8_t* data, std::size_t size) override {
    int error = 0;
    return m_device->Feature(m_generation, data, size, &error) ? 0 : error;
  }
  int GetIndexedString(int index, uint8_t* buffer, std::size_t size) override {
    VirtualRequest request;
    request.kind = VirtualRequest::Kind::HidString;
    request.index = index;
    request.length = size;
    // The interface returns only an error number, so the transferred count is dropped here; the
    // USB handle passes it on.
    std::size_t transferred = 0;
    int error = 0;
    return m_device->StringRequest(m_generation, request, buffer, size, &transferred, false, &error) ? 0 : error;
  }

 private:
  std::shared_ptr<VirtualDevice> m_device;
  uint64_t m_generation;
  HandleCount m_counted;
};

class VirtualUsbHandle final : public IUsbDevice {
 public:
  VirtualUsbHandle(std::shared_ptr<VirtualDevice> device, uint64_t generation, std::atomic<int>& count)
      : m_device(std::move(device)), m_generation(generation), m_counted(count) {}

  // A handle from another generation gets ENODEV even if the device is plugged in again. That is
  // tested before the pipe, so ENOENT means a device that is present but has no pipe.
  int QueryPipe() override {
    if (m_device->generation() != m_generation || !m_device->plugged()) {
      return ENODEV;
    }
    if (!m_device->model().usbPipe) {
      return ENOENT;
    }
    return 0;
  }
  ReadResult ReadPipe(uint8_t* buffer, std::size_t size, int timeoutMs) override {
    return m_device->Read(m_generation, buffer, size, timeoutMs);
  }
  void WakeRead() override { m_device->WakeRead(); }
  // Serves GET_DESCRIPTOR for strings. The count is cleared before the checks, so a refused
  // request reports 0 bytes. EPIPE is the error Linux gives for a stalled control transfer.
  int ControlTransferIn(const UsbSetup& setup, uint8_t* buffer, std::size_t size, std::size_t* transferred) override {
    VirtualRequest request;
    request.kind = VirtualRequest::Kind::UsbControl;
    request.setup = setup;
    // The low byte of value is the string index and the high byte the descriptor type: 0x0302 asks
    // for string 2.
    request.index = setup.value & 0xFF;
    request.length = size;
    *transferred = 0;
    if (setup.requestType != UsbRequest::kStandardDeviceIn || setup.request != UsbRequest::kGetDescriptor ||
        (setup.value >> 8) != UsbRequest::kStringDescriptor) {
      return EPIPE;  // only string descriptors are served
    }
    int error = 0;
    return m_device->StringRequest(m_generation, request, buffer, size, transferred, true, &error) ? 0 : error;
  }

 private:
  std::shared_ptr<VirtualDevice> m_device;
  uint64_t m_generation;
  HandleCount m_counted;
};

}  // namespace

class VirtualBus::Hid final : public IHidBackend {
 public:
  explicit Hid(VirtualBus& bus) : m_bus(bus) {}

  // Lists one entry for each top-level collection of a plugged device, so an interface with three
  // collections appears three times.
  std::vector<HidCollectionInfo> Enumerate() override {
    std::vector<HidCollectionInfo> list;
    for (const auto& device : m_bus.PluggedDevices()) {
      const VirtualModel& model = device->model();
      for (const auto& iface : model.hid) {
        const int count = static_cast<int>(iface.collections.size());
        for (int c = 0; c < count; ++c) {
          HidCollectionInfo info;
          // The collection number counts from 1 while the suffix of the instance counts from 0:
          // the second of three is number 2 with "&1". Bluetooth devices have no USB interface,
          // hence -1.
          info.identity = HidIdentity(model.vendorId, model.productId, model.bluetooth ? -1 : iface.number, c + 1,
                                      count, device->instance() + "&" + std::to_string(c));
          // All collections of an interface share this path, so opening any of them leads to the
          // same device.
          info.osPath = HidPath(*device, iface.number);
          info.vendorId = model.vendorId;
          info.productId = model.productId;
          info.usagePage = iface.collections[static_cast<std::size_t>(c)].usagePage;
          info.usage = iface.collections[static_cast<std::size_t>(c)].usage;
          info.interfaceNumber = model.bluetooth ? -1 : iface.number;
          info.bluetooth = model.bluetooth;
          info.serialNumber = model.bluetooth ? std::string() : model.serialNumber;
          list.push_back(info);
        }
      }
    }
    return list;
  }

  // The device may have been pulled out since it was listed, so plugged is asked again. The access
  // mode is ignored, and *handle is left alone on an error.
  int Open(const std::string& osPath, Access, std::unique_ptr<IHidDevice>* handle) override {
    const auto device = m_bus.Find(osPath);
    if (device == nullptr || !device->plugged()) {
      return ENOENT;
    }
    if (const int error = device->openError(); error != 0) {
      return error;
    }
    *handle = std::make_unique<VirtualHidHandle>(device, device->generation(), m_bus.m_openHandles);
    return 0;
  }

 private:
  VirtualBus& m_bus;
};

class VirtualBus::Usb final : public IUsbBackend {
 public:
  explicit Usb(VirtualBus& bus) : m_bus(bus) {}

  // Lists one entry for each number in the model's usb list; a model with an empty list does not
  // appear.
  std::vector<UsbInterfaceInfo> Enumerate() override {
    std::vector<UsbInterfaceInfo> list;
    for (const auto& device : m_bus.PluggedDevices()) {
      const VirtualModel& model = device->model();
      for (const int number : model.usb) {
        UsbInterfaceInfo info;
        info.identity = UsbIdentity(model.vendorId, model.productId, number, device->instance());
        info.osId = UsbPath(*device, number);
        info.interfaceNumber = number;
        info.deviceDescriptor = model.deviceDescriptor().Encode();
        info.serialNumber = model.serialNumber;
        list.push_back(info);
      }
    }
    return list;
  }

  int Open(const std::string& osId, std::unique_ptr<IUsbDevice>* handle) override {
    const auto device = m_bus.Find(osId);
    if (device == nullptr || !device->plugged()) {
      return ENOENT;
    }
    // Asked only once the device is known to be present, so a missing one yields ENOENT whatever
    // its openError is.
    if (const int error = device->openError(); error != 0) {
      return error;
    }
    *handle = std::make_unique<VirtualUsbHandle>(device, device->generation(), m_bus.m_openHandles);
    return 0;
  }

 private:
  VirtualBus& m_bus;
};

class VirtualBus::Descriptors final : public IReportDescriptorSource {
 public:
  explicit Descriptors(VirtualBus& bus) : m_bus(bus) {}

  std::optional<std::vector<uint8_t>> ReadReportDescriptor(const std::string& osPath, std::string* error) override {
    const auto device = m_bus.Find(osPath);
    // Does not ask whether the device is plugged in: the descriptor comes from the model and can
    // be read at any time.
    if (device == nullptr || device->model().reportDescriptor.empty()) {
      if (error != nullptr) *error = "no report descriptor recorded for " + osPath;
      return std::nullopt;
    }
    return device->model().reportDescriptor;
  }

 private:
  VirtualBus& m_bus;
};

VirtualBus::VirtualBus()
    : m_hid(std::make_unique<Hid>(*this)),
      m_usb(std::make_unique<Usb>(*this)),
      m_gatt(std::make_unique<VirtualGattBackend>(*this)),
      m_descriptors(std::make_unique<Descriptors>(*this)) {}

VirtualBus::~VirtualBus() = default;

// One lock covers both the counter and the list, so devices added at the same time get different
// instance texts. The paths are built on that text and need it to be unique.
std::shared_ptr<VirtualDevice> VirtualBus::Add(VirtualModel model) {
  MutexLock lock(m_mutex);
  auto device = std::make_shared<VirtualDevice>(std::move(model), "7&virt&" + std::to_string(m_nextInstance++));
  m_devices.push_back(device);
  return device;
}

// Returns a copy, so callers walk the list and call into devices without holding the lock.
std::vector<std::shared_ptr<VirtualDevice>> VirtualBus::devices() const {
  MutexLock lock(m_mutex);
  return m_devices;
}

// A snapshot: a device may be pulled out right after it was tested.
std::vector<std::shared_ptr<VirtualDevice>> VirtualBus::PluggedDevices() const {
  std::vector<std::shared_ptr<VirtualDevice>> plugged;
  for (const auto& device : devices()) {
    if (device->plugged()) plugged.push_back(device);
  }
  return plugged;
}

// For instance "7&virt&4" and interface 0 this gives "virtual:7&virt&4:hid0". Find compares whole
// texts, so listing and lookup must both use this function.
std::string VirtualBus::HidPath(const VirtualDevice& device, int interfaceNumber) {
  return "virtual:" + device.instance() + ":hid" + std::to_string(interfaceNumber);
}

std::string VirtualBus::UsbPath(const VirtualDevice& device, int interfaceNumber) {
  return "virtual:" + device.instance() + ":usb" + std::to_string(interfaceNumber);
}

std::string VirtualBus::GattPath(const VirtualDevice& device) {
  return "virtual:" + device.instance() + ":gatt";
}

// Finds unplugged devices too; callers that need a present one test plugged themselves. The GATT
// path is tried only for Bluetooth models, and an unknown path gives null.
std::shared_ptr<VirtualDevice> VirtualBus::Find(const std::string& osPath) const {
  for (const auto& device : devices()) {
    if (device->model().bluetooth && GattPath(*device) == osPath) return device;
    for (const auto& iface : device->model().hid) {
      if (HidPath(*device, iface.number) == osPath) return device;
    }
    for (const int number : device->model().usb) {
      if (UsbPath(*device, number) == osPath) return device;
    }
  }
  return nullptr;
}
