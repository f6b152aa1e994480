// The connection's steps (DeviceConnection) and the device manager's worker
// against virtual tablets on the virtual bus: discovery, connection, queries,
// reads, close requests and commands, as they run with a real tablet.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "device/ConnectionStatus.h"
#include "device/DeviceConnection.h"
#include "device/DeviceManager.h"
#include "device/InterfaceIdentity.h"
#include "device/OpenHandles.h"
#include "device/TabletProtocol.h"
#include "device/VendorCommands.h"
#include "platform/virtual/VirtualBus.h"
#include "support/Models.h"
#include "support/TabletDataRecorder.h"
#include "support/WaitUntil.h"

namespace {

using Kind = VirtualRequest::Kind;
using Event = TabletDataRecorder::Event;

std::vector<int> StringIndexes(const VirtualDevice& device) {
  std::vector<int> indexes;
  for (const auto& r : device.requests()) {
    if (r.kind != Kind::Feature) indexes.push_back(r.index);
  }
  return indexes;
}

// The connection's steps, driven one by one.
struct Fixture {
  VirtualBus bus;
  std::vector<std::u16string> log;
  std::string printed;
  OpenHandles handles;
  DeviceConnection connection{bus.hidBackend(),
                              bus.usbBackend(),
                              handles,
                              [this](const std::u16string& line) { log.push_back(line); },
                              &bus.gattBackend(),
                              [this](const std::string& text) { printed += text; }};
};

// The device manager with its worker.
// The handler a test gives the manager is declared before the fixture: the
// worker may call it until the manager stops, as the fixture goes.
struct WorkerFixture {
  VirtualBus bus;
  DeviceManager manager{bus.hidBackend(), bus.usbBackend(), {}, &bus.gattBackend(), [](const std::string&) {}};
};

// How discovery must reach a model, worked out from the model's interfaces
// alone: Bluetooth LE first; else the first HID collection, in enumeration
// order, that is on interface 0 (not its command collection col02: pen
// reports) or on the vendor page (key reports); else a vendor USB interface
// 0. No route: the model cannot be connected.
struct Route {
  Carrier carrier = Carrier::Hid;
  uint32_t reportKind = 0;
  std::u16string logLine;  // how the connection's log line starts; empty: none
};

std::optional<Route> ExpectedRoute(const VirtualModel& m) {
  if (m.bluetooth) return Route{Carrier::Ble, 0, u""};
  for (const VirtualModel::HidInterface& iface : m.hid) {
    const int count = static_cast<int>(iface.collections.size());
    for (int c = 0; c < count; ++c) {
      const auto& col = iface.collections[static_cast<std::size_t>(c)];
      const std::u16string path = HidIdentity(m.vendorId, m.productId, iface.number, c + 1, count, "");
      if (iface.number == 0 && !(count > 1 && c == 1)) return Route{Carrier::Hid, 0, u"Connect_HID  path=" + path};
      if (col.usagePage == 0xFFF0 && col.usage == 0) return Route{Carrier::Hid, 1, u"Connect_HID  path=" + path};
    }
  }
  for (const int number : m.usb) {
    if (number == 0) return Route{Carrier::Usb, 0, u"Connect_USB  path=" + UsbIdentity(m.vendorId, m.productId, 0, "")};
  }
  return std::nullopt;
}

// What the program reads back: over HID and USB the tablet reports its
// battery in eighths, over Bluetooth LE in percent, and there is no product
// name over Bluetooth LE.
int ExpectedBattery(const VirtualModel& m) {
  return m.bluetooth ? m.battery : static_cast<int>(std::lround(m.battery * 8 / 100.0)) * 100 / 8;
}
std::u16string ExpectedProductName(const VirtualModel& m) {
  return m.bluetooth ? std::u16string() : std::u16string(m.productName.begin(), m.productName.end());
}

// Every built-in model, plugged in alone, is found the way its interfaces
// say, identified exactly and closed with the close request.
TEST(DeviceConnection, ConnectsToEveryBuiltInModelThroughDiscovery) {
  std::set<std::pair<Carrier, uint32_t>> routesSeen;
  for (const VirtualModel& model : BuiltInModels()) {
    SCOPED_TRACE(model.name);
    const auto route = ExpectedRoute(model);
    ASSERT_TRUE(route) << "a built-in model that cannot be connected";
    routesSeen.insert({route->carrier, route->reportKind});
    Fixture f;
    auto device = f.bus.Add(model);
    EXPECT_FALSE(f.connection.TryConnect()) << "nothing plugged in";
    device->Plug();
    ASSERT_TRUE(f.connection.TryConnect());
    EXPECT_TRUE(f.connection.IsConnected());

    const bool ble = route->carrier == Carrier::Ble;
    DeviceInfo expected = model.identity;
    expected.vendorId = model.vendorId;
    expected.productId = model.productId;
    expected.reportKind = route->reportKind;
    if (ble) expected.secondaryFirmwareDate.clear();  // never asked over Bluetooth LE
    EXPECT_EQ(f.connection.deviceInfo(), expected);
    EXPECT_EQ(f.connection.productName(), ExpectedProductName(model));
    EXPECT_EQ(f.connection.batteryLevel(), ExpectedBattery(model));
    // Queries in their order: product name, parameters, identification,
    // second firmware date, battery; over Bluetooth LE only the three that
    // have a command.
    const std::vector<int> queries = ble ? std::vector<int>{200, 201, 209} : std::vector<int>{202, 200, 201, 223, 209};
    EXPECT_EQ(StringIndexes(*device), queries);
    if (route->logLine.empty()) {
      EXPECT_TRUE(f.log.empty());
    } else {
      ASSERT_EQ(f.log.size(), 1u);
      EXPECT_TRUE(f.log[0].starts_with(route->logLine)) << std::string(f.log[0].begin(), f.log[0].end());
    }

    f.connection.CloseSteps();
    EXPECT_FALSE(f.connection.IsConnected());
    EXPECT_EQ(StringIndexes(*device).back(), 205) << "close request";
  }
  // The built-in models between them take every way in.
  const std::set<std::pair<Carrier, uint32_t>> everyRoute{
      {Carrier::Hid, 0}, {Carrier::Hid, 1}, {Carrier::Usb, 0}, {Carrier::Ble, 0}};
  EXPECT_EQ(routesSeen, everyRoute);
}

TEST(DeviceConnection, BatteryAndSecondFirmwareFollowTheAnswers) {
  Fixture f;
  VirtualModel model = BuiltInModel("usb-vendor");
  model.answers[209] = {0x10};  // 5 of 8: 62 %
  model.answers[223] = {21, 3, 9};
  auto device = f.bus.Add(model);
  device->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  int32_t battery = 0;
  battery = f.connection.batteryLevel();
  EXPECT_EQ(battery, 62);
  EXPECT_EQ(f.connection.deviceInfo().secondaryFirmwareDate, u"210309");
  // Over USB the requests carry string descriptor n with language 0x0409,
  // and wLength is the buffer length: 128 for 202 and 223, 64 for the others.
  for (const auto& r : device->requests()) {
    ASSERT_EQ(r.kind, Kind::UsbControl);
    EXPECT_EQ(r.setup.value, 0x0300 + r.index);
    EXPECT_EQ(r.setup.index, 0x0409);
    EXPECT_EQ(r.length, (r.index == 202 || r.index == 223) ? 128u : 64u) << r.index;
  }
}

TEST(DeviceConnection, FailedQueriesKeepThePreviousValues) {
  Fixture f;
  auto first = f.bus.Add(BuiltInModel("hid-pen"));
  first->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  const DeviceInfo before = f.connection.deviceInfo();
  first->Unplug();

  VirtualModel mute = BuiltInModel("hid-pen");
  mute.answers.erase(200);  // parameters refused
  mute.answers[201] = EncodeIdentification([] {
    DeviceInfo i;
    i.oemCode = u"ZZ";
    i.rdCode = u"Q9zz";
    i.firmwareDate = u"270101";
    return i;
  }());
  auto second = f.bus.Add(mute);
  second->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  EXPECT_EQ(f.connection.deviceInfo().maxX, before.maxX);  // kept
  EXPECT_EQ(f.connection.deviceInfo().rdCode, u"Q9zz");    // new
}

// Over HID and the vendor USB interface alike.
TEST(DeviceConnection, ReadsTimeOutAfterAHundredMillisecondsAndFailWhenUnplugged) {
  for (const VirtualModel& model : BuiltInModels(OnUsb)) {
    SCOPED_TRACE(model.name);
    Fixture f;
    auto device = f.bus.Add(model);
    device->Plug();
    ASSERT_TRUE(f.connection.TryConnect());
    uint8_t buffer[64] = {};
    int length = -1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(f.connection.DoReadData(buffer, &length));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(length, 0);
    EXPECT_GE(waited, std::chrono::milliseconds(95));
    EXPECT_LT(waited, std::chrono::milliseconds(600));

    device->PushReport({7, 0x81, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0xEE, 0xEE});
    EXPECT_TRUE(f.connection.DoReadData(buffer, &length));
    EXPECT_EQ(length, 12);  // every read hands on 12 bytes
    EXPECT_EQ(buffer[1], 0x81);

    device->Unplug();
    EXPECT_FALSE(f.connection.DoReadData(buffer, &length));
    EXPECT_EQ(f.log.back(), u"1 DoReadData failed. Err=19");
  }
}

// A stop wakes the read in flight instead of waiting out its 100 ms: a wake
// asked with no read in flight ends the next read at once, only that one,
// and data already there is read first.
TEST(DeviceConnection, AWokenReadEndsAtOnceAndOnlyOnce) {
  for (const VirtualModel& model : BuiltInModels(OnUsb)) {
    SCOPED_TRACE(model.name);
    Fixture f;
    auto device = f.bus.Add(model);
    device->Plug();
    ASSERT_TRUE(f.connection.TryConnect());
    uint8_t buffer[64] = {};
    int length = -1;
    const auto timedRead = [&] {
      const auto start = std::chrono::steady_clock::now();
      EXPECT_TRUE(f.connection.DoReadData(buffer, &length));
      return std::chrono::steady_clock::now() - start;
    };

    f.handles.WakeRead();
    EXPECT_LT(timedRead(), std::chrono::milliseconds(90));
    EXPECT_EQ(length, 0);
    EXPECT_GE(timedRead(), std::chrono::milliseconds(95));  // the wake was taken
    EXPECT_EQ(length, 0);

    device->PushReport({7, 0x81, 1, 2, 3, 4, 5, 6, 0, 0, 0, 0, 0xEE, 0xEE});
    f.handles.WakeRead();
    timedRead();
    EXPECT_EQ(length, 12);  // the report, not the wake
    EXPECT_LT(timedRead(), std::chrono::milliseconds(90));
    EXPECT_EQ(length, 0);
  }
}

TEST(DeviceConnection, VendorInterfaceWithoutPipeGetsTheCloseRequest) {
  for (VirtualModel model : BuiltInModels(HasVendorUsbInterface)) {
    SCOPED_TRACE(model.name);
    Fixture f;
    model.usbPipe = false;
    auto device = f.bus.Add(model);
    device->Plug();
    EXPECT_FALSE(f.connection.TryConnect());
    EXPECT_EQ(StringIndexes(*device), (std::vector<int>{205}));
    EXPECT_TRUE(f.log.empty());
    EXPECT_EQ(f.bus.openHandles(), 0);
  }
}

// A vendor interface that another program holds comes first: every attempt
// skips it and connects the tablet after it; alone, it is told as refused
// (busy), never as no tablet; released, it is found again.
TEST(DeviceConnection, SkipsAVendorInterfaceHeldByAnotherProgram) {
  Fixture f;
  auto held = f.bus.Add(BuiltInModel("usb-vendor"));
  auto free = f.bus.Add(BuiltInModel("usb-vendor"));
  held->FailOpens(EBUSY);
  held->Plug();
  free->Plug();
  const std::u16string heldPath = UsbIdentity(0x256C, 0x0070, 0, held->instance());
  const std::u16string freePath = UsbIdentity(0x256C, 0x0070, 0, free->instance());
  for (int attempt = 1; attempt <= 3; ++attempt) {
    SCOPED_TRACE(attempt);
    f.log.clear();
    free->ClearRequests();
    ASSERT_TRUE(f.connection.TryConnect());
    ASSERT_EQ(f.log.size(), 1u);
    EXPECT_EQ(f.log[0], u"Connect_USB  path=" + freePath);
    EXPECT_EQ(f.connection.Status().identity, freePath);
    EXPECT_EQ(StringIndexes(*free), (std::vector<int>{202, 200, 201, 223, 209}));
    EXPECT_TRUE(held->requests().empty());
    f.connection.CloseSteps();
  }
  free->Unplug();
  EXPECT_FALSE(f.connection.TryConnect()) << "alone and held: nothing to connect";
  const ConnectionStatus alone = f.connection.Status();
  EXPECT_EQ(alone.state, ConnectionStatus::State::Refused);
  ASSERT_EQ(alone.refused.size(), 1u);
  EXPECT_EQ(alone.refused[0].identity, heldPath);
  EXPECT_EQ(alone.refused[0].error, EBUSY);
  EXPECT_TRUE(held->requests().empty());

  held->FailOpens(0);
  ASSERT_TRUE(f.connection.TryConnect());
  EXPECT_EQ(f.log.back(), u"Connect_USB  path=" + heldPath);
  f.connection.CloseSteps();
  EXPECT_EQ(f.bus.openHandles(), 0);
}

TEST(DeviceConnection, CommandChannelResults) {
  Fixture f;
  EXPECT_EQ(f.handles.SendFeatureCommand(0x0203, 258), u"INVALID_HANDLE_VALUE");
  EXPECT_EQ(f.handles.DumpStringIndex(200), u"INVALID_HANDLE_VALUE");

  auto pen = f.bus.Add(BuiltInModel("hid-pen"));
  pen->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  pen->ClearRequests();
  EXPECT_EQ(f.handles.SendFeatureCommand(0x0203, 258), u"SUCCESS");
  EXPECT_EQ(f.handles.SendFeatureCommand(CalibrationCommand(1), -1), u"SUCCESS");
  EXPECT_EQ(f.handles.SendFeatureCommand(CalibrationCommand(2), 5), u"SUCCESS");
  const auto requests = pen->requests();
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].bytes, (std::vector<uint8_t>{0x16, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00, 0x00}));
  EXPECT_EQ(requests[1].bytes, (std::vector<uint8_t>{0x16, 0x02, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(requests[2].bytes, (std::vector<uint8_t>{0x16, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00}));

  pen->FailFeatures(EPIPE);
  EXPECT_EQ(f.handles.SendFeatureCommand(1, 1), u"HidD_SetFeature fail: Err=32");

  const std::u16string dump = f.handles.DumpStringIndex(201);
  EXPECT_TRUE(dump.starts_with(u"HID:\r\n0x4f    0x00    0x58    ")) << std::string(dump.begin(), dump.end());
  EXPECT_EQ(std::count(dump.begin(), dump.end(), u'\n'), 13);  // header line + 12 breaks: 13 dump lines
  EXPECT_EQ(f.handles.DumpStringIndex(7), u"HidD_GetIndexedString fail. Err:32");  // no such string

  // Over the vendor interface: string descriptor (index & 0xFF), header included.
  f.connection.CloseSteps();
  pen->Unplug();
  auto usb = f.bus.Add(BuiltInModel("usb-vendor"));
  usb->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  EXPECT_EQ(f.handles.SendFeatureCommand(1, 1), u"INVALID_HANDLE_VALUE");  // no command collection
  usb->ClearRequests();
  EXPECT_TRUE(f.handles.DumpStringIndex(0x1C9).starts_with(u"USB:\r\n0x24    0x03    0x4f    "));
  EXPECT_EQ(usb->requests().front().setup.value, 0x03C9);
}

// The worker against a tablet that is unplugged and plugged in again and
// again while another thread keeps sending commands: every cycle gives one
// connection and one disconnection, no handle is left open, nothing races.
TEST(DeviceManagerWorker, SurvivesReplugCyclesWithCommandsInFlight) {
  TabletDataRecorder handler;
  WorkerFixture f;
  auto device = f.bus.Add(BuiltInModel("hid-pen"));
  f.manager.SetHandler(&handler);
  f.manager.RunWorker();

  std::atomic<bool> stop{false};
  std::atomic<int> successes{0};
  std::atomic<int> rounds{0};
  std::thread commands([&] {
    while (!stop) {
      ++rounds;
      const std::u16string a = f.manager.SendFeatureCommand(0x0101, 3);
      const std::u16string b = f.manager.DumpStringIndex(200);
      if (a == u"SUCCESS") ++successes;
      EXPECT_TRUE(a == u"SUCCESS" || a == u"INVALID_HANDLE_VALUE" || a.starts_with(u"HidD_SetFeature fail: Err="))
          << std::string(a.begin(), a.end());
      EXPECT_TRUE(b.starts_with(u"HID:") || b == u"INVALID_HANDLE_VALUE" || b.starts_with(u"HidD_GetIndexedString"));
    }
  });

  constexpr int kCycles = 500;
  for (int cycle = 1; cycle <= kCycles; ++cycle) {
    device->Plug();
    f.manager.NotifyDeviceChange();
    ASSERT_TRUE(handler.WaitFor(Event::Connected, cycle)) << "cycle " << cycle << ": no connection";
    // A whole round of commands runs on the connection before it goes.
    const int seen = rounds;
    ASSERT_TRUE(WaitUntil([&] { return rounds > seen + 1; }));
    device->PushReport({8, 0x80, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    device->Unplug();
    ASSERT_TRUE(handler.WaitFor(Event::Disconnected, cycle)) << "cycle " << cycle << ": no disconnection";
  }
  stop = true;
  commands.join();
  f.manager.Stop();

  const auto events = handler.events();
  ASSERT_EQ(events.size(), 2u * kCycles);
  for (std::size_t i = 0; i < events.size(); ++i) {
    ASSERT_EQ(events[i], i % 2 == 0 ? Event::Connected : Event::Disconnected) << i;
  }
  EXPECT_EQ(handler.oddReports(), 0u);
  EXPECT_GT(successes.load(), 0);
  EXPECT_EQ(f.bus.openHandles(), 0);
}

TEST(DeviceManagerWorker, FindsAnArrivalAtOnceOnANotificationAndWithinASecondWithout) {
  for (const bool notify : {true, false}) {
    TabletDataRecorder handler;
    WorkerFixture f;
    auto device = f.bus.Add(BuiltInModel("hid-pen"));
    f.manager.SetHandler(&handler);
    f.manager.RunWorker();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the worker is idle now
    const auto start = std::chrono::steady_clock::now();
    device->Plug();
    if (notify) f.manager.NotifyDeviceChange();
    ASSERT_TRUE(handler.WaitFor(Event::Connected, 1));
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, notify ? std::chrono::milliseconds(300) : std::chrono::milliseconds(1300)) << notify;
  }
}

// An owner told of every device change makes the search period long: the
// idle worker then looks again only on a change, unless its last look found
// a matching node it could not open, which it looks at again each second (no
// change may follow when the node's rights are mended). The time passed is
// read off a reference worker with the default period on a bus of its own.
TEST(DeviceManagerWorker, ALongSearchPeriodLooksOnlyOnAChangeUnlessANodeWasRefused) {
  struct Case {
    const char* what;
    bool plugged;
    int openError;
    bool looksAgainUnasked;
  };
  const Case cases[] = {
      {"nothing matching", false, 0, false},
      {"a matching node it may not open", true, EACCES, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TabletDataRecorder handler;
    WorkerFixture reference;
    WorkerFixture f;
    VirtualModel model = BuiltInModel("hid-pen");
    model.openError = c.openError;
    auto device = f.bus.Add(model);
    if (c.plugged) device->Plug();
    f.manager.SetHandler(&handler);
    f.manager.SetSearchPeriod(std::chrono::hours(1));
    f.manager.RunWorker();
    ASSERT_TRUE(WaitUntil([&] { return f.manager.connectAttempts() == 1; }));
    reference.manager.RunWorker();
    // Two default periods and more have passed once the reference has
    // looked three times.
    ASSERT_TRUE(WaitUntil([&] { return reference.manager.connectAttempts() >= 3; }));
    if (c.looksAgainUnasked) {
      EXPECT_GE(f.manager.connectAttempts(), 2u);
    } else {
      EXPECT_EQ(f.manager.connectAttempts(), 1u);
    }
    // A change is looked at at once, however long the period.
    device->FailOpens(0);
    device->Plug();
    f.manager.NotifyDeviceChange();
    ASSERT_TRUE(handler.WaitFor(Event::Connected, 1, std::chrono::milliseconds(1500)));
    f.manager.Stop();
    reference.manager.Stop();
  }
}

// What the worker read at connection time is there for other threads once
// the handler hears of the connection, and goes with the tablet.
TEST(DeviceManagerWorker, PublishesTheConnectionToOtherThreads) {
  for (const VirtualModel& model : BuiltInModels()) {
    SCOPED_TRACE(model.name);
    TabletDataRecorder handler;
    WorkerFixture f;
    auto device = f.bus.Add(model);
    f.manager.SetHandler(&handler);
    EXPECT_FALSE(f.manager.tabletConnected());
    device->Plug();
    f.manager.RunWorker();
    ASSERT_TRUE(handler.WaitFor(Event::Connected, 1));
    EXPECT_TRUE(f.manager.tabletConnected());
    EXPECT_EQ(f.manager.productName(), ExpectedProductName(model));
    int32_t battery = -1;
    EXPECT_EQ(f.manager.GetBatteryLevel(&battery), u"SUCCESS");
    EXPECT_EQ(battery, ExpectedBattery(model));
    EXPECT_GE(f.manager.connectAttempts(), 1u);
    device->Unplug();
    ASSERT_TRUE(handler.WaitFor(Event::Disconnected, 1));
    EXPECT_FALSE(f.manager.tabletConnected());
  }
}

class StatusRecorder final : public IConnectionObserver {
 public:
  void OnConnectionStatus(const ConnectionStatus& status) override {
    std::lock_guard lock(mutex);
    states.push_back(status.state);
  }
  std::vector<ConnectionStatus::State> States() {
    std::lock_guard lock(mutex);
    return states;
  }
  std::mutex mutex;
  std::vector<ConnectionStatus::State> states;
};

// The worker tells each change of the status once (not each second's
// attempt), and a connection's status before the handler hears of it.
TEST(DeviceManagerWorker, TellsEachChangeOfTheConnectionStatusOnce) {
  using State = ConnectionStatus::State;
  TabletDataRecorder handler;
  StatusRecorder status;
  WorkerFixture f;
  VirtualModel model = BuiltInModel("hid-pen");
  model.openError = EACCES;
  auto device = f.bus.Add(model);
  f.manager.SetHandler(&handler);
  f.manager.SetStatusObserver(&status);
  device->Plug();
  f.manager.RunWorker();
  ASSERT_TRUE(WaitUntil([&] { return status.States().size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1200));  // another attempt or two, unchanged
  EXPECT_EQ(status.States(), (std::vector<State>{State::Refused}));
  EXPECT_GE(f.manager.connectAttempts(), 2u);

  device->FailOpens(0);
  f.manager.NotifyDeviceChange();
  ASSERT_TRUE(WaitUntil([&] { return handler.events().size() == 1; }));
  EXPECT_EQ(status.States(), (std::vector<State>{State::Refused, State::Connected}));
  device->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return handler.events().size() == 2; }));
  f.manager.Stop();
  EXPECT_EQ(status.States(), (std::vector<State>{State::Refused, State::Connected, State::Searching}));
}

TEST(DeviceManagerWorker, StalledOrVanishingTabletNeverHangsTheWorker) {
  TabletDataRecorder handler;
  WorkerFixture f;
  VirtualModel slow = BuiltInModel("hid-pen");
  slow.answerDelayMs = 200;
  auto device = f.bus.Add(slow);
  f.manager.SetHandler(&handler);
  device->Plug();
  f.manager.RunWorker();
  ASSERT_TRUE(WaitUntil([&] { return device->answerHeldBack(); }));  // in the middle of the queries
  device->Unplug();
  const auto start = std::chrono::steady_clock::now();
  f.manager.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_EQ(f.bus.openHandles(), 0);
}

// A tablet that stalls its answers (60 s each) never holds up a stop: the
// connection attempt ends after the request in flight (which times out within
// a second, as a real one does) and the close request follows, so Stop
// returns within about two seconds whichever carrier stalls.
TEST(DeviceManagerWorker, StopEndsAConnectionAttemptToAStalledTabletInBoundedTime) {
  struct Case {
    const char* model;
    Kind closeKind;  // how the close request reaches it
  };
  const Case cases[] = {
      {"hid-pen", Kind::HidString},      // stalls in a HID string request
      {"usb-vendor", Kind::UsbControl},  // in a control transfer
      {"ble-pen", Kind::GattWrite},      // in its command replies
  };
  // One request in flight and the close request, each at most a second,
  // with a margin for a loaded machine: without the bound the remaining
  // queries alone take four seconds more.
  constexpr auto kBound = std::chrono::milliseconds(3500);
  for (const Case& c : cases) {
    TabletDataRecorder handler;  // outlives the manager's worker
    VirtualBus bus;
    DeviceManager manager(bus.hidBackend(), bus.usbBackend(), {}, &bus.gattBackend(), [](const std::string&) {});
    VirtualModel model = BuiltInModel(c.model);
    model.answerDelayMs = 60000;
    auto device = bus.Add(model);
    manager.SetHandler(&handler);
    device->Plug();
    manager.RunWorker();
    ASSERT_TRUE(WaitUntil([&] { return device->answerHeldBack(); })) << c.model;  // a request is in flight now
    const auto start = std::chrono::steady_clock::now();
    manager.Stop();
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took, kBound) << c.model << ": " << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                            << " ms";
    EXPECT_EQ(bus.openHandles(), 0) << c.model;
    const auto requests = device->requests();
    ASSERT_FALSE(requests.empty()) << c.model;
    EXPECT_EQ(requests.back().kind, c.closeKind) << c.model;
    // The close request: string index 205 over HID and USB, command 0xCD
    // (the same number) over Bluetooth LE.
    EXPECT_EQ(requests.back().index, StringIndex::kCloseRequest) << c.model << ": close request";
    if (c.closeKind != Kind::GattWrite) {
      // Stopped half-way: the window never heard of a connection.
      EXPECT_TRUE(handler.events().empty()) << c.model;
    }
  }
}

// A tablet whose nodes cannot be opened is told apart from no tablet: each
// matching node once, with the system's error; other vendors' nodes that
// refuse do not count, and a tablet that opens names its node.
TEST(DeviceConnection, NamesTheMatchingNodesThatCannotBeOpened) {
  struct Case {
    const char* model;
    uint16_t vendorId;  // the model's, changed
    int error;
    const char16_t* identity;  // of the refused node; null: none refused
    const char* node;          // its node's suffix
  };
  const Case cases[] = {
      {"hid-pen", 0x256C, EACCES, u"hid#vid_256c&pid_006d&mi_00&col01#", ":hid0"},
      {"key-pad", 0x256C, EACCES, u"hid#vid_256c&pid_0081&mi_01#", ":hid1"},  // found by its vendor page
      {"usb-vendor", 0x256C, EBUSY, u"usb#vid_256c&pid_0070&mi_00#", ":usb0"},
      {"hid-pen", 0x1234, EACCES, nullptr, nullptr},  // a vendor not accepted
  };
  for (const Case& c : cases) {
    Fixture f;
    VirtualModel model = BuiltInModel(c.model);
    model.vendorId = c.vendorId;
    model.openError = c.error;
    auto device = f.bus.Add(model);
    device->Plug();
    EXPECT_FALSE(f.connection.TryConnect()) << c.model;
    const ConnectionStatus status = f.connection.Status();
    if (c.identity == nullptr) {
      EXPECT_EQ(status.state, ConnectionStatus::State::Searching) << c.model;
      EXPECT_TRUE(status.refused.empty()) << c.model;
      continue;
    }
    EXPECT_EQ(status.state, ConnectionStatus::State::Refused) << c.model;
    ASSERT_EQ(status.refused.size(), 1u) << c.model << ": one entry per node";
    EXPECT_TRUE(status.refused[0].identity.starts_with(c.identity)) << c.model;
    EXPECT_TRUE(status.refused[0].node.ends_with(c.node)) << c.model << " " << status.refused[0].node;
    EXPECT_EQ(status.refused[0].error, c.error) << c.model;

    // Access granted: connected through that node; nothing refused.
    device->FailOpens(0);
    ASSERT_TRUE(f.connection.TryConnect()) << c.model;
    const ConnectionStatus connected = f.connection.Status();
    EXPECT_EQ(connected.state, ConnectionStatus::State::Connected) << c.model;
    EXPECT_EQ(connected.node, status.refused[0].node) << c.model;
    EXPECT_TRUE(connected.identity.starts_with(c.identity)) << c.model;
    EXPECT_TRUE(connected.refused.empty()) << c.model;
  }
}

// A vendor USB interface that cannot be opened and claimed (another program
// holds it, or no access rights) is passed over: a tablet behind it is still
// reached, and each refused node is named once.
TEST(DeviceConnection, PassesOverAUsbInterfaceThatCannotBeClaimed) {
  const struct {
    int firstError;
    int secondError;
    int connectedTo;  // 0 none, 1 the first, 2 the second
  } cases[] = {
      {0, 0, 1},
      {EBUSY, 0, 2},
      {EACCES, 0, 2},
      {EBUSY, EACCES, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.firstError) + " " + std::to_string(c.secondError));
    Fixture f;
    VirtualModel first = BuiltInModel("usb-vendor");
    first.openError = c.firstError;
    VirtualModel second = BuiltInModel("usb-vendor");
    second.openError = c.secondError;
    auto one = f.bus.Add(first);
    auto two = f.bus.Add(second);
    one->Plug();
    two->Plug();
    const bool connected = f.connection.TryConnect();
    EXPECT_EQ(connected, c.connectedTo != 0);
    const ConnectionStatus status = f.connection.Status();
    const std::size_t refused = (c.firstError != 0 ? 1u : 0u) + (c.secondError != 0 ? 1u : 0u);
    if (c.connectedTo == 0) {
      EXPECT_EQ(status.state, ConnectionStatus::State::Refused);
      EXPECT_EQ(status.refused.size(), refused);
    } else {
      EXPECT_EQ(status.state, ConnectionStatus::State::Connected);
      // The tablet reached got the identity requests; the other none.
      EXPECT_EQ(StringIndexes(*one).empty(), c.connectedTo != 1);
      EXPECT_EQ(StringIndexes(*two).empty(), c.connectedTo != 2);
    }
    EXPECT_EQ(f.bus.openHandles(), connected ? 1 : 0);
    f.connection.CloseSteps();
    EXPECT_EQ(f.bus.openHandles(), 0);
  }
}

TEST(DeviceConnection, StringAnswersOfEveryLength) {
  for (const VirtualModel& base : BuiltInModels(OnUsb)) {
    SCOPED_TRACE(base.name);
    for (std::size_t length = 0; length <= 253; ++length) {
      Fixture f;
      VirtualModel model = base;
      for (const int index : {200, 201, 202, 209, 223}) {
        model.answers[index] = std::vector<uint8_t>(length, static_cast<uint8_t>(0x41 + length % 26));
      }
      auto device = f.bus.Add(model);
      device->Plug();
      ASSERT_TRUE(f.connection.TryConnect()) << length;
      EXPECT_LE(f.connection.deviceInfo().rdCode.size(), 4u);
      EXPECT_LE(f.connection.productName().size(), 127u);
    }
  }
}

// What a recording keeps of a connection, for every built-in model: the
// carrier, the node and each raw answer as the carrier delivered it (over
// HID the request buffer, over USB the descriptor in its buffer, over
// Bluetooth LE the whole reply).
// The unit's USB serial number comes with the facts whichever USB carrier
// found it (Bluetooth LE units have none).
TEST(DeviceConnection, FactsHoldTheRawAnswersAsDelivered) {
  for (VirtualModel model : BuiltInModels()) {
    SCOPED_TRACE(model.name);
    const auto route = ExpectedRoute(model);
    ASSERT_TRUE(route);
    model.serialNumber = "SN-" + model.name;
    Fixture f;
    auto device = f.bus.Add(model);
    device->Plug();
    ASSERT_TRUE(f.connection.TryConnect());
    const ConnectionFacts facts = f.connection.Facts();
    EXPECT_EQ(facts.carrier, route->carrier);
    EXPECT_EQ(f.bus.Find(facts.osPath), device);
    EXPECT_EQ(facts.info, f.connection.deviceInfo());
    EXPECT_EQ(facts.productName, f.connection.productName());
    EXPECT_EQ(facts.battery, f.connection.batteryLevel());
    const bool ble = route->carrier == Carrier::Ble;
    EXPECT_EQ(facts.serialNumber, ble ? std::string() : model.serialNumber);
    std::vector<int> asked;
    for (const auto& [index, answer] : facts.answers) asked.push_back(index);
    EXPECT_EQ(asked, (ble ? std::vector<int>{200, 201, 209} : std::vector<int>{200, 201, 202, 209, 223}));
    for (const auto& [index, answer] : facts.answers) {
      SCOPED_TRACE(index);
      const auto& answers = ble ? model.bleReplies : model.answers;
      const auto known = answers.find(index);
      if (known == answers.end()) {
        EXPECT_FALSE(answer.has_value()) << "the request failed";
        continue;
      }
      ASSERT_TRUE(answer.has_value());
      if (ble) {
        EXPECT_EQ(*answer, known->second);
        continue;
      }
      const bool usb = route->carrier == Carrier::Usb;
      const bool longRequest = index == 202 || index == 223;
      EXPECT_EQ(answer->size(), longRequest || !usb ? 128u : 64u);
      std::vector<uint8_t> expected;
      if (usb) expected = std::vector<uint8_t>{static_cast<uint8_t>(known->second.size() + 2), 0x03};
      expected.insert(expected.end(), known->second.begin(), known->second.end());
      expected.resize(answer->size(), 0);
      EXPECT_EQ(*answer, expected);
    }
  }
}

// Sees every connection and report at the read, before the window does.
class RecordingTap final : public IReportTap {
 public:
  explicit RecordingTap(std::vector<std::string>& order, std::mutex& mutex) : m_order(order), m_mutex(mutex) {}
  void OnConnectionOpened(const ConnectionFacts& facts, int64_t nowNs) override {
    Note("opened " + std::string(facts.carrier == Carrier::Hid ? "hid" : "other"), nowNs);
  }
  void OnReportRead(const uint8_t* bytes, int32_t length, int64_t readNs) override {
    Note("read " + std::to_string(bytes[2]) + "/" + std::to_string(length), readNs);
  }
  void OnConnectionClosed(int64_t nowNs, const char* reason) override { Note(std::string("closed ") + reason, nowNs); }
  std::vector<int64_t> times;

 private:
  void Note(const std::string& what, int64_t ns) {
    std::lock_guard lock(m_mutex);
    m_order.push_back(what);
    times.push_back(ns);
  }
  std::vector<std::string>& m_order;
  std::mutex& m_mutex;
};

class OrderHandler final : public ITabletDataHander {
 public:
  OrderHandler(std::vector<std::string>& order, std::mutex& mutex) : m_order(order), m_mutex(mutex) {}
  void OnDeviceConnected(const DeviceInfo&) override { Note("connected"); }
  void OnDeviceDisconnected(const DeviceInfo&) override { Note("disconnected"); }
  void OnTabletData(const uint8_t* bytes, int32_t, uint32_t) override { Note("data " + std::to_string(bytes[2])); }

 private:
  void Note(const std::string& what) {
    std::lock_guard lock(m_mutex);
    m_order.push_back(what);
  }
  std::vector<std::string>& m_order;
  std::mutex& m_mutex;
};

TEST(DeviceManagerWorker, ReportTapsSeeEachConnectionAndReportBeforeTheWindow) {
  WorkerFixture f;
  auto device = f.bus.Add(BuiltInModel("hid-pen"));
  std::mutex mutex;
  std::vector<std::string> order;
  RecordingTap tap(order, mutex);
  OrderHandler handler(order, mutex);
  f.manager.AddReportTap(&tap);
  f.manager.SetHandler(&handler);
  const auto size = [&] {
    std::lock_guard lock(mutex);
    return order.size();
  };
  device->Plug();
  f.manager.RunWorker();
  ASSERT_TRUE(WaitUntil([&] { return f.manager.tabletConnected() && size() == 2; }));
  for (uint8_t i = 1; i <= 3; ++i) {
    device->PushReport({8, 0x80, i, 0, 0, 0, 0, 0, 0, 0, 0, 0});
    ASSERT_TRUE(WaitUntil([&] { return size() == 2u + 2 * i; }));
  }
  device->Unplug();
  ASSERT_TRUE(WaitUntil([&] { return size() == 10; }));
  device->Plug();
  ASSERT_TRUE(WaitUntil([&] { return size() == 12; }));
  f.manager.Stop();
  std::lock_guard lock(mutex);
  EXPECT_EQ(order, (std::vector<std::string>{"opened hid", "connected", "read 1/12", "data 1", "read 2/12", "data 2",
                                             "read 3/12", "data 3", "closed disconnected", "disconnected", "opened hid",
                                             "connected", "closed closed"}));
  EXPECT_TRUE(std::is_sorted(tap.times.begin(), tap.times.end()));
}

}  // namespace
