// The Bluetooth LE transport against a scripted GATT service: selection of
// the characteristics, command frames and their pause, the close order, the
// routing of notifications and device changes, and what it prints.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <thread>

#include "device/BleTransport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Builds a characteristic in 16-bit form. isShortUuid is not set here, so the rows built with it
// rest on short form being the default of GattCharacteristic.
GattCharacteristic Short(uint16_t uuid, bool notify, bool writeNoResponse, uint16_t handle) {
  GattCharacteristic c;
  c.shortUuid = uuid;
  c.notifiable = notify;
  c.writableWithoutResponse = writeNoResponse;
  c.handle = handle;
  return c;
}

// Builds a characteristic in 128-bit form. The first four bytes hold the value most significant
// byte first, so 0x0000FFE1 starts 00 00 FF E1, and the fixed tail follows. shortUuid is not
// filled in, so a selection has to take the value from these bytes.
GattCharacteristic Long(uint32_t first, bool notify, bool writeNoResponse, uint16_t handle) {
  // first-0000-1000-8000-00805F9B34FB
  GattCharacteristic c;
  c.isShortUuid = false;
  c.longUuid = {static_cast<uint8_t>(first >> 24),
                static_cast<uint8_t>(first >> 16),
                static_cast<uint8_t>(first >> 8),
                static_cast<uint8_t>(first),
                0x00,
                0x00,
                0x10,
                0x00,
                0x80,
                0x00,
                0x00,
                0x80,
                0x5F,
                0x9B,
                0x34,
                0xFB};
  c.notifiable = notify;
  c.writableWithoutResponse = writeNoResponse;
  c.handle = handle;
  return c;
}

// What the fake platform saw, in order.
struct Script {
  // One text per platform call, with the handle in decimal: handle 0x14 shows as "write 20" and
  // 0x11 as "subscribe 17".
  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> writes;
  std::vector<Clock::time_point> writeTimes;
  std::vector<GattCharacteristic> characteristics;
  // The three results are what the fake service returns from its list, subscribe and write calls.
  // 0 means success, and a test sets another number to make that step fail.
  int listResult = 0;
  int subscribeResult = 0;
  int writeResult = 0;
  bool linkUp = true;
  std::map<uint64_t, IGattService::ValueHandler> handlers;  // by registration
  std::map<uint16_t, uint64_t> registrationOf;              // by handle
  // The service paths the backend offers, in the order a connect sees them. One starting with
  // "locked" is listed but refuses to open.
  std::vector<std::string> paths{"gatt:one"};
  int opens = 0;
  // Called with every frame written (after it is recorded): the tablet's side.
  std::function<void(const std::vector<uint8_t>& frame)> onWrite;
};

// Keeps only a reference to the Script, so the record of calls is still there to check after the
// transport has destroyed the service.
class FakeService final : public IGattService {
 public:
  explicit FakeService(Script& s) : m_s(s) {}
  // Destruction is logged as a call, which lets a test check that the service is released after
  // the close command and the unsubscribes.
  ~FakeService() override { m_s.calls.push_back("close"); }
  // The list is filled in even when listResult reports a failure, so a transport that goes on
  // after the error still has characteristics to choose from.
  int Characteristics(std::vector<GattCharacteristic>* out) override {
    *out = m_s.characteristics;
    return m_s.listResult;
  }
  // The attempt is logged before the result is looked at, but a failed one stores no handler and
  // leaves *registration untouched. A successful one gets 100 plus the handle: 0x14 gives 120,
  // which Unsubscribe turns back into 20 for the log.
  int Subscribe(const GattCharacteristic& c, ValueHandler handler, uint64_t* registration) override {
    m_s.calls.push_back("subscribe " + std::to_string(c.handle));
    if (m_s.subscribeResult != 0) return m_s.subscribeResult;
    *registration = 100 + c.handle;
    m_s.handlers[*registration] = std::move(handler);
    m_s.registrationOf[c.handle] = *registration;
    return 0;
  }
  // Only the handler goes; registrationOf keeps its entry. A Notify after this would still find
  // the registration, and handlers.at would then throw.
  int Unsubscribe(uint64_t registration) override {
    m_s.calls.push_back("unsubscribe " + std::to_string(registration - 100));
    m_s.handlers.erase(registration);
    return 0;
  }
  // The frame is recorded whatever the result, so writes also counts refused ones. onWrite runs
  // only for an accepted write and before this call returns, which lets a test deliver a reply
  // while the sender is still inside its write.
  int WriteWithoutResponse(const GattCharacteristic& c, const uint8_t* data, std::size_t size) override {
    m_s.calls.push_back("write " + std::to_string(c.handle));
    m_s.writes.emplace_back(data, data + size);
    m_s.writeTimes.push_back(Clock::now());
    if (m_s.writeResult == 0 && m_s.onWrite) m_s.onWrite(m_s.writes.back());
    return m_s.writeResult;
  }
  bool LinkUp() const override { return m_s.linkUp; }

 private:
  Script& m_s;
};

// With present set to false, Load fails, as on a system where GATT cannot be used.
class FakeBackend final : public IGattBackend {
 public:
  explicit FakeBackend(Script& s, bool present = true) : m_s(s), m_present(present) {}
  bool Load() override { return m_present; }
  // Paths are handed out for service 0xFFE0 alone, so a transport asking for another UUID would
  // find nothing to open.
  std::vector<std::string> ServicePaths(uint16_t uuid) override {
    return uuid == 0xFFE0 ? m_s.paths : std::vector<std::string>{};
  }
  // Refused attempts count in opens too, and a refusal leaves *service as it was.
  int Open(const std::string& path, uint16_t, std::unique_ptr<IGattService>* service) override {
    ++m_s.opens;
    if (path.starts_with("locked")) return 16;
    *service = std::make_unique<FakeService>(m_s);
    return 0;
  }

 private:
  Script& m_s;
  bool m_present;
};

// The member order matters. Members are destroyed in reverse, so ble goes first, while the script
// its service logs into and the text its print callback appends to still exist.
struct Fixture {
  Script script;
  FakeBackend backend{script};
  std::string printed;
  BleTransport ble{&backend, [this](const std::string& text) { printed += text; }};
  // Pen data gets handle 0x11 (17 in the call log) and commands get 0x14 (20). The command
  // characteristic is both notifiable and writable, since replies come back on the one the frames
  // go out on.
  Fixture() { script.characteristics = {Short(0xFFE1, true, false, 0x11), Short(0xFFE2, true, true, 0x14)}; }
  // Delivers a value the way the platform would, on the calling thread. It needs a successful
  // subscription first; a failed ASSERT here leaves only this helper, not the test. The bytes die
  // when the call returns, so whatever is checked afterwards must have been copied.
  void Notify(uint16_t handle, std::vector<uint8_t> value) {
    const auto it = script.registrationOf.find(handle);
    ASSERT_NE(it, script.registrationOf.end());
    script.handlers.at(it->second)(value.data(), value.size());
  }
};

TEST(BleTransport, SelectsCharacteristicsByTheRules) {
  struct Case {
    const char* what;
    std::vector<GattCharacteristic> list;
    uint16_t penHandle;      // 0: none selected
    uint16_t commandHandle;  // 0: none selected
  };
  const Case cases[] = {
      {"both in 16-bit form", {Short(0xFFE1, true, false, 1), Short(0xFFE2, false, true, 2)}, 1, 2},
      {"a later match wins", {Short(0xFFE1, true, false, 1), Short(0xFFE1, true, false, 3)}, 3, 0},
      {"pen data must be notifiable", {Short(0xFFE1, false, true, 1)}, 0, 0},
      {"command must be writable without response", {Short(0xFFE2, true, false, 2)}, 0, 0},
      {"128-bit UUIDs read by their short field",
       {Long(0x0000FFE1, true, false, 5), Long(0x0000FFE2, false, true, 6)},
       5,
       6},
      {"a notifiable, writable 0xFFE1 is pen data only", {Short(0xFFE1, true, true, 7)}, 7, 0},
      {"other UUIDs change nothing", {Short(0x2A19, true, true, 8), Long(0x0000FFE3, true, true, 9)}, 0, 0},
  };
  for (const Case& c : cases) {
    // Fresh objects for each row: a handle still at 0 then shows that nothing was selected.
    GattCharacteristic pen;
    GattCharacteristic command;
    SelectCharacteristics(c.list, &pen, &command);
    EXPECT_EQ(pen.handle, c.penHandle) << c.what;
    EXPECT_EQ(command.handle, c.commandHandle) << c.what;
  }
  // Without a match an earlier selection stays.
  GattCharacteristic pen = Short(0xFFE1, true, false, 42);
  GattCharacteristic command = Short(0xFFE2, false, true, 43);
  // 0x2A19 matches neither role, so handles 42 and 43 must come through unchanged.
  SelectCharacteristics({Short(0x2A19, true, false, 1)}, &pen, &command);
  EXPECT_EQ(pen.handle, 42);
  EXPECT_EQ(command.handle, 43);
}

TEST(BleTransport, ConnectsSubscribesAndFramesCommandsWithTheirPause) {
  Fixture f;
  ASSERT_TRUE(f.ble.ConnectBLE());
  EXPECT_TRUE(f.ble.IsOpen());
  EXPECT_EQ(f.ble.devicePath(), "gatt:one");
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"subscribe 20", "subscribe 17"}));  // command first
  const auto start = Clock::now();
  EXPECT_TRUE(f.ble.SendCommand(0xC8));
  // The pause is part of SendCommand itself, so a caller sending several commands need not space
  // them.
  EXPECT_GE(Clock::now() - start, 100ms);
  ASSERT_EQ(f.script.writes.size(), 1u);
  // A frame is eight bytes: 0xCD, the command code, then six zeros.
  EXPECT_EQ(f.script.writes[0], (std::vector<uint8_t>{0xCD, 0xC8, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f.script.calls.back(), "write 20");

  f.script.writeResult = 5;
  const auto failedStart = Clock::now();
  EXPECT_FALSE(f.ble.SendCommand(0xD1)) << "a refused write fails after its pause";
  EXPECT_GE(Clock::now() - failedStart, 100ms);
  EXPECT_TRUE(f.printed.empty()) << f.printed;
}

// A query waits for its reply, not a fixed time: a reply that comes at once
// or late (within the bound) is returned as soon as it is there; one that
// never comes, or comes under another code, gives nothing after the bound;
// an older reply with the code is never taken for the new one.
TEST(BleTransport, QueryWaitsForItsOwnReplyWithinTheBound) {
  struct Case {
    const char* what;
    std::optional<std::chrono::milliseconds> delay;  // none: the tablet does not answer
    uint8_t replyCode;                               // the code the reply carries
    bool stale;                                      // an older C8 reply is in the table
    bool answered;
  };
  const Case cases[] = {
      {"at once, inside the write", 0ms, 0xC8, false, true},
      {"later than a 100 ms pause", 350ms, 0xC8, false, true},
      {"late, with an older reply in the table", 350ms, 0xC8, true, true},
      {"never, with an older reply in the table", std::nullopt, 0xC8, true, false},
      {"never", std::nullopt, 0xC8, false, false},
      {"only under another code", 50ms, 0xC9, false, false},
  };
  const auto bound = BleTransport::kReplyWait;
  for (const Case& c : cases) {
    Fixture f;
    ASSERT_TRUE(f.ble.ConnectBLE());
    // The reference stays valid while other map entries change, but unsubscribing erases this one.
    // Any thread using it must therefore end before the connection closes.
    auto& handler = f.script.handlers.at(f.script.registrationOf.at(0x14));
    if (c.stale) {
      // The third byte, 0xEE, differs from the 1 in the new reply, so a stale answer would fail
      // the comparison below.
      const std::vector<uint8_t> old{0xCD, 0xC8, 0xEE};
      handler(old.data(), old.size());
    }
    const std::vector<uint8_t> reply{0xCD, c.replyCode, 1, 2, 3};
    std::thread tablet;
    f.script.onWrite = [&](const std::vector<uint8_t>&) {
      if (!c.delay) return;
      // The reply is stored before the write returns. A query that took its mark only after
      // writing would count this reply as old and wait out the bound.
      if (*c.delay == 0ms) {
        handler(reply.data(), reply.size());
        return;
      }
      // The delay is copied into the thread, while the handler and the reply are used by reference
      // and must outlive it.
      tablet = std::thread([&handler, &reply, delay = *c.delay] {
        std::this_thread::sleep_for(delay);
        handler(reply.data(), reply.size());
      });
    };
    const auto start = Clock::now();
    const std::optional<std::vector<uint8_t>> got = f.ble.Query(0xC8);
    const auto waited = Clock::now() - start;
    // The callback also refers to locals that are gone before the fixture is, so it must not
    // remain set when the fixture closes the connection.
    f.script.onWrite = nullptr;  // the close command gets no reply
    // Joined before any ASSERT can leave the test, because destroying a joinable std::thread ends
    // the program.
    if (tablet.joinable()) tablet.join();
    ASSERT_EQ(f.script.writes.size(), 1u) << c.what;
    EXPECT_EQ(f.script.writes[0], (std::vector<uint8_t>{0xCD, 0xC8, 0, 0, 0, 0, 0, 0})) << c.what;
    ASSERT_EQ(got.has_value(), c.answered) << c.what;
    if (c.answered) {
      EXPECT_EQ(*got, reply) << c.what;
      // Together the two limits catch an answer given before the tablet replied and one held until
      // the bound. With a 350 ms delay, the wait must be at least 350 ms and below kReplyWait.
      EXPECT_GE(waited, c.delay.value_or(0ms)) << c.what;
      EXPECT_LT(waited, bound) << c.what << ": returns as the reply comes";
    } else {
      EXPECT_GE(waited, bound) << c.what << ": waits the whole bound";
      EXPECT_LT(waited, bound + 900ms) << c.what << ": and no longer";
    }
  }
}

TEST(BleTransport, QueryFailsAtOnceWithoutServicePathOrWrite) {
  Fixture f;
  EXPECT_FALSE(f.ble.Query(0xC8)) << "not open";
  ASSERT_TRUE(f.ble.ConnectBLE());
  f.script.writeResult = 5;
  auto start = Clock::now();
  // Unlike SendCommand, which keeps its 100 ms pause after a refused write, Query returns straight
  // away.
  EXPECT_FALSE(f.ble.Query(0xC8)) << "refused write";
  EXPECT_LT(Clock::now() - start, 50ms) << "no wait for a reply to a frame that never went out";
  f.script.writeResult = 0;
  // Removal empties the path but leaves the service open, so the next query must be stopped by the
  // path check. The write count staying at 1 shows that no frame was sent.
  f.ble.OnDeviceChange({DeviceChangeEvent::Action::Removal, "gatt:one"});
  start = Clock::now();
  EXPECT_FALSE(f.ble.Query(0xC8)) << "path emptied";
  EXPECT_LT(Clock::now() - start, 50ms);
  EXPECT_EQ(f.script.writes.size(), 1u) << "only the refused one was tried";
}

TEST(BleTransport, RefusesCommandsWithoutPathOrServiceAndConnectsOnlyWithGatt) {
  Fixture f;
  EXPECT_FALSE(f.ble.SendCommand(0xC8)) << "not open";
  ASSERT_TRUE(f.ble.ConnectBLE());
  f.ble.OnDeviceChange({DeviceChangeEvent::Action::Removal, "gatt:one"});
  const auto start = Clock::now();
  EXPECT_FALSE(f.ble.SendCommand(0xC8));
  EXPECT_LT(Clock::now() - start, 50ms) << "refused at once";
  EXPECT_TRUE(f.script.writes.empty());

  // A backend that fails to load and a null backend both make ConnectBLE return false, with no
  // open attempted and nothing printed.
  Script none;
  FakeBackend absent(none, false);
  std::string printed;
  BleTransport without(&absent, [&printed](const std::string& t) { printed += t; });
  EXPECT_FALSE(without.ConnectBLE());
  BleTransport nullBackend(nullptr, [&printed](const std::string& t) { printed += t; });
  EXPECT_FALSE(nullBackend.ConnectBLE());
  EXPECT_EQ(none.opens, 0);
  EXPECT_TRUE(printed.empty());

  // The first present service that opens wins; none that opens empties the path.
  Script several;
  // locked:a is refused with 16, so the connect moves on and settles on gatt:b; gatt:c shows that
  // it does not go on to a later one.
  several.paths = {"locked:a", "gatt:b", "gatt:c"};
  FakeBackend backend(several);
  BleTransport first(&backend, [](const std::string&) {});
  ASSERT_TRUE(first.ConnectBLE());
  EXPECT_EQ(first.devicePath(), "gatt:b");
  first.CloseBLE();
  // With only the refusing path left, the connect fails and must not leave gatt:b behind as the
  // device path.
  several.paths = {"locked:a"};
  EXPECT_FALSE(first.ConnectBLE());
  EXPECT_EQ(first.devicePath(), "");
}

TEST(BleTransport, ClosesWithTheCloseCommandBeforeUnsubscribingCommandFirst) {
  Fixture f;
  ASSERT_TRUE(f.ble.ConnectBLE());
  // Drops the two subscribe entries, so the list below holds the calls of the close alone.
  f.script.calls.clear();
  EXPECT_TRUE(f.ble.CloseBLE());
  // The close command needs the service still open, so it comes first and the release of the
  // service last.
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"write 20", "unsubscribe 20", "unsubscribe 17", "close"}));
  // The close code equals the lead byte, so this frame starts CD CD.
  EXPECT_EQ(f.script.writes.back(), (std::vector<uint8_t>{0xCD, 0xCD, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(f.printed, "BLE UnregisterEvent m_commandEventHandle\nBLE UnregisterEvent m_penDataEventHandle\n");
  EXPECT_FALSE(f.ble.IsOpen());
  f.script.calls.clear();
  EXPECT_TRUE(f.ble.CloseBLE());
  EXPECT_TRUE(f.script.calls.empty()) << "a second close does nothing";
  // The selection stays after a close.
  EXPECT_EQ(f.ble.penDataCharacteristic().handle, 0x11);
}

TEST(BleTransport, PrintsSubscriptionAndListingFailuresAndGoesOn) {
  Fixture f;
  f.script.subscribeResult = -2147024809;
  f.script.listResult = 87;
  ASSERT_TRUE(f.ble.ConnectBLE());
  EXPECT_TRUE(f.ble.IsOpen());
  // The texts run together without separators: one for the listing, then one for each of the two
  // subscriptions, with the error as a signed decimal.
  EXPECT_EQ(f.printed,
            "BluetoothGATTGetCharacteristics - Actual Data 87"
            "BluetoothGATTRegisterEvent failed - Actual Data -2147024809"
            "BluetoothGATTRegisterEvent failed - Actual Data -2147024809");
  f.printed.clear();
  f.script.calls.clear();
  f.ble.CloseBLE();
  // The write to handle 20 shows that the command characteristic was selected although the listing
  // reported an error.
  EXPECT_EQ(f.script.calls, (std::vector<std::string>{"write 20", "close"})) << "nothing to unsubscribe";
  EXPECT_TRUE(f.printed.empty());
}

TEST(BleTransport, RoutesNotifications) {
  Fixture f;
  ASSERT_TRUE(f.ble.ConnectBLE());
  // Command replies: filed by byte 1, whole; shorter than 2 bytes ignored.
  f.Notify(0x14, {0xCD, 0xC8, 1, 2, 3});
  // A single byte has no byte 1 to file it under. The failed Fetch of 0xC9 below shows that byte 0
  // is not used instead.
  f.Notify(0x14, {0xC9});
  f.Notify(0x14, {});
  std::array<uint8_t, 128> reply{};
  int length = 0;
  ASSERT_TRUE(f.ble.replies().Fetch(0xC8, reply.data(), &length));
  EXPECT_EQ(length, 5);
  EXPECT_EQ(reply[0], 0xCD);
  EXPECT_EQ(reply[4], 3);
  EXPECT_FALSE(f.ble.replies().Fetch(0xC9, reply.data(), &length));
  EXPECT_EQ(f.ble.queue().size(), 0u) << "replies never reach the pen-data queue";
  // Pen data: queued whole whatever the length; zero-length ignored.
  f.Notify(0x11, {});
  // Lengths 14 and 40 are both queued, because the transport does not judge pen data by size; that
  // is left to the reader of the queue.
  f.Notify(0x11, std::vector<uint8_t>(14, 7));
  f.Notify(0x11, std::vector<uint8_t>(40, 9));
  ASSERT_EQ(f.ble.queue().size(), 2u);
  std::unique_ptr<NotificationBuffer> out;
  // No wait is needed, since Notify ran the handler on this thread and the buffers are already
  // queued.
  ASSERT_EQ(f.ble.queue().Pop(&out, 0ms), NotificationQueue::PopResult::Item);
  EXPECT_EQ(out->length(), 14);
  ASSERT_EQ(f.ble.queue().Pop(&out, 0ms), NotificationQueue::PopResult::Item);
  EXPECT_EQ(out->length(), 40);
}

TEST(BleTransport, OnlyTheTabletsOwnRemovalEmptiesThePath) {
  Fixture f;
  // Gives the transport a second path to recognise as its own, next to the GATT path it opened.
  f.ble.SetLinkPath("/dev/hidraw7");
  ASSERT_TRUE(f.ble.ConnectBLE());
  using A = DeviceChangeEvent::Action;
  // The rows share one connection, so their order counts: the row that empties the path has to be
  // last, as Usable stays false from then on.
  const struct {
    DeviceChangeEvent event;
    bool keeps;
  } cases[] = {
      {{A::Removal, "/dev/hidraw3"}, true},  // some other HID device
      {{A::Arrival, "/dev/hidraw7"}, true},  // not a removal
      {{A::Other, "gatt:one"}, true},        {{A::Removal, ""}, true},
      {{A::Removal, "/dev/hidraw7"}, false},  // the tablet's Bluetooth HID interface
  };
  for (const auto& c : cases) {
    f.ble.OnDeviceChange(c.event);
    EXPECT_EQ(f.ble.Usable(), c.keeps) << c.event.path;
  }
  // Connecting again fills the path anew, which makes the transport usable for the next removal.
  ASSERT_TRUE(f.ble.ConnectBLE());
  EXPECT_TRUE(f.ble.Usable());
  f.ble.OnDeviceChange({A::Removal, "gatt:one"});  // its GATT device
  EXPECT_FALSE(f.ble.Usable());
  EXPECT_TRUE(f.ble.IsOpen()) << "the worker closes it, not the notification";
  ASSERT_TRUE(f.ble.ConnectBLE());
  // No removal is reported here, so the path is still set; Usable must ask the service for its
  // link state as well.
  f.script.linkUp = false;  // the link itself dropped
  EXPECT_FALSE(f.ble.Usable());
}

}  // namespace
