/*
 * Builds and runs the chain from device backends to DeviceManager, either over the system's
 * devices or over a scenario's virtual bus. ForSystem and ForScenario only assemble the parts;
 * Start connects the change source to the manager and, with a scenario, creates the player. Events
 * then flow from the player through the virtual change source to the manager, and Stop shuts the
 * chain down in that same direction, source before receiver. Parts refer to each other by plain
 * references and pointers, so creation and stopping order matter.
 */
#include "app/DeviceStack.h"

#include <json/value.h>

#include <cstdio>
#include <vector>

#include "app/SettingsFiles.h"
#include "app/Trace.h"
#include "config/TextConversions.h"
#include "device/OnDemandGattBackend.h"
#include "device/TabletProtocol.h"
#include "platform/linux/LinuxGattModuleLoader.h"
#include "platform/linux/LinuxHidBackend.h"
#include "platform/linux/LinuxUsbBackend.h"
#include "platform/linux/UdevMonitor.h"
#include "platform/virtual/VirtualBus.h"
#include "platform/virtual/VirtualDeviceChangeSource.h"

namespace {

std::string Hex(const std::vector<uint8_t>& bytes) {
  std::string text;
  // Two hex digits and the terminating null fit, with one byte to spare.
  char cell[4];
  for (const uint8_t b : bytes) {
    std::snprintf(cell, sizeof cell, "%02x", b);
    text += (text.empty() ? "" : " ") + std::string(cell);
  }
  return text;
}

// A request the virtual tablet received, as a trace event.
Json::Value RequestEvent(const std::string& device, const VirtualRequest& request) {
  Json::Value event;
  event["kind"] = "request";
  event["device"] = device;
  if (request.kind == VirtualRequest::Kind::HidString) {
    // A close request is told apart only by its index, so it shares the carrier and index fields
    // with ordinary string requests.
    event["type"] = request.index == StringIndex::kCloseRequest ? "close" : "string";
    event["carrier"] = "hid";
    event["index"] = request.index;
  } else if (request.kind == VirtualRequest::Kind::UsbControl) {
    event["type"] = request.index == StringIndex::kCloseRequest ? "close" : "string";
    event["carrier"] = "usb";
    event["index"] = request.index;
    event["wValue"] = request.setup.value;
    event["wLength"] = static_cast<Json::UInt>(request.length);
  } else if (request.kind == VirtualRequest::Kind::GattWrite) {
    event["type"] = request.index == Ble::kClose ? "close" : "command";
    event["carrier"] = "ble";
    event["index"] = request.index;
    event["hex"] = Hex(request.bytes);
  } else if (request.kind == VirtualRequest::Kind::Feature) {
    event["type"] = "feature";
    event["hex"] = Hex(request.bytes);
  } else {
    event["type"] = "other";
    event["hex"] = Hex(request.bytes);
  }
  return event;
}

}  // namespace

std::unique_ptr<DeviceStack> DeviceStack::ForSystem(Sinks sinks, Trace* trace) {
  // The constructor is private, so std::make_unique cannot call it.
  std::unique_ptr<DeviceStack> stack(new DeviceStack);
  stack->m_hid = std::make_unique<LinuxHidBackend>();
  stack->m_usb = std::make_unique<LinuxUsbBackend>();
  // Bluetooth LE: its module is loaded by the worker's first search that
  // asks for Bluetooth LE devices while an adapter is there. Its note and
  // its warning come on the worker (the log and the trace take lines from
  // any thread).
  OnDemandGattBackend::Sinks ble;
  // Captures a copy of the log sink, because sinks.log itself is moved into the manager below.
  ble.note = [log = sinks.log](const std::string& text) {
    if (log) log(Utf8ToWide(text));
  };
  ble.warning = [trace](const std::string& text) { Warn(text, trace); };
  stack->m_gatt = std::make_unique<OnDemandGattBackend>(
      std::make_unique<LinuxGattModuleLoader>(LinuxGattModuleLoader::ForThisProgram()), std::move(ble));
  // The manager is given references to the backends, so they have to exist before it.
  stack->m_manager = std::make_unique<DeviceManager>(*stack->m_hid, *stack->m_usb, std::move(sinks.log),
                                                     stack->m_gatt.get(), std::move(sinks.bleOutput));
  stack->m_changes = std::make_unique<UdevMonitor>();
  return stack;
}

std::unique_ptr<DeviceStack> DeviceStack::ForScenario(const Scenario& scenario, Sinks sinks, Trace* trace) {
  std::unique_ptr<DeviceStack> stack(new DeviceStack);
  stack->m_bus = std::make_unique<VirtualBus>();
  VirtualBus& bus = *stack->m_bus;
  bus.Add(scenario.model);
  for (const VirtualModel& other : scenario.alsoAttached) {
    bus.Add(other);
  }
  if (trace != nullptr) {
    for (const auto& attached : bus.devices()) {
      // The observer keeps the bare trace pointer, so the trace must outlive the virtual devices.
      // It is set before Start, so requests made once the manager and player run are recorded.
      attached->SetObserver([trace](const std::string& name, const VirtualRequest& request) {
        trace->Write(RequestEvent(name, request));
      });
    }
  }
  stack->m_manager = std::make_unique<DeviceManager>(bus.hidBackend(), bus.usbBackend(), std::move(sinks.log),
                                                     &bus.gattBackend(), std::move(sinks.bleOutput));
  auto changes = std::make_unique<VirtualDeviceChangeSource>();
  // Taken before the move, while the concrete type is still known: Start needs PostDevice, and
  // m_changes is only an IDeviceChangeSource. The pointer is not owned and is valid as long as
  // m_changes holds the source.
  stack->m_virtualChanges = changes.get();
  stack->m_changes = std::move(changes);
  // Keeps a copy, so the caller's scenario need not live until Start.
  stack->m_scenario = std::make_unique<Scenario>(scenario);
  return stack;
}

DeviceStack::~DeviceStack() {
  Stop();
}

void DeviceStack::Start(ScenarioPlayer::KeySink keys, ScenarioPlayer::MenuSink menus) {
  // The callback holds a bare manager pointer, which is why Stop ends the change source before the
  // manager.
  m_changes->Start([manager = m_manager.get()](const DeviceChangeEvent& event) { manager->OnDeviceChange(event); });
  if (m_changes->watching()) {
    // Every arrival wakes the manager: its own look is only a fallback, so
    // an idle station does not scan the devices each second.
    m_manager->SetSearchPeriod(kWatchedSearchPeriod);
  }
  if (m_scenario == nullptr) {
    return;
  }
  std::vector<std::shared_ptr<VirtualDevice>> devices = m_bus->devices();
  // The front device is played as the scenario's main tablet, which relies on devices() listing
  // them in the order ForScenario added them. There is at least one, since scenario.model is
  // always added; the rest become companions.
  std::shared_ptr<VirtualDevice> tablet = devices.front();
  devices.erase(devices.begin());
  m_player = std::make_unique<ScenarioPlayer>(
      tablet, m_scenario->steps, m_scenario->repeat, std::move(keys),
      [changes = m_virtualChanges](const VirtualDevice& device, bool plugged) { changes->PostDevice(device, plugged); },
      std::move(menus));
  // The companions are handed over before the player starts, so its steps find them from the
  // beginning.
  m_player->SetCompanions(std::move(devices));
  m_scenario.reset();
  m_player->Start();
}

void DeviceStack::Stop() {
  // There is no player for the system's devices, nor before Start. When there is one it stops
  // first, since its plug steps post to the change source, which in turn calls the manager.
  if (m_player != nullptr) {
    m_player->Stop();
  }
  m_changes->Stop();
  m_manager->Stop();
}
