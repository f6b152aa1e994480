// Recordings played by the virtual tablet: the program reads back the
// recorded tablet and its reports, at their times; a file is told apart as a
// scenario or a recording by its content.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>

#include "device/DeviceConnection.h"
#include "device/DeviceManager.h"
#include "device/ITabletDataHander.h"
#include "device/OpenHandles.h"
#include "platform/virtual/RecordingScenario.h"
#include "platform/virtual/ScenarioPlayer.h"
#include "platform/virtual/SimulationFile.h"
#include "platform/virtual/VirtualBus.h"
#include "record/ConnectionRecorder.h"
#include "record/HidRecordingWriter.h"
#include "record/NamedFileTarget.h"
#include "record/ReplaySpeed.h"
#include "record/TabletReportDescriptor.h"
#include "tests/support/TempFolder.h"
#include "tests/support/WaitUntil.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A report descriptor of the tablet's own, as the system would give it.
class FixedDescriptors final : public IReportDescriptorSource {
 public:
  std::optional<std::vector<uint8_t>> ReadReportDescriptor(const std::string&, std::string*) override {
    return kDescriptor;
  }
  static inline const std::vector<uint8_t> kDescriptor = {0x06, 0x0d, 0xff, 0x09, 0x01, 0xa1, 0x01, 0xc0};
};

VirtualModel Model(const std::string& name) {
  auto model = VirtualModel::BuiltIn(name);
  EXPECT_TRUE(model.has_value()) << name;
  return model.value_or(VirtualModel{});
}

// A connection as the program saw it.
struct Seen {
  DeviceInfo info;
  std::u16string productName;
  int battery = 0;
  std::vector<Bytes> reports;
};

struct Station {
  VirtualBus bus;
  OpenHandles handles;
  DeviceConnection manager{bus.hidBackend(),   bus.usbBackend(),         handles, {},
                           &bus.gattBackend(), [](const std::string&) {}};

  bool Connect() {
    return WaitUntil([&] { return manager.TryConnect(); }, 10s);
  }
  // Reads until count reports came (12 bytes each) or the tablet is gone.
  Seen Read(std::size_t count) {
    Seen seen{manager.deviceInfo(), manager.productName(), manager.batteryLevel(), {}};
    uint8_t buffer[64] = {};
    int length = 0;
    const auto end = Clock::now() + 10s;
    while (seen.reports.size() < count && Clock::now() < end && manager.DoReadData(buffer, &length)) {
      if (length > 0) seen.reports.emplace_back(buffer, buffer + std::min(length, 12));
    }
    return seen;
  }
};

const std::vector<Bytes> kReports = {
    {8, 0x80, 0x10, 0x27, 0x20, 0x4E, 0, 0, 0, 0, 0, 0},
    {8, 0x81, 0x11, 0x27, 0x21, 0x4E, 0x00, 0x10, 0, 0, 0, 0},
    {7, 0x80, 0x12, 0x27, 0x22, 0x4E, 0, 0, 0, 0, 0, 0},
};

// The window's side of a connection: what reached it, in order.
class SeenHandler final : public ITabletDataHander {
 public:
  void OnDeviceConnected(const DeviceInfo& info) override {
    std::lock_guard lock(m_mutex);
    m_seen.info = info;
    m_connected = true;
  }
  void OnDeviceDisconnected(const DeviceInfo&) override {
    std::lock_guard lock(m_mutex);
    m_disconnected = true;
  }
  void OnTabletData(const uint8_t* bytes, int32_t length, uint32_t) override {
    std::lock_guard lock(m_mutex);
    m_seen.reports.emplace_back(bytes, bytes + std::min(length, 12));
  }
  Seen seen() {
    std::lock_guard lock(m_mutex);
    return m_seen;
  }
  bool connected() {
    std::lock_guard lock(m_mutex);
    return m_connected;
  }
  bool disconnected() {
    std::lock_guard lock(m_mutex);
    return m_disconnected;
  }

 private:
  std::mutex m_mutex;
  Seen m_seen;
  bool m_connected = false;
  bool m_disconnected = false;
};

// Record a connection as the program does (the worker's reads through a
// ConnectionRecorder into a file), replay the file, and the program reads
// the same tablet and the same reports; a recording of the replay gets the
// original's report descriptor.
TEST(RecordingReplay, RecordThenReplayGivesTheSameConnection) {
  // Every unit has a USB serial number; a connection knows it over HID and
  // the vendor interface (Bluetooth LE has none).
  const struct {
    const char* model;
    std::vector<Bytes> reports;
    std::string serial;  // as the recording has it
  } cases[] = {
      {"hid-pen", kReports, "VS-42"},
      {"usb-vendor", kReports, "VS-42"},
      {"ble-pen", {kReports[0], kReports[1]}, ""},  // over Bluetooth LE only report 8 shows
      {"key-pad", {{0x80, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}}, "VS-42"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    TempFolder temp;
    const std::string file = temp / "connection.hid";
    Seen before;
    {
      VirtualBus bus;
      VirtualModel model = Model(c.model);
      model.serialNumber = "VS-42";
      auto device = bus.Add(model);
      NamedFileTarget target(file);
      Recorder recorder(target, {}, {});
      FixedDescriptors descriptors;
      ConnectionRecorder tap(recorder, {"test", &descriptors});
      SeenHandler handler;
      DeviceManager manager(bus.hidBackend(), bus.usbBackend(), {}, &bus.gattBackend(), [](const std::string&) {});
      manager.AddReportTap(&tap);
      manager.SetHandler(&handler);
      device->Plug();
      manager.RunWorker();
      ASSERT_TRUE(WaitUntil([&] { return handler.connected(); }, 10s));
      for (std::size_t i = 0; i < c.reports.size(); ++i) {
        device->PushReport(c.reports[i]);
        ASSERT_TRUE(WaitUntil([&] { return handler.seen().reports.size() == i + 1; }, 10s)) << "report " << i;
      }
      // A pause the recording keeps: the replay unplugs a second after the
      // last report as this tablet did, time for the replay's reader to take
      // every report first on a loaded machine.
      std::this_thread::sleep_for(1s);
      device->Unplug();
      ASSERT_TRUE(WaitUntil([&] { return handler.disconnected(); }, 10s));
      manager.Stop();
      recorder.Flush();
      before = handler.seen();
      before.productName = manager.productName();
      manager.GetBatteryLevel(&before.battery);
    }
    ASSERT_EQ(before.reports, c.reports);

    std::string error;
    auto scenario = LoadSimulationFile(file, 1.0, &error);
    ASSERT_TRUE(scenario) << error;
    EXPECT_EQ(scenario->model.serialNumber, c.serial);
    Station replay;
    auto replayed = replay.bus.Add(scenario->model);
    // What a recording of the replay asks for its descriptor.
    std::string why;
    const VirtualModel& m = replayed->model();
    const std::string node = !m.hid.empty()   ? VirtualBus::HidPath(*replayed, m.hid.front().number)
                             : !m.usb.empty() ? VirtualBus::UsbPath(*replayed, m.usb.front())
                                              : VirtualBus::GattPath(*replayed);
    const auto descriptor = replay.bus.descriptorSource().ReadReportDescriptor(node, &why);
    ASSERT_TRUE(descriptor) << why;
    // Over HID the system's descriptor was recorded; the other carriers have
    // none, and the recorder built the tablet's.
    const bool overHid = std::string(c.model) == "hid-pen" || std::string(c.model) == "key-pad";
    EXPECT_EQ(*descriptor,
              overHid ? FixedDescriptors::kDescriptor : BuildTabletReportDescriptor(before.info.reportKind));
    ScenarioPlayer player(replayed, scenario->steps, false);
    player.Start();
    ASSERT_TRUE(replay.Connect());
    const Seen after = replay.Read(c.reports.size());
    EXPECT_EQ(after.info, before.info);
    EXPECT_EQ(after.productName, before.productName);
    EXPECT_EQ(after.battery, before.battery);
    EXPECT_EQ(after.reports, c.reports);
    // Then the tablet is pulled out where the recording ended.
    EXPECT_TRUE(WaitUntil([&] { return !replayed->plugged(); }, 10s));
  }
}

TEST(RecordingReplay, AnotherToolsRecordingGivesTheModelWithItsIds) {
  const struct {
    const char* text;
    const char* modelName;
    uint16_t vendor, product;
    std::string productName;
  } cases[] = {
      {"R: 1 c0\nN: Tablet Pen\nI: 3 256c 0042\nE: 0.0 12 08 80 10 27 20 4e 00 00 00 00 00 00\n", "hid-pen", 0x256C,
       0x0042, "Tablet Pen"},
      {"N: Wireless Pen\nI: 5 256c 0091\nE: 0.0 12 08 80 10 27 20 4e 00 00 00 00 00 00\n", "ble-pen", 0x256C, 0x0091,
       "Wireless Pen"},
      {"E: 0.0 12 08 80 10 27 20 4e 00 00 00 00 00 00\n", "hid-pen", 0x256C, 0x006D, "Virtual Pen Tablet M"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::string error;
    const auto scenario = ParseSimulation(c.text, "other.hid", 1.0, &error);
    ASSERT_TRUE(scenario) << error;
    const VirtualModel builtIn = Model(c.modelName);
    EXPECT_EQ(scenario->model.name, c.modelName);
    EXPECT_EQ(scenario->model.vendorId, c.vendor);
    EXPECT_EQ(scenario->model.productId, c.product);
    EXPECT_EQ(scenario->model.identity, builtIn.identity);
    EXPECT_EQ(scenario->model.productName, c.productName);
    ASSERT_EQ(scenario->steps.size(), 3u);  // plug, wait for the program, the reports; no unplug
    EXPECT_EQ(scenario->steps[2].kind, ScenarioStep::Kind::Replay);
    EXPECT_EQ(scenario->steps[2].replay->size(), 1u);
  }
}

TEST(RecordingReplay, PlaysAtTheRecordedTimesScaledBySpeed) {
  for (const double speed : {1.0, 4.0}) {
    SCOPED_TRACE(speed);
    HidRecording recording;
    for (int i = 0; i < 5; ++i) {
      Bytes r = kReports[0];
      r[2] = static_cast<uint8_t>(i);
      recording.reports.Add(100'000 + i * 100'000, r.data(), r.size());  // 0.1 s to 0.5 s
    }
    std::string error;
    auto scenario = ScenarioFromRecording(recording, speed, &error);
    ASSERT_TRUE(scenario) << error;
    auto device = std::make_shared<VirtualDevice>(scenario->model, "timed");
    ScenarioPlayer player(device, scenario->steps, false);
    player.Start();
    ASSERT_TRUE(WaitUntil([&] { return device->plugged(); }, 10s));
    // The behaviour under test: the host reads nothing for 200 ms, and the
    // reports' times still count from its first read (nothing is sent
    // before the host reads).
    std::this_thread::sleep_for(200ms);
    uint8_t buffer[64];
    const auto origin = Clock::now();
    std::vector<Clock::duration> arrivals;
    const auto end = origin + 10s;
    while (arrivals.size() < 5 && Clock::now() < end) {
      const ReadResult r = device->Read(device->generation(), buffer, sizeof buffer, 100);
      if (r.status == ReadResult::Status::Data) {
        EXPECT_EQ(buffer[2], arrivals.size());  // in order
        arrivals.push_back(Clock::now() - origin);
      }
    }
    ASSERT_EQ(arrivals.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
      const auto due = std::chrono::duration_cast<Clock::duration>(
          std::chrono::duration<double>((0.1 + 0.1 * static_cast<double>(i)) / speed));
      EXPECT_GE(arrivals[i], due) << "report " << i;
    }
    EXPECT_LT(arrivals[4], std::chrono::duration<double>(0.5 / speed) + 2s);
    EXPECT_TRUE(WaitUntil([&] { return player.Finished(); }, 10s));
    EXPECT_TRUE(device->plugged());  // no end line: the tablet stays plugged in
  }
}

TEST(SimulationFile, TellsScenariosFromRecordingsByContent) {
  const struct {
    std::string head;
    SimulationKind kind;
  } cases[] = {
      {"{\"steps\": []}", SimulationKind::Scenario},
      {"\xEF\xBB\xBF\r\n  {", SimulationKind::Scenario},
      {"// a scenario\n{", SimulationKind::Scenario},
      {"/* a scenario */{", SimulationKind::Scenario},
      {"# recorded\nR: 1 c0", SimulationKind::Recording},
      {"#no space", SimulationKind::Recording},
      {"\n\nR: 1 c0", SimulationKind::Recording},
      {"I: 3 256c 006d", SimulationKind::Recording},
      {"E: 0.0 1 08", SimulationKind::Recording},
      {"D: 0", SimulationKind::Recording},
      {"", SimulationKind::Unknown},
      {"  \n", SimulationKind::Unknown},
      {"[1, 2]", SimulationKind::Unknown},
      {"hello", SimulationKind::Unknown},
      {"e: 0.0 1 08", SimulationKind::Unknown},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SniffSimulation(c.head), c.kind) << c.head;
  }
}

TEST(SimulationFile, LoadsEitherAndNamesTheMistake) {
  TempFolder folder;
  WriteFile(folder / "scenario.json", R"({"model": "usb-vendor", "steps": [{"do": "plug"}]})");
  WriteFile(folder / "recording.hid", "I: 3 256c 0070\r\nE: 0.5 1 08\r\n");
  WriteFile(folder / "broken.hid", "R: 1 c0\nN: Pen\nE: 0.5 2 08\n");
  WriteFile(folder / "broken.json", R"({"steps": [{"do": "fly"}]})");
  WriteFile(folder / "neither.txt", "hello");
  WriteFile(folder / "huge.json", "{" + std::string(std::size_t{17} * 1024 * 1024, ' ') + "}");

  std::string error;
  auto scenario = LoadSimulationFile(folder / "scenario.json", 1.0, &error);
  ASSERT_TRUE(scenario) << error;
  EXPECT_EQ(scenario->model.name, "usb-vendor");
  auto replay = LoadSimulationFile(folder / "recording.hid", 2.0, &error);
  ASSERT_TRUE(replay) << error;
  EXPECT_EQ(replay->model.productId, 0x0070);
  EXPECT_EQ(replay->steps[2].speed, 2.0);

  const struct {
    const char* file;
    double speed;
    std::string error;
  } mistakes[] = {
      {"broken.hid", 1.0, "recording " + folder / "broken.hid" + ": line 3: E: 2 bytes announced, 1 given"},
      {"broken.json", 1.0,
       "scenario " + folder / "broken.json" +
           ": steps[0].do: unknown step \"fly\" (known: plug, connect, "
           "unplug, disconnect, wait, report, stroke, press, key, menu)"},
      {"neither.txt", 1.0,
       folder / "neither.txt" +
           ": neither a scenario (a JSON object) nor a HID recording (lines such as \"# comment\", \"R: ...\", "
           "\"I: ...\", \"E: ...\")"},
      {"huge.json", 1.0, "scenario " + folder / "huge.json" + " is larger than 16777216 bytes"},
      {"missing.hid", 1.0, "cannot open " + folder / "missing.hid" + ": No such file or directory"},
      {"recording.hid", 0.0, "recording " + folder / "recording.hid" + ": the replay speed must be a number above 0"},
  };
  for (const auto& m : mistakes) {
    SCOPED_TRACE(m.file);
    EXPECT_FALSE(LoadSimulationFile(folder / m.file, m.speed, &error));
    EXPECT_EQ(error, m.error);
  }
}

// Replay times never overflow the clock's nanoseconds, whatever the time
// and the speed: the longest recording at the slowest speed is 10^18 ns.
TEST(SimulationFile, ReplayTimesAreBoundedWithoutOverflow) {
  using std::chrono::nanoseconds;
  const struct {
    int64_t timeUs;
    double speed;
    int64_t ns;
  } cases[] = {
      {1'000'000, 1.0, 1'000'000'000},
      {1'000'000, 2.0, 500'000'000},
      {1'000'000, 0.5, 2'000'000'000},
      {0, 0.01, 0},
      {-5, 1.0, 0},
      {kMaxRecordingUs, 100.0, kMaxRecordingUs * 10},
      {kMaxRecordingUs, 0.01, 1'000'000'000'000'000'000},
      // Beyond what a reader accepts, and speeds beyond the range: held to
      // the bounds instead of wrapping around.
      {999'999'999'000'000, 0.01, 1'000'000'000'000'000'000},
      {INT64_MAX, 0.001, 1'000'000'000'000'000'000},
      {1'000'000, 1000.0, 10'000'000},
      {1'000'000, std::numeric_limits<double>::quiet_NaN(), 1'000'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.timeUs) + " at " + std::to_string(c.speed));
    EXPECT_EQ(ReplayOffset(c.timeUs, c.speed), nanoseconds(c.ns));
  }
  // Added to the steady clock, the largest offset is still in the future.
  const auto now = std::chrono::steady_clock::now();
  EXPECT_GT(now + std::chrono::duration_cast<std::chrono::steady_clock::duration>(ReplayOffset(INT64_MAX, 0.01)), now);
}

TEST(SimulationFile, ReplaySpeedIsANumberInRange) {
  const struct {
    const char* text = nullptr;
    std::optional<double> value;
  } cases[] = {
      {"1", 1.0},
      {"0.5", 0.5},
      {"2.5", 2.5},
      {"100", 100.0},
      {"0.01", 0.01},
      {"1e1", 10.0},
      {"0", std::nullopt},
      {"-1", std::nullopt},
      {"0.001", std::nullopt},
      {"101", std::nullopt},
      {"", std::nullopt},
      {"fast", std::nullopt},
      {"2x", std::nullopt},
      {"nan", std::nullopt},
      {"inf", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_EQ(ParseReplaySpeed(c.text, &error), c.value) << c.text;
    if (!c.value) {
      EXPECT_TRUE(error.starts_with("--replay-speed: a number from 0.01 to 100")) << c.text;
    }
  }
}

}  // namespace
