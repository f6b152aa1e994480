/*
 * Finds a USB device by walking libusb's list and opens the match. A negative count skips the loop
 * and leaves LIBUSB_ERROR_NO_DEVICE.
 */
#include "platform/linux/LibusbOpen.h"

#include <libusb-1.0/libusb.h>

int OpenUsbDeviceAt(libusb_context* context, unsigned bus, unsigned address, libusb_device_handle** handle) {
  libusb_device** devices = nullptr;
  const ssize_t count = libusb_get_device_list(context, &devices);
  int result = LIBUSB_ERROR_NO_DEVICE;
  for (ssize_t i = 0; i < count; ++i) {
    if (libusb_get_bus_number(devices[i]) == bus && libusb_get_device_address(devices[i]) == address) {
      result = libusb_open(devices[i], handle);
      break;
    }
  }
  if (devices != nullptr) {
    // The 1 also drops the list's device references; an opened handle keeps its own.
    libusb_free_device_list(devices, 1);
  }
  if (result != 0) {
    *handle = nullptr;
  }
  return result;
}
