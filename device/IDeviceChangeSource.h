#pragma once

#include <functional>

#include "device/DeviceChange.h"

// Where device arrivals and removals come from: the system's device events
// (udev on Linux) or the virtual bus's plug-ins and removals. The program
// wires one source to the device manager, so a tablet that arrives is looked
// for at once and a Bluetooth LE tablet whose link goes is dropped.
//
// Threads: Start and Stop on the owner's thread. The sink runs on a thread of
// the source's choosing (its own, or the thread that plugged a virtual
// device), never on the owner's while it waits for anything: the sink must
// not block.
class IDeviceChangeSource {
 public:
  using Sink = std::function<void(const DeviceChangeEvent& event)>;

  virtual ~IDeviceChangeSource() = default;
  // From now on every arrival and removal is told to sink. Once.
  virtual void Start(Sink sink) = 0;
  // No sink call follows its return. Safe to call twice, and without Start.
  virtual void Stop() = 0;
  // Started and able to tell each arrival as it happens: the owner need not
  // have the device manager look for devices often (see
  // DeviceManager::SetSearchPeriod). Owner's thread.
  virtual bool watching() const { return false; }
};
