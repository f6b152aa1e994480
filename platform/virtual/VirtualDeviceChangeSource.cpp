/*
 * Passes device change events to one sink, on the posting thread. Post copies the shared sink and
 * counts itself as running under the lock, then calls without it; Stop removes the sink and waits
 * for that count to reach zero. PostDevice turns one device into an event per node.
 */
#include "platform/virtual/VirtualDeviceChangeSource.h"

#include "platform/virtual/VirtualBus.h"
#include "platform/virtual/VirtualDevice.h"

VirtualDeviceChangeSource::~VirtualDeviceChangeSource() {
  Stop();
}

void VirtualDeviceChangeSource::Start(Sink sink) {
  MutexLock lock(m_mutex);
  m_sink = std::make_shared<Sink>(std::move(sink));
}

void VirtualDeviceChangeSource::Stop() {
  MutexLock lock(m_mutex);
  m_sink.reset();
  // The sink must not call Stop, as it would wait for its own post to finish.
  while (m_running > 0) {
    lock.Wait(m_idle);
  }
}

void VirtualDeviceChangeSource::Post(const DeviceChangeEvent& event) {
  std::shared_ptr<Sink> sink;
  {
    MutexLock lock(m_mutex);
    if (m_sink == nullptr || !*m_sink) return;
    sink = m_sink;
    ++m_running;
  }
  (*sink)(event);
  {
    MutexLock lock(m_mutex);
    --m_running;
  }
  m_idle.notify_all();
}

void VirtualDeviceChangeSource::PostDevice(const VirtualDevice& device, bool arrived) {
  const auto action = arrived ? DeviceChangeEvent::Action::Arrival : DeviceChangeEvent::Action::Removal;
  const VirtualModel& model = device.model();
  for (const auto& iface : model.hid) {
    Post({action, VirtualBus::HidPath(device, iface.number)});
  }
  for (const int number : model.usb) {
    Post({action, VirtualBus::UsbPath(device, number)});
  }
  if (model.bluetooth) {
    Post({action, VirtualBus::GattPath(device)});
  }
}
