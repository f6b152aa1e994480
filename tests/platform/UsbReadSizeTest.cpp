#include <gtest/gtest.h>

#include "platform/linux/UsbReadSize.h"

namespace {

TEST(UsbReadSize, WholePacketsThatHoldTheReport) {
  const struct {
    std::size_t wanted;
    int maxPacketSize;
    std::size_t expected;
  } cases[] = {
      {12, 64, 64},      // full speed: one whole packet, so 14- and 64-byte reports fit
      {12, 16, 16},      // a small endpoint
      {12, 12, 12},      // exactly one packet
      {12, 8, 16},       // low speed: a 12-byte report spans two packets, both fit
      {12, 1024, 1024},  // high speed
      {12, 3072, 3072},  // high bandwidth: three packets a microframe
      {0, 64, 64},       // nothing wanted still takes a packet, or it would overflow
      {12, 0, 12},       // no packet size known: as asked
      {12, -5, 12},      // (a libusb error in its place)
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UsbReadSize(c.wanted, c.maxPacketSize), c.expected) << c.wanted << " with packets of " << c.maxPacketSize;
  }
}

}  // namespace
