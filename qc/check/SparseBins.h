#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// A fixed number of counters, zero until counted, kept in blocks of
// kBlockBins that are allocated when one of their counters is first counted.
// A pen's intervals fall into a few neighbouring blocks, so a histogram of
// 131,072 bins costs a few KiB instead of the 512 KiB that a plain array
// would make resident at the first report.
//
// Not thread-safe: owned by whoever owns the histogram.
class SparseBins {
 public:
  static constexpr uint32_t kBlockBins = 1024;

  explicit SparseBins(uint32_t size) : m_size(size) {}

  uint32_t size() const { return m_size; }
  // Whether nothing was ever counted.
  bool empty() const { return m_blocks.empty(); }

  // Counts one at bin; a bin outside the counters is ignored.
  void Add(uint32_t bin) {
    if (bin >= m_size) return;
    if (m_blocks.empty()) m_blocks.resize((m_size + kBlockBins - 1) / kBlockBins);
    std::vector<uint32_t>& block = m_blocks[bin / kBlockBins];
    if (block.empty()) block.assign(kBlockBins, 0);
    ++block[bin % kBlockBins];
  }

  // The count at bin (0 outside the counters).
  uint32_t operator[](uint32_t bin) const {
    if (bin >= m_size || m_blocks.empty()) return 0;
    const std::vector<uint32_t>& block = m_blocks[bin / kBlockBins];
    return block.empty() ? 0 : block[bin % kBlockBins];
  }

  // The first bin at or after bin whose block holds counts: scans skip the
  // blocks never counted. size() when there is none.
  uint32_t NextCounted(uint32_t bin) const {
    while (bin < m_size) {
      if (!m_blocks.empty() && !m_blocks[bin / kBlockBins].empty()) return bin;
      bin = (bin / kBlockBins + 1) * kBlockBins;
    }
    return m_size;
  }

  std::size_t allocatedBlocks() const {
    std::size_t n = 0;
    for (const auto& block : m_blocks) n += block.empty() ? 0 : 1;
    return n;
  }

 private:
  uint32_t m_size;
  std::vector<std::vector<uint32_t>> m_blocks;  // empty until the first count; each block empty until counted
};
