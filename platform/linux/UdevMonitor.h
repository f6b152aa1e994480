#pragma once

#include <thread>

#include "device/IDeviceChangeSource.h"

struct udev;
struct udev_monitor;

// Device arrivals and removals (hidraw, usb and bluetooth devices) from udev.
// Start runs a thread of its own that waits on the monitor's socket and tells
// each event (its device node, or its system path when it has none) to the
// sink; Stop wakes it through an eventfd and joins it. Without udev, or where
// the monitor cannot be made, nothing is ever reported and no thread runs.
class UdevMonitor final : public IDeviceChangeSource {
 public:
  UdevMonitor();
  ~UdevMonitor() override;
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  void Start(Sink sink) override;
  void Stop() override;

 private:
  void Run(const Sink& sink);
  // Takes every pending event, telling each to sink; returns how many there were.
  int Drain(const Sink& sink);

  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  int m_wakeFd = -1;  // an eventfd: written by Stop, watched by the thread
  std::thread m_thread;
};
