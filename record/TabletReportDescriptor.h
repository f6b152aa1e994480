#pragma once

#include <cstdint>
#include <vector>

// A HID report descriptor that describes the tablet's 12-byte reports, for
// recordings of tablets whose carrier has no descriptor of its own (the
// vendor USB interface, Bluetooth LE). One application collection on a
// vendor usage page with 8-bit input fields:
// - reportKind 0: usage page 0xFF0D, usage 1, input reports 7 and 8;
// - reportKind 1: usage page 0xFFF0, usage 0, input report 0x80;
// each 12 bytes with its id.
std::vector<uint8_t> BuildTabletReportDescriptor(uint32_t reportKind);

inline constexpr int kTabletReportSize = 12;
