#pragma once

#include <array>
#include <cstdint>

// A USB device descriptor, field by field, and its 18 bytes on the wire.
// The one place that lays the descriptor out: the libusb backend fills it
// from what the system read, the virtual tablets from their model, and
// discovery reads the ids back.
struct UsbDeviceDescriptor {
  static constexpr std::size_t kSize = 18;
  using Bytes = std::array<uint8_t, kSize>;

  uint16_t bcdUsb = 0x0200;
  uint8_t deviceClass = 0;  // 0: each interface names its own class
  uint8_t deviceSubClass = 0;
  uint8_t deviceProtocol = 0;
  uint8_t maxPacketSize0 = 64;
  uint16_t idVendor = 0;
  uint16_t idProduct = 0;
  uint16_t bcdDevice = 0x0100;
  uint8_t iManufacturer = 0;  // string indexes; 0: none
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
  uint8_t numConfigurations = 1;

  Bytes Encode() const;
  static UsbDeviceDescriptor Decode(const Bytes& bytes);

  bool operator==(const UsbDeviceDescriptor&) const = default;
};
