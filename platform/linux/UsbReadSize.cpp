/*
 * Rounds a read length up to whole USB packets.
 */
#include "platform/linux/UsbReadSize.h"

std::size_t UsbReadSize(std::size_t wanted, int maxPacketSize) {
  if (maxPacketSize <= 0) {
    return wanted;
  }
  const auto packet = static_cast<std::size_t>(maxPacketSize);
  // 100 wanted in packets of 64 gives (100 + 63) / 64 = 2 packets, 128 bytes; 0 wanted still asks
  // for one.
  const std::size_t packets = wanted == 0 ? 1 : (wanted + packet - 1) / packet;
  return packets * packet;
}
