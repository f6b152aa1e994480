#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "device/BleTransport.h"
#include "device/DeviceManager.h"
#include "device/IDeviceChangeSource.h"
#include "platform/virtual/Scenario.h"
#include "platform/virtual/ScenarioPlayer.h"

class IGattBackend;
class IHidBackend;
class IUsbBackend;
class Trace;
class VirtualBus;
class VirtualDeviceChangeSource;

// Everything between the program and its tablets, made in one place for the
// window and the probe alike: the carriers' backends (HID, vendor USB,
// Bluetooth LE GATT), the source of device changes and the device manager
// over them, and with a scenario the virtual bus its tablets sit on and the
// player that runs it.
//
// The members are declared in the order they are made, so they die in the
// reverse one: the scenario's player first (it plugs tablets and posts
// device changes), then the device-change source (it calls the manager),
// then the manager (it closes the connection through the backends), then the
// backends, then the bus. Stop does the same before that, explicitly.
//
// Threads: made, started, stopped and destroyed on one thread (the GUI
// thread, or the probe's). The manager's worker, the change source's thread
// and the player's thread are the stack's; see each class.
class DeviceStack {
 public:
  struct Sinks {
    DeviceManager::LogSink log;         // the device layer's log lines
    BleTransport::PrintSink bleOutput;  // the Bluetooth LE transport's diagnostics; unset: standard output
  };

  // The system's tablets: hidraw and libusb, Bluetooth LE over Qt Bluetooth
  // (its module loaded when first needed: OnDemandGattBackend), udev's
  // device events. A module that cannot be loaded is warned of (Warn: standard
  // error, the log and, when given, the trace).
  static std::unique_ptr<DeviceStack> ForSystem(Sinks sinks, Trace* trace = nullptr);
  // The scenario's virtual tablet (and the ones attached with it) on a
  // virtual bus, with the bus's own device changes. With a trace, every
  // request a virtual tablet receives is written to it.
  static std::unique_ptr<DeviceStack> ForScenario(const Scenario& scenario, Sinks sinks, Trace* trace = nullptr);

  ~DeviceStack();
  DeviceStack(const DeviceStack&) = delete;
  DeviceStack& operator=(const DeviceStack&) = delete;

  DeviceManager& manager() { return *m_manager; }
  // The virtual bus of a scenario; null for the system.
  VirtualBus* bus() { return m_bus.get(); }

  // How often the manager looks for devices without a device change while
  // the change source is watching.
  static constexpr std::chrono::milliseconds kWatchedSearchPeriod{5000};

  // Starts telling device changes to the manager and, with a scenario,
  // plays it: its key and menu steps go to the sinks on the player's thread
  // (they must hand them to the GUI thread themselves). Once.
  void Start(ScenarioPlayer::KeySink keys = {}, ScenarioPlayer::MenuSink menus = {});
  // Stops the scenario, the device changes and the manager (its worker is
  // joined and the connection closed). Safe to call twice.
  void Stop();

 private:
  DeviceStack() = default;

  std::unique_ptr<VirtualBus> m_bus;
  std::unique_ptr<IHidBackend> m_hid;
  std::unique_ptr<IUsbBackend> m_usb;
  std::unique_ptr<IGattBackend> m_gatt;
  std::unique_ptr<DeviceManager> m_manager;
  std::unique_ptr<IDeviceChangeSource> m_changes;
  VirtualDeviceChangeSource* m_virtualChanges = nullptr;  // m_changes, with a scenario
  std::unique_ptr<Scenario> m_scenario;                   // with a scenario, until Start
  std::unique_ptr<ScenarioPlayer> m_player;
};
