// The Bluetooth LE module (ostrelix-ble.so): GATT over Qt Bluetooth, loaded
// by the program when it first needs Bluetooth LE (LinuxGattModuleLoader).
// Built with hidden visibility: this entry point is all it exports.
#include <new>

#include "device/GattModuleEntry.h"
#include "platform/qtbluetooth/QtBluetoothGattBackend.h"

extern "C" IGattBackend* ostrelix_gatt_module_v1() {
  return new (std::nothrow) QtBluetoothGattBackend;
}
