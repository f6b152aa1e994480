// The system's GATT backend made on demand: the connection's search asks the
// loader only with an adapter there, takes the module once, warns once when
// it cannot be had, and goes on over the other carriers. The module's
// backend here forwards to the virtual bus's GATT peer.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "device/DeviceConnection.h"
#include "device/OnDemandGattBackend.h"
#include "device/OpenHandles.h"
#include "platform/virtual/VirtualBus.h"
#include "support/Models.h"

namespace {

// A module's backend: the virtual bus's, through a backend of its own (as a
// loaded module's is: owned by the on-demand backend).
class Forwarding final : public IGattBackend {
 public:
  explicit Forwarding(IGattBackend& target) : m_target(target) {}
  bool Load() override { return m_target.Load(); }
  std::vector<std::string> ServicePaths(uint16_t uuid) override { return m_target.ServicePaths(uuid); }
  int Open(const std::string& path, uint16_t uuid, std::unique_ptr<IGattService>* service) override {
    return m_target.Open(path, uuid, service);
  }

 private:
  IGattBackend& m_target;
};

// The loader: an adapter or none, a module that loads (its backend
// forwarding to the target) or the error it gives; counting what it was
// asked.
struct FakeLoader final : IGattModuleLoader {
  FakeLoader(IGattBackend& to, bool withAdapter, std::string loadError)
      : target(to), adapter(withAdapter), error(std::move(loadError)) {}
  bool AdapterPresent() override {
    ++adapterLooks;
    return adapter;
  }
  LoadedGattModule Load() override {
    ++loads;
    LoadedGattModule loaded;
    loaded.file = "/opt/ostrelix/ostrelix-ble.so";
    if (error.empty()) {
      loaded.backend = std::make_unique<Forwarding>(target);
    } else {
      loaded.error = error;
    }
    return loaded;
  }

  IGattBackend& target;
  bool adapter;
  std::string error;  // empty: the module loads
  int adapterLooks = 0;
  int loads = 0;
};

// A Bluetooth LE tablet and a USB one on the virtual bus; the connection's
// GATT backend is the on-demand one over the fake loader.
struct Fixture {
  Fixture(bool adapter, std::string error) {
    auto fake = std::make_unique<FakeLoader>(bus.gattBackend(), adapter, std::move(error));
    loader = fake.get();
    gatt = std::make_unique<OnDemandGattBackend>(
        std::move(fake), OnDemandGattBackend::Sinks{[this](const std::string& t) { notes.push_back(t); },
                                                    [this](const std::string& t) { warnings.push_back(t); }});
    connection = std::make_unique<DeviceConnection>(bus.hidBackend(), bus.usbBackend(), handles,
                                                    DeviceConnection::LogSink{}, gatt.get(), [](const std::string&) {});
  }
  // Connects, and says over which carrier (nothing: not connected).
  std::string Search() {
    if (!connection->TryConnect()) return "none";
    const Carrier carrier = connection->Facts().carrier;
    connection->CloseSteps();
    return carrier == Carrier::Ble ? "ble" : "usb or hid";
  }

  VirtualBus bus;
  OpenHandles handles;
  std::vector<std::string> notes;
  std::vector<std::string> warnings;
  FakeLoader* loader = nullptr;  // owned by gatt
  std::unique_ptr<OnDemandGattBackend> gatt;
  std::unique_ptr<DeviceConnection> connection;
};

TEST(OnDemandGattBackend, LoadsOnlyWithAnAdapterOnceAndWarnsOnceWhenTheModuleCannotBeHad) {
  struct Case {
    const char* name;
    bool adapter;
    const char* error;  // "": the module loads
    bool usbToo;        // a USB tablet plugged beside the Bluetooth LE one
    const char* found;  // each of three searches
    int loads;
    std::size_t warnings;
    std::size_t notes;
  };
  const Case cases[] = {
      {"no adapter: not loaded, the search goes on", false, "", true, "usb or hid", 0, 0, 0},
      {"no adapter, nothing else", false, "", false, "none", 0, 0, 0},
      {"adapter and module: loaded once, connected over it", true, "", false, "ble", 1, 0, 1},
      {"module missing: one warning, the search goes on", true, "its module is not installed", true, "usb or hid", 1, 1,
       0},
      {"entry point missing: one warning, no Bluetooth LE", true, "its module has no entry point", false, "none", 1, 1,
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(c.adapter, c.error);
    f.bus.Add(BuiltInModel("ble-pen"))->Plug();
    if (c.usbToo) f.bus.Add(BuiltInModel("usb-vendor"))->Plug();
    for (int search = 0; search < 3; ++search) {
      EXPECT_EQ(f.Search(), c.found) << "search " << search;
    }
    EXPECT_EQ(f.loader->loads, c.loads);
    EXPECT_EQ(f.gatt->moduleLoaded(), c.loads == 1 && std::string(c.error).empty());
    ASSERT_EQ(f.warnings.size(), c.warnings);
    if (c.warnings == 1) {
      EXPECT_EQ(f.warnings[0], "Bluetooth LE is off: " + std::string(c.error));
    }
    ASSERT_EQ(f.notes.size(), c.notes);
    if (c.notes == 1) {
      EXPECT_EQ(f.notes[0], "Bluetooth LE: loaded /opt/ostrelix/ostrelix-ble.so");
    }
  }
}

// An adapter plugged in later (a dongle): the next search loads the module.
// Without a Bluetooth LE tablet in sight nothing asks for it at all.
TEST(OnDemandGattBackend, AnAdapterPluggedInLaterIsUsedByTheNextSearch) {
  Fixture f(false, "");
  EXPECT_EQ(f.Search(), "none");
  EXPECT_EQ(f.loader->adapterLooks, 0) << "no Bluetooth LE tablet: Bluetooth LE is not asked";
  auto tablet = f.bus.Add(BuiltInModel("ble-pen"));
  tablet->Plug();
  EXPECT_EQ(f.Search(), "none");
  EXPECT_EQ(f.loader->loads, 0);
  f.loader->adapter = true;
  EXPECT_EQ(f.Search(), "ble");
  EXPECT_EQ(f.Search(), "ble");
  EXPECT_EQ(f.loader->loads, 1);
  EXPECT_TRUE(f.warnings.empty());

  // Before any search has loaded it, nothing is opened.
  Fixture fresh(true, "");
  std::unique_ptr<IGattService> service;
  EXPECT_TRUE(fresh.gatt->Load());
  EXPECT_EQ(fresh.gatt->Open("ble:any", 0xFFE0, &service), ENODEV);
  EXPECT_EQ(service, nullptr);
  EXPECT_EQ(fresh.loader->loads, 0);
}

}  // namespace
