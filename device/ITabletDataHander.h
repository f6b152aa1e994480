#pragma once

#include <cstdint>

struct DeviceInfo;

// How the device layer hands connection events and reports to the window.
//
// Every operation is called on the device worker thread, never on the GUI
// thread. The DeviceInfo and the report bytes are valid only during the call:
// an implementation copies what it keeps. OnTabletData returns once the report
// has been dropped or copied, so the caller may reuse its buffer at once.
// The two connection operations alternate, starting with OnDeviceConnected.
//
// No destructor is called through this interface; the device layer does not
// own its handler.
class ITabletDataHander {
 public:
  virtual void OnDeviceConnected(const DeviceInfo& info) = 0;
  virtual void OnDeviceDisconnected(const DeviceInfo& info) = 0;
  // reportKind is the connection's kind (DeviceInfo::reportKind).
  virtual void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t reportKind) = 0;

 protected:
  ~ITabletDataHander() = default;
};
