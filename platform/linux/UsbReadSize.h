#pragma once

#include <cstddef>

// How many bytes one read from an IN endpoint asks for, so that a packet
// never overflows it: the smallest whole number of packets of the
// endpoint's largest size (maxPacketSize) that holds `wanted` bytes. A
// device may send any packet up to maxPacketSize; asking for less makes the
// host fail the transfer with an overflow when a longer packet comes.
// Without a usable packet size (0 or less), `wanted`.
std::size_t UsbReadSize(std::size_t wanted, int maxPacketSize);
