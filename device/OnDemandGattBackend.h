#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "device/IGattBackend.h"
#include "device/IGattModuleLoader.h"

// The system's GATT backend, loaded the first time a search asks Bluetooth
// LE for devices while the machine has a Bluetooth adapter. Until then (and
// for good when the module cannot be loaded) nothing is found and nothing is
// opened, as on a machine without a Bluetooth service: the search goes on
// over the other carriers.
//
// - No adapter: the module is not loaded; the next search looks again, so a
//   dongle plugged in later is used.
// - The module cannot be loaded (missing, broken, of another version): one
//   warning through the warning sink, the first time only; it is not tried
//   again.
// - Loaded: a note through the note sink, and from then on every call goes
//   to the module's backend, made once.
//
// Threads: Load may be called on any thread and touches nothing (the
// transport calls it where it is made). ServicePaths and Open are the device
// worker's (one thread at a time), and so is every member below: the loader,
// the module's backend and what was tried. The sinks are called on the
// worker.
class OnDemandGattBackend final : public IGattBackend {
 public:
  using TextSink = std::function<void(const std::string& text)>;
  struct Sinks {
    TextSink note;     // the module was loaded (a log line)
    TextSink warning;  // the module cannot be loaded (once)
  };

  OnDemandGattBackend(std::unique_ptr<IGattModuleLoader> loader, Sinks sinks);
  ~OnDemandGattBackend() override = default;
  OnDemandGattBackend(const OnDemandGattBackend&) = delete;
  OnDemandGattBackend& operator=(const OnDemandGattBackend&) = delete;

  // True: whether GATT is offered is known only when a search asks.
  bool Load() override;
  std::vector<std::string> ServicePaths(uint16_t serviceUuid) override;
  int Open(const std::string& path, uint16_t serviceUuid, std::unique_ptr<IGattService>* service) override;

  // Worker: whether the module's backend was made.
  bool moduleLoaded() const { return m_backend != nullptr; }

 private:
  // The module's backend, loading the module when there is an adapter and
  // it was not tried yet; null when there is none (yet). Ready only once
  // the backend's own Load said yes (asked again at each search until then).
  IGattBackend* ReadyBackend();

  // Declared before the backend, so destroyed after it: the backend (which
  // stops its own thread) goes first, the module's code stays meanwhile (the
  // loader never unloads it anyway).
  std::unique_ptr<IGattModuleLoader> m_loader;
  Sinks m_sinks;
  std::unique_ptr<IGattBackend> m_backend;
  bool m_backendReady = false;  // m_backend->Load() said yes
  bool m_failed = false;        // the module could not be loaded: never tried again
};
