// The Bluetooth LE module loaded with dlopen, from the places fixed relative
// to the program, only with an adapter: test modules for each outcome (this
// version's, an older version's, a file that is no shared object, none),
// and the program's own module in a process of its own.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "device/GattModuleEntry.h"
#include "device/OnDemandGattBackend.h"
#include "platform/linux/LinuxGattModuleLoader.h"
#include "support/TempFolder.h"

namespace {

constexpr uint16_t kService = 0xFFE0;

// The loader, counting how often it was asked to load.
class CountingLoader final : public IGattModuleLoader {
 public:
  explicit CountingLoader(LinuxGattModuleLoader::Places places, int* loads)
      : m_loader(std::move(places)), m_loads(loads) {}
  bool AdapterPresent() override { return m_loader.AdapterPresent(); }
  LoadedGattModule Load() override {
    ++*m_loads;
    return m_loader.Load();
  }

 private:
  LinuxGattModuleLoader m_loader;
  int* m_loads;
};

TEST(LinuxGattModuleLoader, LoadsTheFirstModuleFoundWithAnAdapterOnceAndWarnsOnceWhenItCannot) {
  enum class Module { ThisVersion, OlderVersion, NotAnObject, None };
  struct Case {
    const char* name;
    const char* adapters;  // the adapter folder's entries ("-": no such folder)
    Module module;
    int loads;
    const char* warning;  // part of the one warning; "" none
  };
  const Case cases[] = {
      {"adapter and module: loaded once, its backend answers", "hci0", Module::ThisVersion, 1, ""},
      {"no adapter: not loaded", "", Module::ThisVersion, 0, ""},
      {"no Bluetooth in the kernel: not loaded", "-", Module::ThisVersion, 0, ""},
      {"module missing", "hci0", Module::None, 1, "its module ostrelix-ble.so is not installed (looked for "},
      {"not a shared object", "hci0 hci1", Module::NotAnObject, 1, "cannot be loaded: "},
      {"an older version's module", "hci0", Module::OlderVersion, 1,
       "has no entry point ostrelix_gatt_module_v1 (a module of another version of the program)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempFolder dir;
    LinuxGattModuleLoader::Places places;
    places.adapterFolder = dir / "class/bluetooth";
    if (std::string(c.adapters) != "-") {
      std::filesystem::create_directories(places.adapterFolder);
      std::istringstream names(c.adapters);
      for (std::string name; names >> name;) std::filesystem::create_directory(places.adapterFolder + "/" + name);
    }
    // The first place holds nothing: the second is loaded.
    places.moduleFiles = {dir / "bin/ostrelix-ble.so", dir / "lib/ostrelix/ostrelix-ble.so"};
    switch (c.module) {
      case Module::ThisVersion:
        places.moduleFiles[1] = OSTRELIX_TEST_GATT_MODULE;
        break;
      case Module::OlderVersion:
        places.moduleFiles[1] = OSTRELIX_STALE_GATT_MODULE;
        break;
      case Module::NotAnObject:
        WriteFile(places.moduleFiles[1], "not a shared object\n");
        break;
      case Module::None:
        break;
    }
    int loads = 0;
    std::vector<std::string> warnings;
    OnDemandGattBackend gatt(std::make_unique<CountingLoader>(places, &loads),
                             {{}, [&warnings](const std::string& text) { warnings.push_back(text); }});
    const std::vector<std::string> first = gatt.ServicePaths(kService);
    for (int search = 1; search < 3; ++search) {
      EXPECT_EQ(gatt.ServicePaths(kService), first) << "the same backend at every search";
    }
    EXPECT_EQ(loads, c.loads);
    if (c.module == Module::ThisVersion && c.loads == 1) {
      ASSERT_EQ(first.size(), 1u);
      EXPECT_EQ(first[0].rfind("test:backend-", 0), 0u) << first[0];
      std::unique_ptr<IGattService> service;
      EXPECT_EQ(gatt.Open(first[0], kService, &service), EACCES) << "the call reached the module's backend";
    } else {
      EXPECT_TRUE(first.empty());
    }
    if (*c.warning == '\0') {
      EXPECT_TRUE(warnings.empty()) << warnings.front();
    } else {
      ASSERT_EQ(warnings.size(), 1u);
      EXPECT_NE(warnings[0].find(c.warning), std::string::npos) << warnings[0];
      EXPECT_EQ(warnings[0].rfind("Bluetooth LE is off: ", 0), 0u) << warnings[0];
      if (c.module != Module::None) {
        EXPECT_NE(warnings[0].find(places.moduleFiles[1]), std::string::npos) << "names the file";
      }
    }
  }
}

// Beside the program, then the installed private folder from its bin
// folder; the current folder is no place (a module put there is not seen).
TEST(LinuxGattModuleLoader, LooksOnlyAtPlacesFixedRelativeToTheProgram) {
  const auto installed = LinuxGattModuleLoader::ForProgram("/usr/bin/ostrelix");
  ASSERT_EQ(installed.moduleFiles.size(), 2u);
  EXPECT_EQ(installed.moduleFiles[0], "/usr/bin/ostrelix-ble.so");
  const std::string& lib = installed.moduleFiles[1];
  EXPECT_EQ(lib.rfind("/usr/lib/", 0), 0u) << lib;
  EXPECT_NE(lib.find("/ostrelix/ostrelix-ble.so"), std::string::npos) << lib;
  EXPECT_EQ(installed.adapterFolder, "/sys/class/bluetooth");

  TempFolder dir;
  WriteFile(dir / "ostrelix-ble.so", "a stranger's module\n");
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(dir.path());
  const auto own = LinuxGattModuleLoader::ForThisProgram();
  std::filesystem::current_path(before);
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  ASSERT_EQ(own.moduleFiles.size(), 2u);
  EXPECT_EQ(own.moduleFiles[0], (self.parent_path() / "ostrelix-ble.so").string());
  for (const std::string& file : own.moduleFiles) {
    EXPECT_TRUE(std::filesystem::path(file).is_absolute()) << file;
    EXPECT_NE(std::filesystem::path(file).parent_path(), std::filesystem::path(dir.path())) << file;
  }
}

bool Mapped(const char* library) {
  std::ifstream maps("/proc/self/maps");
  std::stringstream text;
  text << maps.rdbuf();
  return text.str().find(library) != std::string::npos;
}

// The program's own module, loaded through the loader: 0, or the step that
// failed.
int LoadTheProgramsModule() {
  if (Mapped("libQt6Bluetooth.so")) return 1;
  TempFolder dir;
  std::filesystem::create_directories(dir / "bluetooth/hci0");
  LinuxGattModuleLoader loader({{OSTRELIX_BLE_MODULE}, dir / "bluetooth"});
  if (!loader.AdapterPresent()) return 2;
  LoadedGattModule loaded = loader.Load();
  if (loaded.backend == nullptr || loaded.file != OSTRELIX_BLE_MODULE) return 3;
  if (!Mapped("libQt6Bluetooth.so")) return 4;
  // Without BlueZ (this machine): nothing found, nothing opened, at once.
  loaded.backend->Load();
  if (!loaded.backend->ServicePaths(kService).empty()) return 5;
  std::unique_ptr<IGattService> service;
  if (loaded.backend->Open("/org/bluez/hci0/dev_00_11_22_33_44_55", kService, &service) != ENODEV) return 6;
  return 0;
}

// Qt Bluetooth comes with the program's module, not before, and the
// module's backend answers through its entry point. In a process of its own
// (a death test's child), so nothing loaded before counts.
TEST(LinuxGattModuleLoader, TheProgramsModuleBringsQtBluetoothAndItsBackendAnswers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(LoadTheProgramsModule()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
