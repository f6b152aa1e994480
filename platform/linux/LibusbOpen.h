#pragma once

struct libusb_context;
struct libusb_device_handle;

// Opens the USB device at a bus number and device address. Returns 0 with
// *handle set, or a libusb error code (LIBUSB_ERROR_NO_DEVICE when no device
// is there).
int OpenUsbDeviceAt(libusb_context* context, unsigned bus, unsigned address, libusb_device_handle** handle);
