/*
 * Turns a device descriptor into its 18 wire bytes and back. Encode and Decode share one layout of
 * offsets, so a field moved in one must move in the other.
 */
#include "device/UsbDeviceDescriptor.h"

#include "device/TabletProtocol.h"

namespace {

uint8_t Low(uint16_t value) {
  return static_cast<uint8_t>(value & 0xFF);
}

uint8_t High(uint16_t value) {
  return static_cast<uint8_t>(value >> 8);
}

// Low byte first whatever the host's byte order: 0x6C then 0x25 gives 0x256C. Both at and at + 1
// must lie within the 18 bytes.
uint16_t Word(const UsbDeviceDescriptor::Bytes& b, std::size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}

}  // namespace

UsbDeviceDescriptor::Bytes UsbDeviceDescriptor::Encode() const {
  return {static_cast<uint8_t>(kSize),
          UsbRequest::kDeviceDescriptor,
          Low(bcdUsb),
          High(bcdUsb),
          deviceClass,
          deviceSubClass,
          deviceProtocol,
          maxPacketSize0,
          Low(idVendor),
          High(idVendor),
          Low(idProduct),
          High(idProduct),
          Low(bcdDevice),
          High(bcdDevice),
          iManufacturer,
          iProduct,
          iSerialNumber,
          numConfigurations};
}

// Bytes 0 and 1 are not read, since Encode writes them from constants.
UsbDeviceDescriptor UsbDeviceDescriptor::Decode(const Bytes& b) {
  UsbDeviceDescriptor d;
  d.bcdUsb = Word(b, 2);
  d.deviceClass = b[4];
  d.deviceSubClass = b[5];
  d.deviceProtocol = b[6];
  d.maxPacketSize0 = b[7];
  d.idVendor = Word(b, 8);
  d.idProduct = Word(b, 10);
  d.bcdDevice = Word(b, 12);
  d.iManufacturer = b[14];
  d.iProduct = b[15];
  d.iSerialNumber = b[16];
  d.numConfigurations = b[17];
  return d;
}
