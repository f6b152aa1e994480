/*
 * Checks how a connection becomes a recording and how a named file takes it in. ConnectionRecorder
 * is tested in two halves: IdentityOf turns ConnectionFacts into the identity stored with a
 * recording, and the open, read, switch and close calls drive a Recorder that writes real files in
 * a temporary folder. Those files are read back with LoadHidRecording, so the assertions are on
 * the finished file and not on calls. NamedFileTarget is then driven directly, through the sink it
 * hands out, to pin down when a file's contents change and which names it refuses.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "record/ConnectionRecorder.h"
#include "record/HidRecordingReader.h"
#include "record/NamedFileTarget.h"
#include "record/TabletReportDescriptor.h"
#include "tests/support/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;
// Nanoseconds in a millisecond. The recorder takes times in nanoseconds and the loaded recording
// gives microseconds, so a report read at 10 * kMs comes back as 10'000.
constexpr int64_t kMs = 1'000'000;

// Stands in for the system's descriptor lookup and logs each path it is asked for, so a test can
// also tell that no lookup took place.
class FakeDescriptors final : public IReportDescriptorSource {
 public:
  std::optional<Bytes> ReadReportDescriptor(const std::string& osPath, std::string* error) override {
    asked.push_back(osPath);
    // The error is set only when there is no descriptor, so an empty optional always comes with a
    // text.
    if (!descriptor) *error = "no";
    return descriptor;
  }
  std::optional<Bytes> descriptor;
  std::vector<std::string> asked;
};

ConnectionFacts Facts(Carrier carrier, uint32_t reportKind = 0) {
  ConnectionFacts f;
  f.carrier = carrier;
  f.osPath = "/dev/hidraw7";
  f.answers[200] = Bytes(128, 1);
  // Asked for but without an answer. This has to stay distinct from an index missing in the map.
  f.answers[223] = std::nullopt;
  f.info.rdCode = u"V1k2";
  f.info.vendorId = 0x256C;
  f.info.productId = 0x6D;
  f.info.reportKind = reportKind;
  f.productName = u"Stift \u00e9";
  f.battery = 62;
  return f;
}

TEST(ConnectionRecorder, IdentityOfEachCarrier) {
  const Bytes real = {0x05, 0x0D, 0x09, 0x02, 0xA1, 0x01, 0xC0};
  const struct {
    const char* name;
    Carrier carrier;
    uint32_t reportKind;
    // It holds a real descriptor in the USB and Bluetooth LE cases too, where it must be ignored:
    // the carrier decides whether the source is asked at all.
    std::optional<Bytes> sysfs;  // what the descriptor source has
    Bytes descriptor;
    bool built;
    uint16_t bus;
    bool asked;
  } cases[] = {
      {"HID: the real descriptor", Carrier::Hid, 0, real, real, false, HidBus::kUsb, true},
      {"HID, unreadable: built", Carrier::Hid, 0, std::nullopt, BuildTabletReportDescriptor(0), true, HidBus::kUsb,
       true},
      {"HID key pad, unreadable", Carrier::Hid, 1, std::nullopt, BuildTabletReportDescriptor(1), true, HidBus::kUsb,
       true},
      {"vendor USB: built", Carrier::Usb, 0, real, BuildTabletReportDescriptor(0), true, HidBus::kUsb, false},
      {"Bluetooth LE: built, bus 5", Carrier::Ble, 0, real, BuildTabletReportDescriptor(0), true, HidBus::kBluetooth,
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeDescriptors source;
    source.descriptor = c.sysfs;
    const ConnectionFacts facts = Facts(c.carrier, c.reportKind);
    const RecordingIdentity id = ConnectionRecorder::IdentityOf(facts, "1.2.3", &source);
    EXPECT_TRUE(id.ours);
    EXPECT_EQ(id.carrier, c.carrier);
    EXPECT_EQ(id.programVersion, "1.2.3");
    EXPECT_EQ(id.answers, facts.answers);
    EXPECT_EQ(id.info, facts.info);
    EXPECT_EQ(id.productName, facts.productName);
    EXPECT_EQ(id.battery, 62);
    // The UTF-16 product name becomes UTF-8 here: U+00E9 turns into the two bytes C3 A9.
    EXPECT_EQ(id.name, "Stift \xC3\xA9");
    EXPECT_TRUE(id.hasIds);
    EXPECT_EQ(id.bus, c.bus);
    EXPECT_EQ(id.vendorId, 0x256C);
    EXPECT_EQ(id.productId, 0x6D);
    EXPECT_EQ(id.reportDescriptor, c.descriptor);
    EXPECT_EQ(id.descriptorBuilt, c.built);
    EXPECT_EQ(source.asked, c.asked ? std::vector<std::string>{"/dev/hidraw7"} : std::vector<std::string>{});
  }
}

// Falls back to an empty recording after a failed load, so the caller goes on to its own
// assertions and doesn't dereference an empty optional.
HidRecording Load(const std::string& path) {
  std::string error;
  auto r = LoadHidRecording(path, &error);
  EXPECT_TRUE(r) << error;
  return r.value_or(HidRecording{});
}

TEST(ConnectionRecorder, FollowsTheSwitchAndCutsBluetoothReportsToTwelveBytes) {
  TempFolder temp;
  NamedFileTarget target(temp / "probe.hid");
  std::vector<std::string> messages;
  Recorder recorder(target, {}, [&messages](const std::string& m) { messages.push_back(m); });
  ConnectionRecorder tap(recorder, {"test", nullptr});
  Bytes report(14, 0);
  report[0] = 8;
  const auto read = [&](uint8_t tag, int64_t ms) {
    // Byte 2 marks which read a report came from, so the files show exactly which of the five
    // reads were kept.
    report[2] = tag;
    // Hands over 14 bytes; the Bluetooth LE recording below must hold 12 of them.
    tap.OnReportRead(report.data(), 14, ms * kMs);
  };

  ConnectionFacts withSerial = Facts(Carrier::Ble);
  withSerial.serialNumber = "SN 1";  // the unit's own, named in the recording
  tap.OnConnectionOpened(withSerial, 0);
  read(1, 10);
  tap.SetEnabled(false);  // the operator turns recording off
  read(2, 20);            // not recorded
  tap.SetEnabled(true);   // and on again: a new file from here
  read(3, 30);
  tap.OnConnectionClosed(40 * kMs, "disconnected");
  read(4, 50);  // no connection: nothing
  tap.SetEnabled(false);
  tap.OnConnectionOpened(Facts(Carrier::Hid), 100 * kMs);  // off: no file
  read(5, 110);
  tap.OnConnectionClosed(120 * kMs, "disconnected");
  recorder.Flush();

  const HidRecording first = Load(temp / "probe.hid");
  ASSERT_EQ(first.reports.size(), 1u);
  EXPECT_EQ(first.reports.bytes(0).size(), 12u);
  EXPECT_EQ(first.reports.bytes(0)[2], 1);
  EXPECT_EQ(first.reports.timeUs(0), 10'000);
  EXPECT_EQ(first.endReason, "recording turned off");
  // SetEnabled carries no time. The end of 20'000 us is the time of the read at 20 ms, the first
  // call after the switch that has one.
  EXPECT_EQ(first.endedUs, 20'000);
  EXPECT_EQ(first.identity.serial, "SN 1");
  EXPECT_EQ(first.identity.carrier, Carrier::Ble);

  const HidRecording second = Load(temp / "probe.hid.2");
  ASSERT_EQ(second.reports.size(), 1u);
  // The same connection goes on in a second file, whose name is the first one with ".2" added.
  EXPECT_EQ(second.reports.bytes(0)[2], 3);
  EXPECT_EQ(second.reports.timeUs(0), 0);  // counted from where it started
  EXPECT_EQ(second.endReason, "disconnected");
  // The first report after switching on, at 30 ms, is time zero, so the close at 40 ms lands at
  // 10'000 us.
  EXPECT_EQ(second.endedUs, 10'000);

  EXPECT_FALSE(std::filesystem::exists(temp / "probe.hid.3"));
  EXPECT_TRUE(messages.empty());
}

// The probe's file takes its name only when the recording is whole, and a
// link (or anything but a regular file) at a name is refused, never
// unlinked or written through.
TEST(NamedFileTarget, ReplacesARegularFileWhenWholeAndRefusesALink) {
  TempFolder temp;
  WriteFile(temp / "old.hid", "old contents that are longer than the new ones");
  WriteFile(temp / "victim", "keep");
  // The link sits at the name the target will try for its second recording.
  std::filesystem::create_symlink(temp / "victim", temp / "old.hid.2");
  NamedFileTarget target(temp / "old.hid");
  RecordingFault fault;
  auto sink = target.OpenRecording({}, &fault);
  ASSERT_TRUE(sink) << fault.message;
  int code = 0;
  ASSERT_TRUE(sink->Write("new", 3, &code));
  // The new bytes are already written, yet the old file must stay untouched until Close succeeds.
  EXPECT_EQ(ReadFile(temp / "old.hid"), "old contents that are longer than the new ones");
  std::string why;
  ASSERT_TRUE(sink->Close(&why, &code)) << why;
  EXPECT_EQ(ReadFile(temp / "old.hid"), "new");

  // The second opening meets the link and fails without following it: the link and the file it
  // points to are both checked afterwards.
  EXPECT_FALSE(target.OpenRecording({}, &fault));
  EXPECT_EQ(fault.message, "cannot write " + temp / "old.hid.2" + ": it is a symbolic link");
  EXPECT_TRUE(std::filesystem::is_symlink(temp / "old.hid.2"));
  EXPECT_EQ(ReadFile(temp / "victim"), "keep");

  // Given up: what was there stays, and nothing is left beside it.
  auto third = target.OpenRecording({}, &fault);
  // The refused name is used up: this opening moves on to old.hid.3 and doesn't try old.hid.2
  // again.
  ASSERT_TRUE(third) << fault.message;
  ASSERT_TRUE(third->Write("partial", 7, &code));
  third->Discard();
  EXPECT_FALSE(std::filesystem::exists(temp / "old.hid.3"));
  // The three entries are old.hid, the link old.hid.2 and victim, so the discarded recording left
  // no temporary file either.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp.path()), std::filesystem::directory_iterator()), 3);

  // A missing folder is reported and not created, and the message names both the file and its
  // folder.
  NamedFileTarget nowhere(temp / "missing-folder/x.hid");
  EXPECT_FALSE(nowhere.OpenRecording({}, &fault));
  EXPECT_EQ(fault.message, "cannot write " + temp / "missing-folder/x.hid" + ": its folder " + temp / "missing-folder" +
                               ": No such file or directory");
}

}  // namespace
