#pragma once

#include <cstdint>
#include <vector>

#include "device/TabletProtocol.h"

// A HID report descriptor that describes the tablet's 12-byte reports, for
// recordings of tablets whose carrier has no descriptor of its own (the
// vendor USB interface, Bluetooth LE). One application collection on a
// vendor usage page with 8-bit input fields:
// - ReportKind::kPen: usage page 0xFF0D, usage 1, input reports 7 and 8;
// - ReportKind::kVendorKeys: the vendor usage page 0xFFF0, usage 0, input
//   report 0x80;
// each kReportLength (12) bytes with its id.
std::vector<uint8_t> BuildTabletReportDescriptor(uint32_t reportKind);
