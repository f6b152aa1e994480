#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// HID interfaces as the device layer sees them, whatever the platform.
//
// Errors, here as in IUsbBackend.h and IGattBackend.h: an operation that can
// fail returns 0 on success or the system's error number (an errno value),
// with what it gives in out-parameters; a read returns a ReadResult, whose
// error is such a number too.
//
// One HidCollectionInfo per top-level collection of an interface. `identity`
// is the collection's identity text in the form device matching works on,
// e.g. "hid#vid_256c&pid_006d&mi_00&col02#..." (see InterfaceIdentity.h);
// `osPath` is what the backend opens (several collections of one interface
// may share it).
struct HidCollectionInfo {
  std::u16string identity;
  std::string osPath;
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t usagePage = 0;  // of the top-level collection
  uint16_t usage = 0;
  int interfaceNumber = -1;  // -1 when the bus has no interfaces
  bool bluetooth = false;    // the interface is on the Bluetooth bus
  std::string serialNumber;  // the USB device's own serial number (UTF-8); empty when it has none
};

// What one timed read gave.
struct ReadResult {
  enum class Status {
    Data,         // `length` bytes arrived
    Timeout,      // nothing arrived within the wait
    StartFailed,  // the read could not be started (device gone): `error`
    WaitFailed,   // waiting for the read failed: `error`
  };
  Status status = Status::Timeout;
  int length = 0;
  int error = 0;  // the system's error number
};

// An open HID interface. Thread-safety: Read runs on one thread while
// GetIndexedString or SendFeatureReport may run on another; destruction only
// when no call is in flight.
class IHidDevice {
 public:
  virtual ~IHidDevice() = default;
  // One input report into buffer (at most `size` bytes), waiting at most
  // timeoutMs.
  virtual ReadResult Read(uint8_t* buffer, std::size_t size, int timeoutMs) = 0;
  // Any thread: a Read in flight, or else the next one, returns Timeout at
  // once (so a stop need not wait out the read). A backend that cannot cut a
  // read short leaves it to its timeout.
  virtual void WakeRead() {}
  // Sends a feature report (byte 0 is the report id).
  virtual int SendFeatureReport(const uint8_t* data, std::size_t size) = 0;
  // Vendor string `index`: the tablet's answer (the string's bytes, no
  // header) copied into buffer, cut at `size`; the rest of buffer is left as
  // it was. Fails when the request failed (a Bluetooth interface has none).
  virtual int GetIndexedString(int index, uint8_t* buffer, std::size_t size) = 0;
};

class IHidBackend {
 public:
  virtual ~IHidBackend() = default;
  // Every present HID top-level collection, in the system's order.
  virtual std::vector<HidCollectionInfo> Enumerate() = 0;
  // Opens an interface into *device (left null on failure).
  enum class Access { ReadWrite, Write };
  virtual int Open(const std::string& osPath, Access access, std::unique_ptr<IHidDevice>* device) = 0;
};
