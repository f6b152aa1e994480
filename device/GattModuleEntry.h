#pragma once

#include "device/IGattBackend.h"

// The one function a Bluetooth LE module (a shared object the program loads
// when it first needs Bluetooth LE, see IGattModuleLoader.h) exports: it makes
// the module's GATT backend, which the program owns from then on (and
// destroys through IGattBackend's virtual destructor; the module itself is
// never unloaded).
//
// The version is part of the function's name: a module whose backend was
// built against other declarations of IGattBackend, IGattService or
// GattCharacteristic than the program's must not be used, so raise the
// version in the name (here and in the declaration below) whenever one of
// them, or this function's signature, changes. A module left over from an
// older build then has no function of the name asked for, and is refused.

inline constexpr const char* kGattModuleEntryName = "ostrelix_gatt_module_v1";

extern "C" {
using GattModuleEntry = IGattBackend* (*)();
// Defined by the module (and only there), exported under this exact name
// also where everything else is built hidden. Null when it cannot make one.
__attribute__((visibility("default"))) IGattBackend* ostrelix_gatt_module_v1();
}
