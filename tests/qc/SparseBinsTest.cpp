#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "qc/check/SparseBins.h"

namespace {

constexpr uint32_t kSize = 131072;

// Counts kept sparsely read back exactly as a plain array of the same
// counts, and a scan that skips the blocks never counted visits every
// counted bin in order.
TEST(SparseBins, ReadsAndScansAsAPlainArrayWould) {
  struct Case {
    const char* name;
    std::vector<uint32_t> bins;
  };
  const std::vector<Case> cases = {
      {"nothing counted", {}},
      {"one bin, counted three times", {5000, 5000, 5000}},
      {"the first and last bins", {0, kSize - 1}},
      {"both sides of a block's edge", {1023, 1024, 2047, 2048}},
      {"a pen at 5 ms with jitter and one gap", {4990, 5000, 5000, 5010, 5003, 20000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SparseBins sparse(kSize);
    std::vector<uint32_t> dense(kSize, 0);
    for (const uint32_t bin : c.bins) {
      sparse.Add(bin);
      ++dense[bin];
    }
    EXPECT_EQ(sparse.empty(), c.bins.empty());
    std::vector<uint32_t> visited;
    for (uint32_t bin = sparse.NextCounted(0); bin < sparse.size(); bin = sparse.NextCounted(bin + 1)) {
      if (sparse[bin] != 0) visited.push_back(bin);
    }
    std::vector<uint32_t> expected;
    for (uint32_t bin = 0; bin < kSize; ++bin) {
      ASSERT_EQ(sparse[bin], dense[bin]) << "bin " << bin;
      if (dense[bin] != 0) expected.push_back(bin);
    }
    EXPECT_EQ(visited, expected);
  }
}

// Memory follows what was counted: a steady pen's intervals take a block or
// two, never the whole range; bins outside the range are not counted and
// allocate nothing.
TEST(SparseBins, AllocatesOnlyTheBlocksItCounts) {
  SparseBins bins(kSize);
  EXPECT_EQ(bins.allocatedBlocks(), 0u);
  bins.Add(kSize);
  bins.Add(UINT32_MAX);
  EXPECT_EQ(bins.allocatedBlocks(), 0u);
  EXPECT_EQ(bins[kSize], 0u);
  EXPECT_EQ(bins.NextCounted(0), kSize);

  std::mt19937 random(7);
  std::normal_distribution<double> jitter(5000, 30);
  for (int i = 0; i < 100000; ++i) bins.Add(static_cast<uint32_t>(jitter(random)));
  EXPECT_LE(bins.allocatedBlocks(), 2u);
  bins.Add(kSize - 1);
  EXPECT_LE(bins.allocatedBlocks(), 3u);
  EXPECT_EQ(bins[kSize - 1], 1u);
}

}  // namespace
