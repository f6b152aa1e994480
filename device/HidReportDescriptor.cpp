#include "device/HidReportDescriptor.h"

std::vector<TopLevelCollection> ParseTopLevelCollections(const uint8_t* d, std::size_t size) {
  std::vector<TopLevelCollection> collections;
  uint16_t usagePage = 0;
  bool haveUsage = false;
  bool usageHasPage = false;  // a 4-byte usage carries its own page
  uint32_t usage = 0;
  int depth = 0;
  std::size_t i = 0;
  while (i < size) {
    const uint8_t prefix = d[i];
    if (prefix == 0xFE) {  // long item: size in the next byte
      if (i + 1 >= size) break;
      i += 3 + static_cast<std::size_t>(d[i + 1]);
      continue;
    }
    const std::size_t dataSize = (prefix & 0x03) == 3 ? 4 : (prefix & 0x03);
    if (i + 1 + dataSize > size) break;
    uint32_t data = 0;
    for (std::size_t k = 0; k < dataSize; ++k) {
      data |= static_cast<uint32_t>(d[i + 1 + k]) << (8 * k);
    }
    const int type = (prefix >> 2) & 0x03;
    const int tag = prefix >> 4;
    if (type == 1 && tag == 0) {  // global: usage page
      usagePage = static_cast<uint16_t>(data);
    } else if (type == 2 && tag == 0 && !haveUsage) {  // local: usage (the first counts)
      usage = data;
      usageHasPage = dataSize == 4;
      haveUsage = true;
    } else if (type == 0) {  // main item
      if (tag == 0x0A) {     // collection
        if (depth == 0) {
          TopLevelCollection c;
          c.usagePage = usageHasPage ? static_cast<uint16_t>(usage >> 16) : usagePage;
          c.usage = static_cast<uint16_t>(usage);
          collections.push_back(c);
        }
        ++depth;
      } else if (tag == 0x0C && depth > 0) {  // end collection
        --depth;
      }
      haveUsage = false;  // locals end with every main item
      usageHasPage = false;
      usage = 0;
    }
    i += 1 + dataSize;
  }
  return collections;
}
