#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <utility>

#include "device/TabletReport.h"

// Reports as a tablet sends them, written out byte by byte here rather than
// with the virtual tablet's encoder, so the decoders are tested against the
// wire layout itself.

// A 12-byte report with id `id` (7 or 8 for pen reports), byte 1 `type`
// (status and buttons for a pen report), X, Y and pressure as 16-bit little
// endian in bytes 2 to 7, and for id 8 the coordinates' third bytes in
// bytes 8 and 9.
inline std::array<uint8_t, 12> PenBytes(int id, int type, int x, int y, int pressure) {
  std::array<uint8_t, 12> b{};
  b[0] = static_cast<uint8_t>(id);
  b[1] = static_cast<uint8_t>(type);
  b[2] = static_cast<uint8_t>(x);
  b[3] = static_cast<uint8_t>(x >> 8);
  b[4] = static_cast<uint8_t>(y);
  b[5] = static_cast<uint8_t>(y >> 8);
  b[6] = static_cast<uint8_t>(pressure);
  b[7] = static_cast<uint8_t>(pressure >> 8);
  if (id == 8) {
    b[8] = static_cast<uint8_t>(x >> 16);
    b[9] = static_cast<uint8_t>(y >> 16);
  }
  return b;
}

inline TabletReport PenReport(int id, int type, int x, int y, int pressure) {
  const auto b = PenBytes(id, type, x, y, pressure);
  return TabletReport::FromBytes(b.data(), static_cast<int>(b.size()));
}

// A 12-byte report with id and byte 1 as given, the listed bytes set
// ({index, value}) and the rest 0: express keys, slider, rotary, touch,
// gestures and vendor key reports.
inline TabletReport ReportWith(int id, int type, std::initializer_list<std::pair<int, int>> bytes = {}) {
  uint8_t b[12] = {static_cast<uint8_t>(id), static_cast<uint8_t>(type)};
  for (const auto& [at, value] : bytes) b[at] = static_cast<uint8_t>(value);
  return TabletReport::FromBytes(b, 12);
}
