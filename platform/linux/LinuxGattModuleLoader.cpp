#include "platform/linux/LinuxGattModuleLoader.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "config/PrintableText.h"
#include "device/GattModuleEntry.h"

namespace {

// The module's folder as installed, relative to the program's (bin/):
// given by the build from GNUInstallDirs.
#ifndef OSTRELIX_MODULE_DIR_FROM_BIN
#error "OSTRELIX_MODULE_DIR_FROM_BIN: the installed module folder relative to the program's folder"
#endif
constexpr const char* kModuleDirFromBin = OSTRELIX_MODULE_DIR_FROM_BIN;
// The machine's Bluetooth adapters, one entry each.
constexpr const char* kAdapterFolder = "/sys/class/bluetooth";

}  // namespace

LinuxGattModuleLoader::LinuxGattModuleLoader(Places places) : m_places(std::move(places)) {}

LinuxGattModuleLoader::Places LinuxGattModuleLoader::ForProgram(const std::string& programFile) {
  const std::filesystem::path folder = std::filesystem::path(programFile).parent_path();
  Places places;
  places.moduleFiles.push_back((folder / kModuleFileName).lexically_normal().string());
  places.moduleFiles.push_back((folder / kModuleDirFromBin / kModuleFileName).lexically_normal().string());
  places.adapterFolder = kAdapterFolder;
  return places;
}

LinuxGattModuleLoader::Places LinuxGattModuleLoader::ForThisProgram() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    // Without the program's own path there is no place to trust: no module.
    Places places;
    places.adapterFolder = kAdapterFolder;
    return places;
  }
  return ForProgram(program.string());
}

bool LinuxGattModuleLoader::AdapterPresent() {
  std::error_code error;
  const std::filesystem::directory_iterator entries(m_places.adapterFolder, error);
  return !error && entries != std::filesystem::directory_iterator();
}

LoadedGattModule LinuxGattModuleLoader::Load() {
  LoadedGattModule loaded;
  for (const std::string& file : m_places.moduleFiles) {
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
      loaded.file = file;
      break;
    }
  }
  if (loaded.file.empty()) {
    loaded.error = std::string("its module ") + kModuleFileName + " is not installed (looked for " +
                   CommaList(m_places.moduleFiles) + ")";
    return loaded;
  }
  // RTLD_NOW: a library or symbol the module lacks is found here, not on a
  // later call.
  void* module = dlopen(loaded.file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const char* why = dlerror();
    loaded.error = "its module " + loaded.file + " cannot be loaded: " + (why != nullptr ? why : "unknown error");
    return loaded;
  }
  // The C entry point, by its versioned name; the cast from the object
  // pointer dlsym gives is how POSIX hands out functions.
  const auto entry = reinterpret_cast<GattModuleEntry>(dlsym(module, kGattModuleEntryName));
  if (entry == nullptr) {
    loaded.error = "its module " + loaded.file + " has no entry point " + kGattModuleEntryName +
                   " (a module of another version of the program)";
    return loaded;
  }
  loaded.backend.reset(entry());
  if (loaded.backend == nullptr) {
    loaded.error = "its module " + loaded.file + " made no backend";
  }
  return loaded;
}
