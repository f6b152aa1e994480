// Any bytes as a tablet's answer to each vendor string request, on each
// carrier, and as a HID report descriptor.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "device/DeviceQueries.h"
#include "device/HidReportDescriptor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  const std::span<const uint8_t> answer(data, size);
  for (const Carrier carrier : {Carrier::Hid, Carrier::Usb, Carrier::Ble}) {
    DeviceInfo info;
    DecodeDeviceParams(answer, carrier, info);
    DecodeFirmwareStrings(answer, carrier, info);
    if (info.oemCode.size() > 5 || info.rdCode.size() > 4 || info.firmwareDate.size() > 6) std::abort();
    if (DecodeSecondaryFirmwareDate(answer, carrier).size() > 9) std::abort();
    const BatteryAnswer battery = DecodeBatteryLevel(answer, carrier);
    if (battery.level && (*battery.level < 0 || *battery.level > 100)) std::abort();
    if (DecodeProductName(answer, carrier).size() > 128) std::abort();
  }
  const auto collections = ParseTopLevelCollections(data, size);
  if (collections.size() > size) std::abort();
  return 0;
}
