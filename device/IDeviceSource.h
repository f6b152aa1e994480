#pragma once

class ITabletDataHander;

// Something that finds tablets and reports their events to a handler from a
// thread of its own: the virtual tablet today, the device manager over real
// carriers later. The window owns it and stops it before it goes away.
class IDeviceSource {
 public:
  virtual ~IDeviceSource() = default;
  // Starts the source's thread; events go to handler until Stop returns.
  virtual void Start(ITabletDataHander& handler) = 0;
  // Stops and joins the thread. Safe to call twice.
  virtual void Stop() = 0;
  // Battery level of the connected tablet in percent, 0 when unknown.
  // Called on the source's own thread, from inside OnDeviceConnected.
  virtual int GetBatteryLevel() = 0;
};
