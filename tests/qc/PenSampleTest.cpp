/*
 * Checks the way from raw bytes to a pen sample: FromBytes copies a buffer into a fixed-size
 * report, and ParsePenReport reads the fields from it. Both must cope with input shorter than a
 * full report, which reads as zeros past its end.
 */
#include <gtest/gtest.h>

#include "device/ReportFields.h"
#include "device/TabletReport.h"

namespace {

TabletReport Report(std::initializer_list<int> bytes) {
  std::vector<uint8_t> data;
  for (int b : bytes) data.push_back(static_cast<uint8_t>(b));
  return TabletReport::FromBytes(data.data(), static_cast<int>(data.size()));
}

struct ParseCase {
  const char* name;
  TabletReport report;
  PenSample expected;
};

// Coordinates are low byte first: 0x10, 0x27 is 0x2710, or 10000. With id 8, byte 8 adds X's upper
// bits, so 0x02 above 0x1234 gives 0x021234.
TEST(ParsePenReport, DecodesBothReportForms) {
  const ParseCase cases[] = {
      {"id 7, nib down, 16-bit coordinates, bytes 8-11 ignored",
       Report({7, 0x81, 0x10, 0x27, 0x20, 0x4E, 0x2C, 0x01, 0xAA, 0xBB, 0x7F, 0x80}),
       PenSample{10000, 20000, 300, 0, 0, 0, 0, 1, 8}},
      {"id 8, X bit 16 from byte 8", Report({8, 0xC0, 0x00, 0x00, 0x00, 0x00, 0, 0, 0x01, 0x00, 0, 0}),
       PenSample{65536, 0, 0, 0, 0, 0, 0, 0, 12}},
      {"id 8, 24-bit coordinates and signed tilt",
       Report({8, 0x87, 0x34, 0x12, 0x78, 0x56, 0xFF, 0x1F, 0x02, 0x03, 0xF6, 0x05}),
       PenSample{0x021234, 0x035678, 8191, -10, 5, 2, 4, 1, 8}},
      {"short report completed with zeros", Report({8, 0x82, 0x01}), PenSample{1, 0, 0, 0, 0, 2, 0, 0, 8}},
  };
  for (const ParseCase& c : cases) {
    EXPECT_EQ(ParsePenReport(c.report), c.expected) << c.name;
  }
}

TEST(TabletReport, KeepsLengthAndCutsAtCapacity) {
  std::vector<uint8_t> big(100, 0xAB);
  const TabletReport cut = TabletReport::FromBytes(big.data(), 100);
  EXPECT_EQ(cut.length, TabletReport::kCapacity);
  EXPECT_EQ(cut[63], 0xAB);

  // A null source is not read, whatever length comes with it.
  const TabletReport none = TabletReport::FromBytes(nullptr, 5);
  EXPECT_EQ(none[0], 0);
  EXPECT_EQ(TabletReport::FromBytes(big.data(), -3).length, 0);
}

}  // namespace
