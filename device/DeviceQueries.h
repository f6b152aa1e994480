#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "device/DeviceInfo.h"
#include "device/TabletProtocol.h"

// How a vendor string request reached the tablet. The answer's payload (the
// part the decoders index) is the whole answer over HID, and starts after
// the two header bytes over the vendor USB interface and Bluetooth LE.
enum class Carrier { Hid, Usb, Ble };

// Decoders of the tablet's answers. Each takes the whole answer as the
// carrier delivered it (for HID and USB the zero-filled request buffer) and
// fills only what it decodes; false leaves everything as it was.

// Index 200: ranges, pressure, resolution, button counts.
bool DecodeDeviceParams(std::span<const uint8_t> answer, Carrier carrier, DeviceInfo& info);
// Index 201: OEM code, R&D code, firmware date.
bool DecodeFirmwareStrings(std::span<const uint8_t> answer, Carrier carrier, DeviceInfo& info);
// Index 223 (HID and USB): the second firmware's date as "%02d%02d%02d".
std::u16string DecodeSecondaryFirmwareDate(std::span<const uint8_t> answer, Carrier carrier);
// Index 209: battery level in percent, or nothing when the answer fails the
// query. Over Bluetooth LE a level above 100 succeeds without a value.
struct BatteryAnswer {
  bool ok = false;
  std::optional<int> level;
};
BatteryAnswer DecodeBatteryLevel(std::span<const uint8_t> answer, Carrier carrier);
// Index 202 (HID and USB): the product name.
std::u16string DecodeProductName(std::span<const uint8_t> answer, Carrier carrier);
