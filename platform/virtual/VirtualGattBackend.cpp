/*
 * Lists the plugged Bluetooth devices of the virtual bus as GATT paths and opens one of them as a
 * service object. Open records the device's generation at that moment, and subscribing and writing
 * hand it to the device, so the object stays tied to that one plugging-in. The device is shared,
 * not owned, and may outlive the service.
 */
#include "platform/virtual/VirtualGattBackend.h"

#include <algorithm>
#include <cerrno>

#include "device/TabletProtocol.h"
#include "platform/virtual/VirtualBus.h"

namespace {

constexpr uint16_t kVendorService = Ble::kServiceUuid;

// The service of one device, opened in one generation of it: after an
// unplug every call fails and the link reads as down.
class VirtualGattService final : public IGattService {
 public:
  VirtualGattService(std::shared_ptr<VirtualDevice> device, uint64_t generation)
      : m_device(std::move(device)), m_generation(generation) {}
  ~VirtualGattService() override {
    // Whatever the owner did not unsubscribe is dropped here; otherwise the shared device could go
    // on holding handlers of a service that no longer exists.
    for (const uint64_t registration : m_registrations) m_device->GattUnsubscribe(registration);
  }

  int Characteristics(std::vector<GattCharacteristic>* out) override {
    // The model carries no generation, so the link is checked here.
    if (!LinkUp()) return ENODEV;
    *out = m_device->model().gattCharacteristics;
    return 0;
  }
  int Subscribe(const GattCharacteristic& c, ValueHandler handler, uint64_t* registration) override {
    const int result = m_device->GattSubscribe(m_generation, c.handle, std::move(handler), registration);
    if (result == 0) m_registrations.push_back(*registration);
    return result;
  }
  int Unsubscribe(uint64_t registration) override {
    // Forgotten first, so that the destructor does not unsubscribe the same registration again.
    std::erase(m_registrations, registration);
    return m_device->GattUnsubscribe(registration);
  }
  int WriteWithoutResponse(const GattCharacteristic& c, const uint8_t* data, std::size_t size) override {
    return m_device->GattWrite(m_generation, c.handle, data, size);
  }
  // Plugged alone is not enough: a device plugged in again under a new generation needs a new
  // Open.
  bool LinkUp() const override { return m_device->plugged() && m_device->generation() == m_generation; }

 private:
  std::shared_ptr<VirtualDevice> m_device;
  uint64_t m_generation;
  std::vector<uint64_t> m_registrations;  // the owner's thread only
};

}  // namespace

std::vector<std::string> VirtualGattBackend::ServicePaths(uint16_t serviceUuid) {
  std::vector<std::string> paths;
  if (serviceUuid != kVendorService) return paths;
  for (const auto& device : m_bus.PluggedDevices()) {
    if (device->model().bluetooth) paths.push_back(VirtualBus::GattPath(*device));
  }
  return paths;
}

int VirtualGattBackend::Open(const std::string& path, uint16_t serviceUuid, std::unique_ptr<IGattService>* service) {
  const auto device = m_bus.Find(path);
  if (serviceUuid != kVendorService || device == nullptr || !device->model().bluetooth || !device->plugged()) {
    return ENODEV;
  }
  *service = std::make_unique<VirtualGattService>(device, device->generation());
  return 0;
}
