/*
 * Checks the descriptor builder against the models' own data, and the emulated tablet through its
 * control requests and its stream of reports. The descriptor tests work out the expected
 * interfaces and reporting endpoint separately, then walk the produced bytes with small local
 * parsers and with the program's own collection parser. The tablet tests send 8-byte setup packets
 * to Control and compare the reply's status, its data and the logged line; the last one draws
 * reports and checks their ranges.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>

#include "device/HidReportDescriptor.h"
#include "hil/UsbDescriptors.h"
#include "hil/UsbTablet.h"
#include "support/Models.h"

namespace {

// Interface descriptors of a configuration: (number, class, endpoints).
std::vector<std::array<int, 3>> Interfaces(const std::vector<uint8_t>& config) {
  std::vector<std::array<int, 3>> list;
  // Every descriptor starts with its own length, so adding that byte leads to the next one,
  // whatever its type. The bound keeps the type byte readable.
  for (std::size_t i = 0; i + 1 < config.size(); i += config[i]) {
    // A length of 0 would keep the loop on the same spot for ever, and no descriptor is shorter
    // than its length and type bytes.
    if (config[i] < 2) break;
    if (config[i + 1] == 0x04) list.push_back({config[i + 2], config[i + 5], config[i + 4]});
  }
  return list;
}

// Endpoint descriptors of a configuration: (interface number, address,
// wMaxPacketSize).
std::vector<std::array<int, 3>> Endpoints(const std::vector<uint8_t>& config) {
  std::vector<std::array<int, 3>> list;
  // An endpoint descriptor doesn't name its interface; it belongs to the last interface descriptor
  // before it. -1 marks an endpoint that comes before any interface.
  int number = -1;
  for (std::size_t i = 0; i + 1 < config.size(); i += config[i]) {
    if (config[i] < 2) break;
    if (config[i + 1] == 0x04) number = config[i + 2];
    // The packet size is low byte first in bytes 4 and 5, so a descriptor cut short at the end of
    // the data is left out.
    if (config[i + 1] == 0x05 && i + 5 < config.size())
      list.push_back({number, config[i + 2], config[i + 4] | config[i + 5] << 8});
  }
  return list;
}

// Every model that can sit on a USB bus, each described as its data say:
// one interface per HID interface (class 3) and per vendor interface (class
// 0xFF) in number order, each with its IN endpoint; the reports come from
// interface 0 when it is a HID interface (pen reports), else from the first
// HID interface with a vendor-page collection (key reports), else from the
// first vendor interface (pen reports).
TEST(UsbDescriptors, EveryBuiltInModelOnUsb) {
  for (const VirtualModel& model : BuiltInModels(OnUsb)) {
    SCOPED_TRACE(model.name);
    std::vector<std::array<int, 3>> interfaces;
    for (const auto& hid : model.hid) interfaces.push_back({hid.number, 0x03, 1});
    for (const int number : model.usb) interfaces.push_back({number, 0xFF, model.usbPipe ? 1 : 0});
    // Arrays compare element by element, so this sorts by interface number first, the order the
    // builder has to produce.
    std::sort(interfaces.begin(), interfaces.end());
    // -1 means not chosen yet. The steps below run in order of priority, and the later ones apply
    // only while it is still negative.
    int reportInterface = -1;
    uint8_t reportId = 8;
    for (const auto& hid : model.hid) {
      if (hid.number == 0) reportInterface = 0;
    }
    for (const auto& hid : model.hid) {
      for (const auto& col : hid.collections) {
        if (reportInterface < 0 && col.usagePage == 0xFFF0 && col.usage == 0) {
          reportInterface = hid.number;
          reportId = 0x80;
        }
      }
    }
    // The builder takes the first vendor interface after sorting, which is the lowest number,
    // wherever it stands in the model's list.
    if (reportInterface < 0 && !model.usb.empty())
      reportInterface = *std::min_element(model.usb.begin(), model.usb.end());

    const UsbDescriptors d = BuildUsbDescriptors(model);
    ASSERT_EQ(d.device.size(), 18u);
    EXPECT_EQ(d.device[8] | d.device[9] << 8, model.vendorId);
    EXPECT_EQ(d.device[10] | d.device[11] << 8, model.productId);
    ASSERT_GE(d.configuration.size(), 9u);
    // The total length in bytes 2 and 3 must cover the header and everything behind it, as a host
    // uses it to fetch the whole block.
    EXPECT_EQ(d.configuration[2] | d.configuration[3] << 8, static_cast<int>(d.configuration.size()));
    EXPECT_EQ(d.configuration[4], interfaces.size());
    EXPECT_EQ(Interfaces(d.configuration), interfaces);
    const auto endpoints = Endpoints(d.configuration);
    const auto reportEndpoint =
        std::find_if(endpoints.begin(), endpoints.end(), [&](const auto& e) { return e[0] == reportInterface; });
    // Stops here when there is no match, since the next check dereferences the iterator. It also
    // requires every model in this loop to have a reporting endpoint.
    ASSERT_NE(reportEndpoint, endpoints.end()) << "interface " << reportInterface;
    EXPECT_EQ(d.reportEndpoint, (*reportEndpoint)[1]);
    EXPECT_EQ(d.reportId, reportId);
    // The program's own parser finds the model's collections, in order.
    for (const VirtualModel::HidInterface& hid : model.hid) {
      const std::vector<uint8_t>& report = d.reportDescriptors.at(hid.number);
      std::vector<TopLevelCollection> expected;
      for (const auto& col : hid.collections) expected.push_back({col.usagePage, col.usage});
      EXPECT_EQ(ParseTopLevelCollections(report.data(), report.size()), expected) << "interface " << hid.number;
    }
  }
}

TEST(UsbDescriptors, PenAndCommandCollectionsCarryTheirReports) {
  const UsbDescriptors d = BuildUsbDescriptors(BuiltInModel("hid-pen"));
  const std::vector<uint8_t>& r = d.reportDescriptors.at(0);
  // Report ids in order with the main item that follows each.
  std::vector<std::pair<int, int>> reports;  // (id, main item tag)
  int id = -1;
  // The low two bits of a short item's prefix encode 0, 1, 2 or 4 data bytes; the value 3 stands
  // for 4, hence the extra 1. Stepping over the data keeps a data byte of 0x81 from being taken
  // for an Input item.
  for (std::size_t i = 0; i < r.size(); i += 1 + (r[i] & 3) + ((r[i] & 3) == 3)) {
    // A Report ID holds for the main items after it until the next one, so the id is kept across
    // iterations.
    if (r[i] == 0x85) id = r[i + 1];
    if (r[i] == 0x81 || r[i] == 0xB1) reports.emplace_back(id, r[i]);
  }
  const std::vector<std::pair<int, int>> expected{{7, 0x81}, {8, 0x81}, {0x16, 0xB1}};
  EXPECT_EQ(reports, expected);
}

TEST(UsbDescriptors, StringDescriptorFraming) {
  const struct {
    std::size_t payload;
    // The cases sit on both sides of the limit: 253 bytes just fit, while 300 are cut to the same
    // 255 in total.
    std::size_t length;
  } cases[] = {{0, 2}, {10, 12}, {253, 255}, {300, 255}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> s = StringDescriptor(std::vector<uint8_t>(c.payload, 0x41));
    ASSERT_EQ(s.size(), c.length) << c.payload;
    EXPECT_EQ(s[0], c.length);
    EXPECT_EQ(s[1], 0x03);
  }
}

// Packs the fields in setup packet order, with the 16-bit ones low byte first: value 0x0316
// becomes 16 03.
std::array<uint8_t, 8> SetupPacket(uint8_t type, uint8_t request, uint16_t value, uint16_t index, uint16_t length) {
  return {type,
          request,
          static_cast<uint8_t>(value),
          static_cast<uint8_t>(value >> 8),
          static_cast<uint8_t>(index),
          static_cast<uint8_t>(index >> 8),
          static_cast<uint8_t>(length),
          static_cast<uint8_t>(length >> 8)};
}

class UsbTabletTest : public ::testing::Test {
 protected:
  // Declared before the tablet, whose log callback writes to it, so that it is built first and
  // destroyed last.
  std::vector<std::string> m_lines;
  UsbTablet m_tablet{BuiltInModel("hid-pen"), [this](const std::string& line) { m_lines.push_back(line); }};
};

TEST(UsbTablet, StringRequestsAnswerTheModelsBytes) {
  for (const VirtualModel& model : BuiltInModels(OnUsb)) {
    SCOPED_TRACE(model.name);
    std::vector<std::string> lines;
    UsbTablet tablet(model, [&lines](const std::string& line) { lines.push_back(line); });
    ASSERT_FALSE(model.answers.empty());
    for (const auto& [index, answer] : model.answers) {
      SCOPED_TRACE(index);
      // The high byte of the value is the descriptor type, 3 for a string, and the low byte the
      // index. A length of 255 is the most a descriptor can state, so nothing is cut.
      const UsbReply full =
          tablet.Control(SetupPacket(0x80, 0x06, static_cast<uint16_t>(0x0300 + index), 0x0409, 255), {});
      ASSERT_EQ(full.status, 0);
      ASSERT_EQ(full.data.size(), answer.size() + 2);
      EXPECT_EQ(full.data[0], answer.size() + 2);
      EXPECT_EQ(std::vector<uint8_t>(full.data.begin() + 2, full.data.end()), answer);
      // A shorter wLength cuts the answer.
      const UsbReply cut =
          tablet.Control(SetupPacket(0x80, 0x06, static_cast<uint16_t>(0x0300 + index), 0x0409, 4), {});
      // An answer of fewer than two bytes gives a descriptor shorter than 4, which is then
      // returned whole.
      const std::size_t cutSize = std::min<std::size_t>(4, full.data.size());
      EXPECT_EQ(cut.data, std::vector<uint8_t>(full.data.begin(), full.data.begin() + static_cast<long>(cutSize)));
    }
    // An index the model has no answer for stalls.
    ASSERT_EQ(model.answers.count(199), 0u);
    // 0x03C7 is string index 0xC7, which is 199. A stalled request shows as -EPIPE.
    EXPECT_EQ(tablet.Control(SetupPacket(0x80, 0x06, 0x03C7, 0x0409, 255), {}).status, -EPIPE);
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(lines.back(), "GET_DESCRIPTOR string 199 lang=0409 len=255 stalled");
  }
}

TEST_F(UsbTabletTest, CommandFeatureReportIsTakenAndReadBack) {
  const std::vector<uint8_t> command{0x16, 0x03, 0x02, 0x00, 0x02, 0x01, 0x00, 0x00};
  // Type 0x21 with request 9 is SET_REPORT to an interface; 0x0316 means report type 3, a feature
  // report, with id 0x16. The read back uses 0xA1 with request 1.
  const UsbReply set = m_tablet.Control(SetupPacket(0x21, 0x09, 0x0316, 0, 8), command);
  EXPECT_EQ(set.status, 0);
  EXPECT_EQ(set.actualLength, 8u);
  EXPECT_EQ(m_lines.back(), "SET_REPORT interface=0 type=3 id=16 len=8 data=16 03 02 00 02 01 00 00");
  const UsbReply get = m_tablet.Control(SetupPacket(0xA1, 0x01, 0x0316, 0, 8), {});
  EXPECT_EQ(get.data, command);

  // Wrong length, wrong id, an output report, another interface: refused.
  const struct {
    uint16_t value;
    uint16_t index;
    std::vector<uint8_t> data;
  } refused[] = {{0x0316, 0, {0x16, 1, 2}},
                 {0x0317, 0, {0x17, 0, 0, 0, 0, 0, 0, 0}},
                 {0x0216, 0, command},
                 {0x0316, 1, command},
                 {0x0316, 5, command}};
  for (const auto& r : refused) {
    EXPECT_EQ(m_tablet.Control(SetupPacket(0x21, 0x09, r.value, r.index, static_cast<uint16_t>(r.data.size())), r.data)
                  .status,
              -EPIPE)
        << r.value << " " << r.index;
  }
  // The refused writes must leave the stored report as the first, accepted one set it.
  EXPECT_EQ(m_tablet.Control(SetupPacket(0xA1, 0x01, 0x0316, 0, 8), {}).data, command);
}

TEST_F(UsbTabletTest, ReportsArePenReportsWithinRange) {
  const DeviceInfo& id = m_tablet.model().identity;
  bool touched = false;
  for (int i = 0; i < 400; ++i) {
    const std::vector<uint8_t> r = m_tablet.NextReport();
    ASSERT_EQ(r.size(), 12u);
    EXPECT_EQ(r[0], 8);
    EXPECT_EQ(r[1] & 0x80, 0x80);
    EXPECT_LE(static_cast<uint32_t>(r[2] | r[3] << 8), id.maxX);
    EXPECT_LE(static_cast<uint32_t>(r[4] | r[5] << 8), id.maxY);
    // Collected over all 400 reports, as a single one may well have bit 0 clear; at least one must
    // have it set.
    touched = touched || (r[1] & 1) != 0;
  }
  EXPECT_TRUE(touched);
}

}  // namespace
