#pragma once

#include <cstdint>
#include <vector>

#include "device/DeviceInfo.h"

// The pen stream the test servers send: report `index` of a circle around
// the middle of the tablet's area, one turn every 400 reports, pressure
// rising and falling twice per turn. 12 bytes with the given report id.
std::vector<uint8_t> CirclePenReport(const DeviceInfo& identity, uint64_t index, uint8_t reportId);
