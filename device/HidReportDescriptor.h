#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// The top-level collections of a HID report descriptor, in order: the usage
// page and usage that open each. Malformed descriptors give what could be
// read before the fault; nothing here reads past the end.
struct TopLevelCollection {
  uint16_t usagePage = 0;
  uint16_t usage = 0;
  bool operator==(const TopLevelCollection&) const = default;
};

std::vector<TopLevelCollection> ParseTopLevelCollections(const uint8_t* descriptor, std::size_t size);
