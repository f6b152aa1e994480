#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "device/DeviceInfo.h"
#include "device/DeviceQueries.h"

// What the device layer learnt when a connection opened: the carrier, the
// node it reads from, the raw answers of the identity queries and what was
// decoded from them. A plain value; a recording keeps it.
struct ConnectionFacts {
  Carrier carrier = Carrier::Hid;
  std::string osPath;  // the interface the reports come from, e.g. "/dev/hidraw3"
  // The raw answer to each vendor string request asked, as the carrier
  // delivered it (over HID and USB the whole request buffer, over Bluetooth
  // LE the whole reply); nothing when the request failed. Requests not asked
  // are absent.
  std::map<int, std::optional<std::vector<uint8_t>>> answers;
  DeviceInfo info;
  std::u16string productName;
  int32_t battery = 0;
  std::string serialNumber;  // the USB device's own serial number; empty when it has none

  bool operator==(const ConnectionFacts&) const = default;
};
