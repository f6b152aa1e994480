#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

// The window's own copy of one report. The decoders read bytes 0 to 11; a
// report shorter than that is completed with zeros, one longer than the
// buffer is cut to it (nothing on the QC screen reads past byte 11).
struct TabletReport {
  static constexpr int kCapacity = 64;
  static constexpr int kDecodedLength = 12;

  std::array<uint8_t, kCapacity> bytes{};
  int length = 0;  // bytes delivered, 0..kCapacity

  static TabletReport FromBytes(const uint8_t* data, int size) {
    TabletReport report;
    report.length = std::clamp(size, 0, kCapacity);
    if (data != nullptr && report.length > 0) {
      std::copy_n(data, report.length, report.bytes.begin());
    }
    return report;
  }

  uint8_t operator[](std::size_t i) const { return bytes[i]; }
};
