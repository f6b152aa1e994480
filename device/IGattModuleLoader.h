#pragma once

#include <memory>
#include <string>

#include "device/IGattBackend.h"

// Where the system's GATT backend comes from: a module (a shared object of
// its own, with the platform's Bluetooth libraries behind it) that is loaded
// only when Bluetooth LE is first needed, so a station that never meets a
// Bluetooth LE tablet never maps those libraries. OnDemandGattBackend decides
// when to ask; an implementation knows where the module is and how the
// platform loads it.

struct LoadedGattModule {
  std::unique_ptr<IGattBackend> backend;  // null when the module could not be loaded
  std::string file;                       // the module's file, when one was found
  std::string error;                      // when backend is null: why, in words
};

class IGattModuleLoader {
 public:
  virtual ~IGattModuleLoader() = default;
  // Whether the machine has a Bluetooth adapter now (one may be plugged in
  // later). Without one no Bluetooth LE tablet can be reached.
  virtual bool AdapterPresent() = 0;
  // Loads the module (once for the process; it is never unloaded) and makes
  // its backend.
  virtual LoadedGattModule Load() = 0;
};
