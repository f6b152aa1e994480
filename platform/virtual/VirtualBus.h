#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "device/IGattBackend.h"
#include "device/IHidBackend.h"
#include "device/IUsbBackend.h"
#include "platform/virtual/VirtualDevice.h"
#include "record/IReportDescriptorSource.h"
#include "system/ThreadSafety.h"

// The bus the virtual tablets are attached to. It stands where the system's
// HID and USB stacks stand, so discovery, connections and queries above it
// run as they would with a real tablet: hidBackend(), usbBackend() and
// gattBackend() are the device layer's view of it. A Bluetooth model shows
// its HID interfaces on the Bluetooth bus (no interface number in the
// identity) and is a GATT peer. Thread-safe.
class VirtualBus {
 public:
  VirtualBus();
  ~VirtualBus();

  // Adds a device (unplugged); its instance id makes its paths unique.
  std::shared_ptr<VirtualDevice> Add(VirtualModel model);
  std::vector<std::shared_ptr<VirtualDevice>> devices() const;

  IHidBackend& hidBackend() { return *m_hid; }
  IUsbBackend& usbBackend() { return *m_usb; }
  // Bluetooth models: their GATT service 0xFFE0.
  IGattBackend& gattBackend() { return *m_gatt; }
  // The report descriptors of the devices' models (a replayed recording's
  // own), for recordings of them; a model without one has none.
  IReportDescriptorSource& descriptorSource() { return *m_descriptors; }

  // What the backends see: the plugged devices, in the order they were added.
  std::vector<std::shared_ptr<VirtualDevice>> PluggedDevices() const;
  // The device whose interface path or id this is, with the interface.
  std::shared_ptr<VirtualDevice> Find(const std::string& osPath) const;

  // Handles opened through the backends and not yet closed.
  int openHandles() const { return m_openHandles.load(); }

  static std::string HidPath(const VirtualDevice& device, int interfaceNumber);
  static std::string UsbPath(const VirtualDevice& device, int interfaceNumber);
  static std::string GattPath(const VirtualDevice& device);

 private:
  class Hid;
  class Usb;
  class Descriptors;

  mutable Mutex m_mutex;
  std::vector<std::shared_ptr<VirtualDevice>> m_devices GUARDED_BY(m_mutex);
  int m_nextInstance GUARDED_BY(m_mutex) = 1;
  std::atomic<int> m_openHandles{0};
  std::unique_ptr<IHidBackend> m_hid;
  std::unique_ptr<IUsbBackend> m_usb;
  std::unique_ptr<IGattBackend> m_gatt;
  std::unique_ptr<IReportDescriptorSource> m_descriptors;
};
