#pragma once

#include <cstdint>
#include <string>

// Identity texts of device interfaces, in the form device matching works on:
//   hid#vid_256c&pid_006d&mi_00&col02#<instance>
//   usb#vid_256c&pid_0070&mi_00#<instance>
// The "&mi_NN" part is there when the device has interfaces; "&colNN"
// (1-based) when the interface has more than one top-level collection.
std::u16string HidIdentity(uint16_t vendorId, uint16_t productId, int interfaceNumber, int collection,
                           int collectionCount, const std::string& instance);
std::u16string UsbIdentity(uint16_t vendorId, uint16_t productId, int interfaceNumber, const std::string& instance);
