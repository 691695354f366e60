// The rule for walking and growing u32 lengths, at the top of their range,
// where 32-bit sums wrap; no buffer is touched.
#include <gtest/gtest.h>

#include <vector>

#include "support/lengths.h"

namespace qel {
namespace {

TEST(Lengths, BlocksEndAtTheLastWholeBlockForEveryLengthNearTheTop) {
  for (uint64_t n = 0xFFFFFFF0u; n <= 0xFFFFFFFFu; ++n) {
    const u32 length = static_cast<u32>(n);
    for (u32 size : {1u, 2u, 3u, 4u, 8u, 16u, 64u}) {
      const Blocks blocks(length, size);
      EXPECT_EQ(blocks.count(), length / size) << n << " " << size;
      EXPECT_EQ(blocks.tail(), length - length % size) << n << " " << size;
      // The step past the last whole block is the end, not a wrap to 0.
      Blocks::Iterator last(uint64_t{blocks.tail()} - size, size);
      EXPECT_EQ(*last + uint64_t{size}, blocks.tail());
      ++last;
      EXPECT_FALSE(last != blocks.end()) << n << " " << size;
    }
  }
  // Walked for real with blocks large enough to count by hand.
  std::vector<u32> seen;
  for (u32 at : Blocks(0xFFFFFFFFu, 0x40000000u)) seen.push_back(at);
  EXPECT_EQ(seen, (std::vector<u32>{0, 0x40000000u, 0x80000000u}));
  seen.clear();
  for (u32 at : Blocks(0xFFFFFFF8u, 0x7FFFFFFCu)) seen.push_back(at);
  EXPECT_EQ(seen, (std::vector<u32>{0, 0x7FFFFFFCu}));
  seen.clear();
  for (u32 at : Blocks(7, 8)) seen.push_back(at);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(Blocks(7, 8).tail(), 0u);
}

TEST(Lengths, GrownLengthsThatAU32CannotHoldAreRefused) {
  struct Case {
    u32 length;
    uint64_t more;
    bool fits;
  } cases[] = {
      {0xFFFFFFFAu, 5, true},       {0xFFFFFFFBu, 5, false}, {0xFFFFFFFFu, 0, true},
      {0xFFFFFFFFu, 1, false},      {0, 0xFFFFFFFFu, true},  {1, 0xFFFFFFFFu, false},
      {0, 0x100000000ull, false},   {5, ~uint64_t{0}, false},
  };
  for (const Case& c : cases) {
    u32 grown = 0x12345678;
    EXPECT_EQ(GrowLength(c.length, c.more, &grown), c.fits) << c.length << " + " << c.more;
    if (c.fits) {
      EXPECT_EQ(grown, c.length + c.more);
    } else {
      EXPECT_EQ(grown, 0x12345678u);
    }
  }
  u32 n = 0;
  EXPECT_TRUE(U32Length(0xFFFFFFFFu, &n));
  EXPECT_EQ(n, 0xFFFFFFFFu);
  EXPECT_FALSE(U32Length(0x100000000ull, &n));
}

}  // namespace
}  // namespace qel
