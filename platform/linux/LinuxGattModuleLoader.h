#pragma once

#include <string>
#include <vector>

#include "device/IGattModuleLoader.h"

// The Bluetooth LE module (ostrelix-ble.so, GATT over Qt Bluetooth) loaded
// with dlopen, and the machine's adapters as sysfs lists them.
//
// The module is looked for only at places fixed relative to the program's
// own file (/proc/self/exe): beside it (the build folder) and in the
// installed layout's private library folder (<prefix>/lib/<multiarch>/
// ostrelix, from the program's <prefix>/bin). Never in the current folder
// and never where an environment variable points: what is given from
// outside does not choose which code the program runs. The first place
// that holds a file is the one loaded.
//
// The module is loaded local to itself (its symbols do not serve other
// libraries) and never unloaded, also when it is refused: its libraries may
// have registered themselves with Qt on loading, and unmapping them could
// leave Qt calling into nothing.
//
// Threads: called by OnDemandGattBackend on the device worker; the object
// holds nothing that changes (the places are fixed when it is made).
class LinuxGattModuleLoader final : public IGattModuleLoader {
 public:
  static constexpr const char* kModuleFileName = "ostrelix-ble.so";

  struct Places {
    std::vector<std::string> moduleFiles;  // looked at in this order
    std::string adapterFolder;             // an entry here is an adapter (/sys/class/bluetooth)
  };

  explicit LinuxGattModuleLoader(Places places);

  // The program's own places: beside /proc/self/exe, then the installed
  // module folder relative to it; the system's adapters.
  static Places ForThisProgram();
  // Those places for a program at programFile.
  static Places ForProgram(const std::string& programFile);

  bool AdapterPresent() override;
  LoadedGattModule Load() override;

 private:
  Places m_places;
};
