#pragma once

#include <atomic>
#include <thread>

#include "device/IDeviceChangeSource.h"

struct udev;
struct udev_monitor;

// Device arrivals and removals (hidraw, usb and bluetooth devices) from udev.
// Start runs a thread of its own that waits on the monitor's socket and tells
// each event (its device node, or its system path when it has none) to the
// sink; Stop wakes it through an eventfd and joins it. Where udevd runs, its
// events are taken (told once its rules have given the node its owner and
// mode); where it does not, as in a container or a minimal system, the
// kernel's own (the node exists by then: devtmpfs makes it first). Where
// the monitor cannot be made, nothing is ever reported, no thread runs and
// the monitor is not watching.
//
// Threads: Start, Stop and watching on the owner's thread; Run and Drain on
// the monitor's thread, which alone uses m_monitor between Start and Stop.
class UdevMonitor final : public IDeviceChangeSource {
 public:
  UdevMonitor();
  ~UdevMonitor() override;
  UdevMonitor(const UdevMonitor&) = delete;
  UdevMonitor& operator=(const UdevMonitor&) = delete;

  void Start(Sink sink) override;
  void Stop() override;
  bool watching() const override { return m_thread.joinable() && !m_ended.load(); }
  // The event source taken: "udev", "kernel", or empty when there is none.
  const char* source() const { return m_source; }

 private:
  void Run(const Sink& sink);
  // Takes every pending event, telling each to sink; returns how many there were.
  int Drain(const Sink& sink);

  udev* m_udev = nullptr;
  udev_monitor* m_monitor = nullptr;
  const char* m_source = "";
  int m_wakeFd = -1;                 // an eventfd: written by Stop, watched by the thread
  std::atomic<bool> m_ended{false};  // the thread has ended on an error of its socket
  std::thread m_thread;
};
