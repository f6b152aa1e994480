#pragma once

#include <string>

// A device arrival or removal as the system reports it.
struct DeviceChangeEvent {
  enum class Action { Arrival, Removal, Other };
  Action action = Action::Other;
  // The node or object that came or went: a device node (/dev/hidraw3), a
  // system path, or a Bluetooth device's object path.
  std::string path;
};
