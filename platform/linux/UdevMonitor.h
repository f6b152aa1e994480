#pragma once

#include <functional>

#include "device/DeviceChange.h"

struct udev;
struct udev_monitor;

// Device arrivals and removals (hidraw, usb and bluetooth devices) from udev.
// The owner watches fd() for readability on its own thread (the GUI thread,
// through a socket notifier) and calls Drain() when it is readable.
// Without udev, or where the monitor cannot be made, fd() is -1 and nothing
// is ever reported.
class UdevMonitor {
 public:
  UdevMonitor();
  ~UdevMonitor();
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  int fd() const;
  // Takes every pending event; returns how many there were.
  int Drain();
  // The same, telling each event (its device node, or its system path when
  // it has none) to `each`.
  int Drain(const std::function<void(const DeviceChangeEvent&)>& each);

 private:
  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
};
