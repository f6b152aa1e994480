#pragma once

#include <cstdint>
#include <string>

// The record that describes the connected tablet. The device layer fills one
// when a connection opens and hands a copy to the window with every connection
// event. A record with an empty rdCode means "no tablet" to the window.
//
// Plain value type: copying it copies every field, strings included, and the
// copy shares nothing with its source.
struct DeviceInfo {
  uint32_t maxX = 0;             // largest X the tablet reports (index 200)
  uint32_t maxY = 0;             // largest Y (index 200)
  uint16_t maxPressure = 0;      // largest pressure value (index 200)
  uint16_t lpi = 0;              // resolution, lines per inch (index 200)
  uint16_t penButtonCount = 0;   // (index 200)
  uint16_t expressKeyCount = 0;  // (index 200)
  uint16_t softKeyCount = 0;     // (index 200)
  uint8_t paramByte13 = 0;       // kept, not interpreted (index 200)
  uint8_t paramByte14 = 0;
  uint8_t paramByte15 = 0;
  std::u16string oemCode;                // up to 5 characters (index 201)
  std::u16string rdCode;                 // development code, up to 4 (index 201)
  std::u16string firmwareDate;           // up to 6 characters (index 201)
  std::u16string secondaryFirmwareDate;  // 6 or more digits (index 223)
  uint32_t productId = 0;
  uint32_t vendorId = 0;
  // 0: reports with ids 7 and 8; 1: reports with id 0x80 (vendor-collection devices).
  uint32_t reportKind = 0;

  bool operator==(const DeviceInfo&) const = default;
};
