/*
 * Puts off loading the GATT module until ServicePaths first needs it. ReadyBackend does the work
 * in two stages, making the module's backend and then getting a yes from that backend's own Load;
 * Open relies on the outcome and never starts a load itself.
 */
#include "device/OnDemandGattBackend.h"

#include <cerrno>
#include <utility>

OnDemandGattBackend::OnDemandGattBackend(std::unique_ptr<IGattModuleLoader> loader, Sinks sinks)
    : m_loader(std::move(loader)), m_sinks(std::move(sinks)) {}

bool OnDemandGattBackend::Load() {
  return true;
}

IGattBackend* OnDemandGattBackend::ReadyBackend() {
  if (m_backend == nullptr) {
    // A missing adapter is not remembered, unlike a failed load, so only the latter ends the
    // attempts for good.
    if (m_failed || m_loader == nullptr || !m_loader->AdapterPresent()) {
      return nullptr;
    }
    LoadedGattModule loaded = m_loader->Load();
    if (loaded.backend == nullptr) {
      m_failed = true;
      if (m_sinks.warning) {
        m_sinks.warning("Bluetooth LE is off: " + loaded.error);
      }
      return nullptr;
    }
    m_backend = std::move(loaded.backend);
    if (m_sinks.note) {
      m_sinks.note("Bluetooth LE: loaded " + loaded.file);
    }
  }
  if (!m_backendReady) {
    // A no here leaves m_failed alone: the backend is kept and only this call is repeated at the
    // next search.
    m_backendReady = m_backend->Load();
  }
  return m_backendReady ? m_backend.get() : nullptr;
}

std::vector<std::string> OnDemandGattBackend::ServicePaths(uint16_t serviceUuid) {
  IGattBackend* backend = ReadyBackend();
  return backend != nullptr ? backend->ServicePaths(serviceUuid) : std::vector<std::string>{};
}

int OnDemandGattBackend::Open(const std::string& path, uint16_t serviceUuid, std::unique_ptr<IGattService>* service) {
  // Only a backend that listed devices opens one: the search loaded it.
  if (!m_backendReady) {
    return ENODEV;
  }
  return m_backend->Open(path, serviceUuid, service);
}
