// The connection's steps and the device manager with a Bluetooth LE tablet
// on the virtual bus: found before any USB path, identified over the command
// characteristic, read from its pen-data notifications and dropped when its
// own link goes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "device/DeviceConnection.h"
#include "device/DeviceManager.h"
#include "device/OpenHandles.h"
#include "device/TabletProtocol.h"
#include "platform/virtual/VirtualBus.h"
#include "support/Models.h"
#include "support/TabletDataRecorder.h"
#include "support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Kind = VirtualRequest::Kind;
using Event = TabletDataRecorder::Event;

// The frames written on the command characteristic, as "CD C8" etc.
std::vector<int> Commands(const VirtualDevice& device) {
  std::vector<int> codes;
  for (const auto& r : device.requests()) {
    if (r.kind == Kind::GattWrite) {
      EXPECT_EQ(r.bytes.size(), 8u);
      EXPECT_EQ(r.bytes[0], 0xCD);
      codes.push_back(r.index);
    }
  }
  return codes;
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

TEST(BleConnection, ConnectsIdentifiesAndReplacesTheLastUsbTabletsIds) {
  Fixture f;
  auto usb = f.bus.Add(BuiltInModel("usb-vendor"));
  usb->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  EXPECT_EQ(f.connection.deviceInfo().productId, 0x0070u);
  usb->Unplug();
  f.connection.CloseSteps();
  f.log.clear();

  auto ble = f.bus.Add(BuiltInModel("ble-pen"));
  ble->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  EXPECT_TRUE(f.connection.IsConnected());
  DeviceInfo expected = ble->model().identity;
  expected.secondaryFirmwareDate = u"260101";  // never asked over BLE: the USB tablet's stays
  expected.vendorId = 0x256C;
  expected.productId = 0x0090;
  expected.reportKind = 0;
  EXPECT_EQ(f.connection.deviceInfo(), expected);
  int32_t battery = -1;
  battery = f.connection.batteryLevel();
  EXPECT_EQ(battery, 75);
  EXPECT_EQ(Commands(*ble), (std::vector<int>{0xC8, 0xC9, 0xD1}));
  for (const auto& r : ble->requests()) EXPECT_EQ(r.kind, Kind::GattWrite) << "no HID string request";
  EXPECT_TRUE(f.log.empty()) << "the BLE connection writes no log line";

  f.connection.CloseSteps();
  EXPECT_FALSE(f.connection.IsConnected());
  EXPECT_EQ(Commands(*ble).back(), 0xCD) << "close command";
  EXPECT_EQ(f.printed, "BLE UnregisterEvent m_commandEventHandle\nBLE UnregisterEvent m_penDataEventHandle\n");
}

// Over a real stack a reply comes a while after its command. The queries
// wait for each reply (up to BleTransport::kReplyWait): replies later than a
// 100 ms pause still decode exactly; a tablet whose replies come after the
// bound leaves everything as it was.
TEST(BleConnection, QueriesDecodeExactlyWhenRepliesComeLateWithinTheBound) {
  struct Case {
    int delayMs;
    bool decoded;
  };
  const Case cases[] = {{0, true}, {250, true}, {700, true}, {1500, false}};
  for (const Case& c : cases) {
    Fixture f;
    VirtualModel model = BuiltInModel("ble-pen");
    model.answerDelayMs = c.delayMs;
    auto ble = f.bus.Add(model);
    ble->Plug();
    ASSERT_TRUE(f.connection.TryConnect()) << c.delayMs;
    EXPECT_EQ(Commands(*ble), (std::vector<int>{0xC8, 0xC9, 0xD1})) << c.delayMs;
    const DeviceInfo& info = f.connection.deviceInfo();
    if (c.decoded) {
      DeviceInfo expected = model.identity;
      expected.secondaryFirmwareDate.clear();  // never asked over BLE
      expected.vendorId = 0x256C;
      expected.productId = 0x0090;
      expected.reportKind = 0;
      EXPECT_EQ(info, expected) << c.delayMs;
      EXPECT_EQ(f.connection.batteryLevel(), 75) << c.delayMs;
    } else {
      EXPECT_EQ(info.maxX, 0u) << c.delayMs;
      EXPECT_EQ(info.rdCode, u"") << c.delayMs;
      EXPECT_EQ(f.connection.batteryLevel(), 0) << c.delayMs;
    }
    f.connection.CloseSteps();
  }
}

TEST(BleConnection, BluetoothIsTriedBeforeHidAndUsb) {
  Fixture f;
  auto hid = f.bus.Add(BuiltInModel("hid-pen"));
  auto usb = f.bus.Add(BuiltInModel("usb-vendor"));
  auto ble = f.bus.Add(BuiltInModel("ble-pen"));
  hid->Plug();
  usb->Plug();
  ble->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  EXPECT_EQ(f.connection.deviceInfo().productId, 0x0090u);
  EXPECT_EQ(f.connection.deviceInfo().rdCode, ble->model().identity.rdCode);
  EXPECT_TRUE(hid->requests().empty());
  EXPECT_TRUE(usb->requests().empty());
}

TEST(BleConnection, BatteryAndIdentificationReplies) {
  struct Case {
    std::vector<uint8_t> reply;
    int32_t battery;  // after a first connection gave 75
  };
  const Case cases[] = {
      {{0xCD, 0xD1, 4, 3}, 75}, {{0xCD, 0xD1, 4, 2}, 50}, {{0xCD, 0xD1, 4, 5}, 75},  // 125 %: kept
      {{0xCD, 0xD1, 0, 3}, 75},                                                      // full 0: failed
      {{0xCD, 0xD1}, 75},                                                            // short: failed
  };
  for (const Case& c : cases) {
    Fixture f;
    auto first = f.bus.Add(BuiltInModel("ble-pen"));
    first->Plug();
    ASSERT_TRUE(f.connection.TryConnect());
    first->Unplug();
    VirtualModel model = BuiltInModel("ble-pen");
    model.bleReplies[0xD1] = c.reply;
    model.bleReplies[0xC9] = {0xCD, 0xC9, 'A', 'B', 'C', 'D', 'E', '_', 'R', '2',
                              'd',  '2',  '_', '2', '7', '0', '1', '0', '2'};
    model.bleReplies.erase(0xC8);  // parameters not answered: kept
    auto second = f.bus.Add(model);
    second->Plug();
    ASSERT_TRUE(f.connection.TryConnect());
    int32_t battery = -1;
    battery = f.connection.batteryLevel();
    EXPECT_EQ(battery, c.battery) << int(c.reply.size() > 2 ? c.reply[3] : -1);
    EXPECT_EQ(f.connection.deviceInfo().oemCode, u"ABCDE");
    EXPECT_EQ(f.connection.deviceInfo().rdCode, u"R2d2");
    EXPECT_EQ(f.connection.deviceInfo().firmwareDate, u"270102");
    EXPECT_EQ(f.connection.deviceInfo().maxX, first->model().identity.maxX);
  }
}

TEST(BleConnection, ReadsPenReportsOnlyFromFourteenByteNotifications) {
  Fixture f;
  auto ble = f.bus.Add(BuiltInModel("ble-pen"));
  ble->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  const std::vector<uint8_t> pen = PenReportBytes(8, 0x02, 1234, 567, 890);
  ble->PushReport(pen);
  uint8_t buffer[64] = {};
  int length = -1;
  ASSERT_TRUE(f.connection.DoReadData(buffer, &length));
  EXPECT_EQ(length, 14);
  EXPECT_EQ(buffer[0], 8);
  EXPECT_TRUE(std::equal(pen.begin() + 1, pen.end(), buffer + 1));

  uint8_t before[64];
  std::copy(std::begin(buffer), std::end(buffer), before);
  std::vector<uint8_t> battery(14, 0);
  battery[2] = 0xD1;
  const std::vector<std::vector<uint8_t>> notPen = {battery, {1, 2, 3, 4, 5}, std::vector<uint8_t>(40, 0x08)};
  for (const auto& n : notPen) {
    f.bus.gattBackend();  // (the bus stays as it is)
    ble->PushReport(n);
    length = -1;
    ASSERT_TRUE(f.connection.DoReadData(buffer, &length));
    EXPECT_EQ(length, 0) << n.size() << ": nothing reaches the window";
    EXPECT_TRUE(std::equal(std::begin(before), std::end(before), buffer));
  }
}

TEST(BleConnection, DroppedWhenItsOwnLinkGoesNotWhenAnotherDeviceDoes) {
  Fixture f;
  auto ble = f.bus.Add(BuiltInModel("ble-pen"));
  ble->Plug();
  ASSERT_TRUE(f.connection.TryConnect());
  uint8_t buffer[64] = {};
  int length = 0;
  f.connection.ble().OnDeviceChange({DeviceChangeEvent::Action::Removal, "virtual:7&virt&99:hid0"});
  ble->PushReport(PenReportBytes(8, 0, 1, 1, 1));
  ASSERT_TRUE(f.connection.DoReadData(buffer, &length)) << "an unrelated removal changes nothing";
  EXPECT_EQ(length, 14);
  f.connection.ble().OnDeviceChange({DeviceChangeEvent::Action::Removal, VirtualBus::HidPath(*ble, 0)});
  EXPECT_FALSE(f.connection.DoReadData(buffer, &length));
  ASSERT_FALSE(f.log.empty());
  EXPECT_EQ(f.log.back(), u"1 DoReadData failed. Err=19");
  f.connection.CloseSteps();

  // Pulled out: the link is down.
  ASSERT_TRUE(f.connection.TryConnect());
  ble->Unplug();
  EXPECT_FALSE(f.connection.DoReadData(buffer, &length));
  f.connection.CloseSteps();
  EXPECT_FALSE(f.connection.IsConnected());
}

TEST(BleConnectionWorker, PenDataFromAnotherThreadReachTheHandlerAndStopIsPrompt) {
  TabletDataRecorder handler({14, 8, 0});  // pen notifications as 14-byte reports with id 8
  WorkerFixture f;
  auto ble = f.bus.Add(BuiltInModel("ble-pen"));
  f.manager.SetHandler(&handler);
  f.manager.RunWorker();
  ble->Plug();
  f.manager.NotifyDeviceChange();
  ASSERT_TRUE(handler.WaitFor(Event::Connected, 1));
  std::thread tablet([&] {
    for (int i = 0; i < 500; ++i) ble->PushReport(PenReportBytes(8, 0, i, i, 100));
  });
  tablet.join();
  EXPECT_TRUE(WaitUntil([&] { return handler.reports() == 500; }, 10s)) << handler.reports();
  EXPECT_EQ(handler.oddReports(), 0u);
  ble->Unplug();
  EXPECT_TRUE(handler.WaitFor(Event::Disconnected, 1));
  ble->Plug();
  f.manager.NotifyDeviceChange();
  ASSERT_TRUE(handler.WaitFor(Event::Connected, 2));
  // The worker now waits for pen data; a stop wakes it at once (the close
  // command's 100 ms pause aside).
  std::this_thread::sleep_for(50ms);
  const auto start = std::chrono::steady_clock::now();
  f.manager.Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 600ms);
  EXPECT_EQ(Commands(*ble).back(), 0xCD);
}

}  // namespace
