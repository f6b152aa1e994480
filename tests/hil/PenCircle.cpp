/*
 * Computes each pen report from its index alone, so no state is kept between calls.
 */
#include "hil/PenCircle.h"

#include <cmath>
#include <numbers>

#include "platform/virtual/Scenario.h"

std::vector<uint8_t> CirclePenReport(const DeviceInfo& identity, uint64_t index, uint8_t reportId) {
  // On a 20000 by 10000 area, report 100 is a quarter turn: x 10000, y 7500, full pressure.
  const double angle = 2.0 * std::numbers::pi * static_cast<double>(index % 400) / 400.0;
  const double cx = identity.maxX / 2.0;
  const double cy = identity.maxY / 2.0;
  const int x = static_cast<int>(cx + cx / 2.0 * std::cos(angle));
  const int y = static_cast<int>(cy + cy / 2.0 * std::sin(angle));
  const int pressure = static_cast<int>(identity.maxPressure * std::abs(std::sin(angle)));
  return PenReportBytes(reportId, 0, x, y, pressure);
}
