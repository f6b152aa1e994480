#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// Bluetooth LE GATT as the device layer sees it, whatever the platform.
// Errors as in IHidBackend.h: 0 or the system's error number.

// One characteristic of a service, as the platform lists it.
struct GattCharacteristic {
  bool isShortUuid = true;
  uint16_t shortUuid = 0;              // when isShortUuid
  std::array<uint8_t, 16> longUuid{};  // when not: the 128-bit UUID in text order
  bool notifiable = false;
  bool writableWithoutResponse = false;
  uint16_t handle = 0;  // the attribute handle; what the backend addresses it by

  // The 16-bit field of the UUID, read without looking at isShortUuid: for a
  // 128-bit UUID the low 16 bits of its first 32-bit field (so
  // 0000FFE1-0000-1000-8000-00805F9B34FB reads as 0xFFE1).
  uint16_t ShortField() const {
    return isShortUuid ? shortUuid : static_cast<uint16_t>((longUuid[2] << 8) | longUuid[3]);
  }
  bool operator==(const GattCharacteristic&) const = default;
};

// One opened GATT service of one device. Destruction closes it (after the
// owner has unsubscribed). Calls come from one thread at a time (the device
// worker); value handlers run on the platform's threads.
class IGattService {
 public:
  using ValueHandler = std::function<void(const uint8_t* data, std::size_t size)>;

  virtual ~IGattService() = default;
  // The service's characteristics in the platform's order; 0 on success,
  // else the platform's error (with what could be listed).
  virtual int Characteristics(std::vector<GattCharacteristic>* out) = 0;
  // Subscribes to value changes; 0 and a non-zero *registration on success.
  // The handler is called for every notification until Unsubscribe returns.
  virtual int Subscribe(const GattCharacteristic& characteristic, ValueHandler handler, uint64_t* registration) = 0;
  // 0 on success; no handler call follows its return either way.
  virtual int Unsubscribe(uint64_t registration) = 0;
  // Write without response; 0 on success.
  virtual int WriteWithoutResponse(const GattCharacteristic& characteristic, const uint8_t* data, std::size_t size) = 0;
  // Whether the link to the device is still up (any thread).
  virtual bool LinkUp() const = 0;
};

class IGattBackend {
 public:
  virtual ~IGattBackend() = default;
  // Whether the platform offers GATT at all (no adapter or no Bluetooth
  // service: false, and nothing is ever opened).
  virtual bool Load() = 0;
  // The paths of the present devices that offer the service, in the
  // system's order.
  virtual std::vector<std::string> ServicePaths(uint16_t serviceUuid) = 0;
  // Opens the service on the device at path into *service (left null on
  // failure).
  virtual int Open(const std::string& path, uint16_t serviceUuid, std::unique_ptr<IGattService>* service) = 0;
};
