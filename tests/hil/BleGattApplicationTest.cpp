/*
 * Checks the GATT application without a Bluetooth controller by calling its methods directly, as a
 * client's requests would. The fixture collects recorded lines and notifications in two vectors,
 * and the tests compare these and the returned results with the model's own data. They cover the
 * service tree, command answers, pen reports and the refusal of bad requests. Two tests without
 * the fixture check the static descriptor parser and the UUID text.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "hil/BleGattApplication.h"
#include "hil/UsbDescriptors.h"

namespace {

// One call of the notifier, with its arguments copied so that they can be compared later.
struct Notification {
  std::string path;
  std::vector<uint8_t> value;
};

// The built-in Bluetooth model served as a GATT application; what it
// records and notifies is kept.
class BleGattApplicationTest : public ::testing::Test {
 protected:
  // The model is passed by value, so m_model stays intact for the tests to compare against.
  BleGattApplicationTest()
      : m_model(*VirtualModel::BuiltIn("ble-pen")),
        m_app(
            m_model, "/t", [this](const std::string& line) { m_lines.push_back(line); },
            [this](const std::string& path, const std::vector<uint8_t>& value) {
              m_notified.push_back({path, value});
            }) {}

  // Finds the nth characteristic with that UUID, counting from 0 in tree order. nth goes down only
  // on a UUID match, so Find(0x2A4D, 1) passes over the first input report and returns the second.
  const BleGattApplication::Characteristic& Find(uint16_t uuid, int nth = 0) {
    for (const auto& s : m_app.services()) {
      for (const auto& c : s.characteristics) {
        if (c.uuid == uuid && nth-- == 0) return c;
      }
    }
    // ADD_FAILURE marks the test as failed but does not leave the function, so an empty static
    // object is returned to keep the reference valid.
    ADD_FAILURE() << "no characteristic " << uuid;
    static const BleGattApplication::Characteristic none;
    return none;
  }
  // True when the text occurs anywhere in any line recorded so far; lines are not cleared between
  // the steps of a test.
  bool Logged(const std::string& text) const {
    return std::any_of(m_lines.begin(), m_lines.end(),
                       [&text](const std::string& l) { return l.find(text) != std::string::npos; });
  }
  std::string Path(uint16_t uuid) { return m_app.PathOf(uuid); }

  VirtualModel m_model;
  std::vector<std::string> m_lines;
  std::vector<Notification> m_notified;
  // Declared last because its callbacks use the two vectors above: they are constructed before it
  // and destroyed after it.
  BleGattApplication m_app;
};

TEST_F(BleGattApplicationTest, ServesTheVendorInformationAndHidServicesOfTheModel) {
  ASSERT_EQ(m_app.services().size(), 3u);
  EXPECT_EQ(m_app.services()[0].uuid, 0xFFE0);
  EXPECT_EQ(m_app.services()[1].uuid, 0x180A);
  EXPECT_EQ(m_app.services()[2].uuid, 0x1812);

  const auto& pen = Find(0xFFE1);
  EXPECT_EQ(pen.flags, (std::vector<std::string>{"notify"}));
  const auto& command = Find(0xFFE2);
  EXPECT_EQ(command.flags, (std::vector<std::string>{"write-without-response", "notify"}));
  // Source USB, vendor 0x256c, product 0x0090, version 1.00, little-endian.
  EXPECT_EQ(Find(0x2A50).value, (std::vector<uint8_t>{0x02, 0x6C, 0x25, 0x90, 0x00, 0x00, 0x01}));
  EXPECT_EQ(Find(0x2A4B).value, BuildReportDescriptor(m_model.hid.front()));
  // One input report characteristic per report id, each with its reference.
  for (const auto& [nth, id] : std::vector<std::pair<int, uint8_t>>{{0, 7}, {1, 8}}) {
    // The ids must come in descriptor order: the first input report characteristic refers to id 7,
    // the second to id 8.
    const auto& report = Find(0x2A4D, nth);
    // An ASSERT, since the lines below index the first descriptor.
    ASSERT_EQ(report.descriptors.size(), 1u);
    EXPECT_EQ(report.descriptors[0].uuid, 0x2908);
    EXPECT_EQ(report.descriptors[0].value, (std::vector<uint8_t>{id, 0x01}));
    // rfind with position 0 matches only at the start of the string, so this is a prefix test.
    EXPECT_EQ(report.descriptors[0].path.rfind(report.path + "/", 0), 0u)
        << "a descriptor lives under its characteristic";
  }
  // Object paths are unique and under the root.
  std::vector<std::string> paths;
  for (const auto& s : m_app.services()) {
    paths.push_back(s.path);
    for (const auto& c : s.characteristics) {
      paths.push_back(c.path);
      for (const auto& d : c.descriptors) paths.push_back(d.path);
    }
  }
  for (const auto& p : paths) EXPECT_EQ(p.rfind("/t/service", 0), 0u) << p;
  // Sorting brings equal paths next to each other, where adjacent_find would see them.
  std::sort(paths.begin(), paths.end());
  EXPECT_EQ(std::adjacent_find(paths.begin(), paths.end()), paths.end());
}

TEST_F(BleGattApplicationTest, AnswersCommandFramesWithTheModelsRepliesOnlyWhileNotifying) {
  const std::string command = Path(0xFFE2);
  const std::vector<uint8_t> battery = {0xCD, 0xD1, 0, 0, 0, 0, 0, 0};
  // Notifications off: the frame is taken and recorded, no reply goes out.
  ASSERT_TRUE(m_app.Write(command, battery, 0, "command", 23).ok());
  EXPECT_TRUE(m_notified.empty());
  EXPECT_TRUE(Logged("REPLY NOT SENT"));

  ASSERT_TRUE(m_app.StartNotify(command).ok());
  const struct {
    uint8_t code;
    std::vector<uint8_t> reply;
  } cases[] = {
      {0xC8, EncodeBleParameters(m_model.identity)},
      {0xC9, EncodeBleIdentification(m_model.identity)},
      {0xD1, {0xCD, 0xD1, 100, 75}},  // full scale 100, the model's 75 %
  };
  for (const auto& c : cases) {
    // Cleared for each code, so a size of 1 below means exactly one answer to this frame.
    m_notified.clear();
    const std::vector<uint8_t> frame = {0xCD, c.code, 0, 0, 0, 0, 0, 0};
    // The answer is already in m_notified when Write returns, so the test needs no event loop or
    // waiting.
    ASSERT_TRUE(m_app.Write(command, frame, 0, "command", 23).ok());
    ASSERT_EQ(m_notified.size(), 1u) << int{c.code};
    EXPECT_EQ(m_notified[0].path, command);
    EXPECT_EQ(m_notified[0].value, c.reply) << int{c.code};
    // The second comparison ties the answer to the model's reply table, besides the encoders or
    // literal bytes used above.
    EXPECT_EQ(m_notified[0].value, m_model.bleReplies.at(c.code)) << "the in-process peer's answer";
  }
  // The close frame is recorded byte for byte and not answered.
  m_notified.clear();
  ASSERT_TRUE(m_app.Write(command, {0xCD, 0xCD, 0, 0, 0, 0, 0, 0}, 0, "command", 23).ok());
  // Notifications are still on here, so the empty list means that the device gave no answer, not
  // that one was held back.
  EXPECT_TRUE(m_notified.empty());
  EXPECT_TRUE(Logged("WRITE ffe2 type=command offset=0 mtu=23 len=8 data=cd cd 00 00 00 00 00 00"));
}

TEST_F(BleGattApplicationTest, PenReportsGoOutAsFourteenByteNotificationsWhileOn) {
  const std::string pen = Path(0xFFE1);
  // This call has no effect at all: it neither counts as sent nor moves the circle on.
  m_app.SendPenReport();
  EXPECT_TRUE(m_notified.empty()) << "nothing before the client asks";
  ASSERT_TRUE(m_app.StartNotify(pen).ok());
  // These three reports use circle positions 0, 1 and 2.
  for (int i = 0; i < 3; ++i) m_app.SendPenReport();
  ASSERT_EQ(m_notified.size(), 3u);
  EXPECT_EQ(m_app.penReportsSent(), 3u);
  for (const auto& n : m_notified) {
    EXPECT_EQ(n.path, pen);
    ASSERT_EQ(n.value.size(), 14u);
    EXPECT_EQ(n.value[1], 8) << "a pen report with id 8 from byte 1";
  }
  EXPECT_NE(m_notified[0].value, m_notified[1].value) << "the pen moves";
  ASSERT_TRUE(m_app.StopNotify(pen).ok());
  EXPECT_TRUE(Logged("STOP_NOTIFY ffe1 pen_sent=3"));
  m_app.SendPenReport();
  // Still three, as the report asked for after the stop was dropped.
  EXPECT_EQ(m_notified.size(), 3u);
  // Turned on again: the count starts anew, the circle goes on.
  ASSERT_TRUE(m_app.StartNotify(pen).ok());
  m_app.SendPenReport();
  EXPECT_EQ(m_app.penReportsSent(), 1u);
  ASSERT_EQ(m_notified.size(), 4u);
  // The new report has position 3. Had the circle begun again with the new count, it would equal
  // the first one.
  EXPECT_NE(m_notified[3].value, m_notified[0].value);
  // Turns pen notifications off without a StopNotify call, as when the link is lost.
  m_app.StopAllNotifications();
  EXPECT_FALSE(m_app.penNotifying());
}

TEST_F(BleGattApplicationTest, ReadsWritesAndNotificationRequestsAreCheckedAgainstTheFlags) {
  const std::string map = Path(0x2A4B);
  // A reference into the tree; the expected values in the table below are copies made from it.
  const auto& mapValue = Find(0x2A4B).value;
  const std::string reference = Find(0x2A4D).descriptors.at(0).path;
  const struct {
    const char* what;
    std::string path;
    uint16_t offset;
    std::string error;
    std::vector<uint8_t> value;
  } reads[] = {
      {"whole map", map, 0, "", mapValue},
      {"long read, second part", map, 22, "", std::vector<uint8_t>(mapValue.begin() + 22, mapValue.end())},
      {"offset at the end", map, static_cast<uint16_t>(mapValue.size()), "", {}},
      {"offset past the end", map, static_cast<uint16_t>(mapValue.size() + 1), "org.bluez.Error.InvalidOffset", {}},
      {"report reference", reference, 0, "", {7, 1}},
      {"not readable", Path(0xFFE1), 0, "org.bluez.Error.NotPermitted", {}},
      {"no such object", "/t/nothing", 0, "org.bluez.Error.DoesNotExist", {}},
  };
  for (const auto& r : reads) {
    // 23 is the default ATT MTU of Bluetooth LE. A read response spends one byte on its opcode and
    // carries 22 bytes of value, so the second part of a long read starts at offset 22.
    const auto result = m_app.Read(r.path, r.offset, 23);
    EXPECT_EQ(result.error, r.error) << r.what;
    // Refused reads must also return no bytes, which is why their rows have an empty value.
    EXPECT_EQ(result.value, r.value) << r.what;
  }
  const struct {
    const char* what;
    std::string path;
    std::vector<uint8_t> value;
    uint16_t offset;
    std::string error;
  } writes[] = {
      {"boot protocol", Path(0x2A4E), {0}, 0, ""},
      {"protocol mode out of range", Path(0x2A4E), {2}, 0, "org.bluez.Error.InvalidValueLength"},
      {"protocol mode too long", Path(0x2A4E), {1, 1}, 0, "org.bluez.Error.InvalidValueLength"},
      {"read-only PnP ID", Path(0x2A50), {1}, 0, "org.bluez.Error.NotPermitted"},
      {"command at an offset", Path(0xFFE2), {0xCD, 0xC8}, 1, "org.bluez.Error.InvalidOffset"},
      {"control point", Path(0x2A4C), {1}, 0, ""},
      {"no such object", "/t/nothing", {1}, 0, "org.bluez.Error.DoesNotExist"},
  };
  // The rows run in order on the same application, so an accepted write stays in force for the
  // rows after it.
  for (const auto& w : writes) {
    EXPECT_EQ(m_app.Write(w.path, w.value, w.offset, "command", 23).error, w.error) << w.what;
  }
  // Boot protocol was written first, then 2 and the two-byte value were refused; finding 0 here
  // shows that the refused writes changed nothing.
  EXPECT_EQ(Find(0x2A4E).value, (std::vector<uint8_t>{0})) << "the accepted protocol mode is kept";
  // The PnP ID exists but lacks the notify flag, which gives a different error from an unknown
  // path.
  EXPECT_EQ(m_app.StartNotify(Path(0x2A50)).error, "org.bluez.Error.NotSupported");
  EXPECT_EQ(m_app.StartNotify("/t/nothing").error, "org.bluez.Error.DoesNotExist");
  // No characteristic had its notifications turned on in this test, so no write may have led to
  // one.
  EXPECT_TRUE(m_notified.empty());
}

TEST(BleGattApplication, InputReportIdsOfADescriptor) {
  const auto hidPen = *VirtualModel::BuiltIn("hid-pen");
  const auto keyPad = *VirtualModel::BuiltIn("key-pad");
  std::vector<uint8_t> cut = BuildReportDescriptor(hidPen.hid.front());
  // Report 7's Input item is complete before the cut and report 8's is not, so only 7 is expected.
  cut.resize(26);  // inside report 8's items
  // In the row 85 07 81 the first two bytes set report id 7. The prefix 81 then announces one data
  // byte that is not there, so parsing stops before the Input item counts and the list stays
  // empty.
  const struct {
    const char* what;
    std::vector<uint8_t> descriptor;
    std::vector<uint8_t> ids;
  } cases[] = {
      {"pen and command collections", BuildReportDescriptor(hidPen.hid.front()), {7, 8}},
      {"key collection", BuildReportDescriptor(keyPad.hid.front()), {0x80}},
      {"cut short", cut, {7}},
      {"an item longer than what is left", {0x85, 0x07, 0x81}, {}},
      {"empty", {}, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BleGattApplication::InputReportIds(c.descriptor), c.ids) << c.what;
  }
}

TEST(BleGattApplication, UuidText) {
  // The hexadecimal digits come out in lower case, although the constants are written in upper
  // case.
  EXPECT_EQ(BluetoothUuidText(0xFFE0), "0000ffe0-0000-1000-8000-00805f9b34fb");
  EXPECT_EQ(BluetoothUuidText(0x2A4D), "00002a4d-0000-1000-8000-00805f9b34fb");
}

}  // namespace
