#include <gtest/gtest.h>

#include <map>

#include "device/HidReportDescriptor.h"
#include "record/TabletReportDescriptor.h"

namespace {

// The input reports a descriptor declares: report id -> bytes with the id.
// Reads the short items that matter here (Report ID, Report Size, Report
// Count, Input); fails the test on anything it cannot step over.
std::map<int, int> InputReportSizes(const std::vector<uint8_t>& d) {
  std::map<int, int> bits;
  int id = 0, size = 0, count = 0;
  for (std::size_t i = 0; i < d.size();) {
    const uint8_t prefix = d[i];
    const std::size_t length = (prefix & 3) == 3 ? 4 : (prefix & 3);
    EXPECT_LE(i + 1 + length, d.size()) << "item at " << i << " runs past the end";
    if (i + 1 + length > d.size()) break;
    uint32_t value = 0;
    for (std::size_t k = 0; k < length; ++k) value |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
    switch (prefix & 0xFC) {
      case 0x84:
        id = static_cast<int>(value);
        break;
      case 0x74:
        size = static_cast<int>(value);
        break;
      case 0x94:
        count = static_cast<int>(value);
        break;
      case 0x80:
        bits[id] += size * count;
        break;
      default:
        break;
    }
    i += 1 + length;
  }
  std::map<int, int> bytes;
  for (const auto& [reportId, b] : bits) bytes[reportId] = b / 8 + 1;
  return bytes;
}

TEST(TabletReportDescriptor, DescribesTheTwelveByteReportsOfEachKind) {
  const struct {
    uint32_t reportKind;
    TopLevelCollection collection;
    std::map<int, int> reports;
  } cases[] = {
      {0, {0xFF0D, 0x01}, {{7, 12}, {8, 12}}},
      {1, {0xFFF0, 0x00}, {{0x80, 12}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reportKind);
    const std::vector<uint8_t> d = BuildTabletReportDescriptor(c.reportKind);
    EXPECT_EQ(ParseTopLevelCollections(d.data(), d.size()), std::vector<TopLevelCollection>{c.collection});
    EXPECT_EQ(InputReportSizes(d), c.reports);
    EXPECT_EQ(d.back(), 0xC0);  // the collection is closed
  }
}

}  // namespace
