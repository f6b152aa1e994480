#pragma once

#include <memory>
#include <string>
#include <vector>

#include "device/IGattBackend.h"

class VirtualBus;

// The Bluetooth LE side of the virtual bus: every plugged virtual tablet
// whose model is a Bluetooth one is a GATT peer offering the service 0xFFE0.
// Its path is "virtual:<instance>:gatt". Thread-safe as the bus is.
class VirtualGattBackend final : public IGattBackend {
 public:
  explicit VirtualGattBackend(VirtualBus& bus) : m_bus(bus) {}

  bool Load() override { return true; }
  std::vector<std::string> ServicePaths(uint16_t serviceUuid) override;
  int Open(const std::string& path, uint16_t serviceUuid, std::unique_ptr<IGattService>* service) override;

 private:
  VirtualBus& m_bus;
};
