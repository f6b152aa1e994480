#pragma once

#include <cstdint>
#include <vector>

#include "device/TabletProtocol.h"

// The HID report descriptor items of the tablet's vendor reports, for the
// descriptors this program writes itself (recordings of carriers without a
// descriptor of their own, the virtual tablet's USB device): a report of
// kReportLength bytes with its id first, the rest 8-bit fields of usage 1,
// logical 0..255.

// Report ID, then kReportLength - 1 input fields.
void AppendInputReportItems(std::vector<uint8_t>& out, uint8_t id);
// Report ID, then count feature fields.
void AppendFeatureReportItems(std::vector<uint8_t>& out, uint8_t id, uint8_t count);
