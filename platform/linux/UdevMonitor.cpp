#include "platform/linux/UdevMonitor.h"

#include <libudev.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <initializer_list>
#include <string>

UdevMonitor::UdevMonitor() : m_udev(udev_new()) {
  if (m_udev == nullptr) return;
  // Without udevd running its events never come; the kernel's still do.
  udev_queue* queue = udev_queue_new(m_udev);
  const bool udevd = queue != nullptr && udev_queue_get_udev_is_active(queue) != 0;
  if (queue != nullptr) udev_queue_unref(queue);
  m_source = udevd ? "udev" : "kernel";
  m_monitor = udev_monitor_new_from_netlink(m_udev, m_source);
  if (m_monitor == nullptr) {
    m_source = "";
    return;
  }
  for (const char* subsystem : {"hidraw", "usb", "bluetooth"}) {
    udev_monitor_filter_add_match_subsystem_devtype(m_monitor, subsystem, nullptr);
  }
  if (udev_monitor_enable_receiving(m_monitor) != 0) {
    udev_monitor_unref(m_monitor);
    m_monitor = nullptr;
    m_source = "";
  }
}

UdevMonitor::~UdevMonitor() {
  Stop();
  if (m_monitor != nullptr) udev_monitor_unref(m_monitor);
  if (m_udev != nullptr) udev_unref(m_udev);
}

void UdevMonitor::Start(Sink sink) {
  if (m_monitor == nullptr || m_thread.joinable()) return;
  m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_wakeFd < 0) return;
  m_thread = std::thread([this, sink = std::move(sink)] { Run(sink); });
}

void UdevMonitor::Stop() {
  if (m_thread.joinable()) {
    const uint64_t one = 1;
    while (write(m_wakeFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    m_thread.join();
  }
  if (m_wakeFd >= 0) {
    close(m_wakeFd);
    m_wakeFd = -1;
  }
}

void UdevMonitor::Run(const Sink& sink) {
  for (;;) {
    pollfd fds[2] = {{udev_monitor_get_fd(m_monitor), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    const int ready = poll(fds, 2, -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      m_ended = true;  // nothing more can be watched
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLHUP | POLLNVAL)) != 0) {
      m_ended = true;
      return;
    }
    if ((fds[0].revents & POLLERR) != 0) {
      // The socket's buffer overflowed in a burst of events: receiving
      // clears the error, and since events were lost the sink is told of a
      // change without a node, so the devices are looked at again.
      Drain(sink);
      sink(DeviceChangeEvent{});
    } else if (fds[0].revents != 0) {
      Drain(sink);
    }
  }
}

int UdevMonitor::Drain(const Sink& sink) {
  int count = 0;
  // The monitor's socket is non-blocking: receive until nothing is left.
  while (count < 10000) {
    udev_device* device = udev_monitor_receive_device(m_monitor);
    if (device == nullptr) break;
    DeviceChangeEvent event;
    const char* action = udev_device_get_action(device);
    const std::string what = action != nullptr ? action : "";
    event.action = what == "add"      ? DeviceChangeEvent::Action::Arrival
                   : what == "remove" ? DeviceChangeEvent::Action::Removal
                                      : DeviceChangeEvent::Action::Other;
    const char* node = udev_device_get_devnode(device);
    const char* sys = udev_device_get_syspath(device);
    event.path = node != nullptr ? node : (sys != nullptr ? sys : "");
    udev_device_unref(device);
    sink(event);
    ++count;
  }
  return count;
}
