#include "platform/linux/UdevMonitor.h"

#include <libudev.h>

#include <initializer_list>
#include <string>

UdevMonitor::UdevMonitor() : m_udev(udev_new()) {
  if (m_udev == nullptr) return;
  m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
  if (m_monitor == nullptr) return;
  for (const char* subsystem : {"hidraw", "usb", "bluetooth"}) {
    udev_monitor_filter_add_match_subsystem_devtype(m_monitor, subsystem, nullptr);
  }
  if (udev_monitor_enable_receiving(m_monitor) != 0) {
    udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
  }
}

UdevMonitor::~UdevMonitor() {
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  if (m_udev != nullptr) udev_unref(m_udev);
}

int UdevMonitor::fd() const {
  return m_monitor != nullptr ? udev_monitor_get_fd(m_monitor) : -1;
}

int UdevMonitor::Drain() {
  return Drain({});
}

int UdevMonitor::Drain(const std::function<void(const DeviceChangeEvent&)>& each) {
  int count = 0;
  // The monitor's socket is non-blocking: receive until nothing is left.
  while (m_monitor != nullptr && count < 10000) {
    udev_device* device = udev_monitor_receive_device(m_monitor);
    if (device == nullptr) break;
    if (each) {
      DeviceChangeEvent event;
      const char* action = udev_device_get_action(device);
      const std::string what = action != nullptr ? action : "";
      event.action = what == "add"      ? DeviceChangeEvent::Action::Arrival
                     : what == "remove" ? DeviceChangeEvent::Action::Removal
                                        : DeviceChangeEvent::Action::Other;
      const char* node = udev_device_get_devnode(device);
      const char* sys = udev_device_get_syspath(device);
      event.path = node != nullptr ? node : (sys != nullptr ? sys : "");
      each(event);
    }
    udev_device_unref(device);
    ++count;
  }
  return count;
}
