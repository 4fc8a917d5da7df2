// The SSE2 full-size inverse transforms against their plain twins: the same bytes for every
// kind of block, including blocks whose intermediates wrap, and nothing written elsewhere.
#include <gtest/gtest.h>

#include <cstring>

#include "api/kernels.h"
#include "common/idct_blocks.h"
#include "common/rng.h"
#include "reconstruct/idct_full.h"

namespace zok {
namespace {

#if ZOK_HAVE_X86_SIMD

using idct = void (*)(int16_t*, uint8_t*);

struct variant_pair {
  const char* name;
  idct plain_variant, sse2_variant;
  int last_row;  // the lowest destination row that keeps the block inside the area
};
const variant_pair pairs[] = {
    {"idct_full_frame", plain::idct_full_frame, sse2::idct_full_frame, 8},
    {"idct_full_field", plain::idct_full_field, sse2::idct_full_field, 1},
};

// Runs both variants on copies of block into canary-filled areas at (row, byte); true when the
// whole areas agree.
::testing::AssertionResult same_bytes(const variant_pair& p, const int16_t* block, int row,
                                      int byte) {
  alignas(16) int16_t a[64], b[64];
  std::memcpy(a, block, sizeof a);
  std::memcpy(b, block, sizeof b);
  test::pixel_area want(0xA5), got(0xA5);
  p.plain_variant(a, want.at(row, byte));
  p.sse2_variant(b, got.at(row, byte));
  if (want == got) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << test::describe_difference(want, got);
}

bool processor_has_sse2() { return detect_cpu_level() >= 2; }

TEST(IdctFull, Sse2MatchesPlainOnSeededBlocks) {
  if (!processor_has_sse2()) GTEST_SKIP() << "no SSE2 on this processor";
  const uint64_t seed = test::test_seed();
  for (const variant_pair& p : pairs) {
    SCOPED_TRACE(p.name);
    test::rng gen(seed);
    for (int i = 0; i < 20000; ++i) {
      const test::block_kind kind = test::block_kinds[i % test::block_kind_count];
      alignas(16) int16_t block[64];
      test::fill_block(gen, kind, block);
      const int row = gen.uniform(0, p.last_row), byte = 8 * gen.uniform(0, 3);
      ASSERT_TRUE(same_bytes(p, block, row, byte))
          << test::block_kind_name(kind) << " case " << i << ", seed " << seed;
    }
  }
}

TEST(IdctFull, Sse2MatchesPlainOnEverySingleExtremeCoefficient) {
  if (!processor_has_sse2()) GTEST_SKIP() << "no SSE2 on this processor";
  const int16_t values[] = {-32768, -32767, -1, 1, 32767, 16384};
  for (const variant_pair& p : pairs) {
    for (int element = 0; element < 64; ++element) {
      for (const int16_t value : values) {
        SCOPED_TRACE(::testing::Message() << p.name << ", element " << element << " = " << value);
        alignas(16) int16_t block[64] = {};
        block[element] = value;
        // With a DC level beside it, so the lone coefficient's rows are not all clamped.
        EXPECT_TRUE(same_bytes(p, block, 0, 0));
        block[0] = int16_t(block[0] + 64 * 20);
        EXPECT_TRUE(same_bytes(p, block, 0, 8));
      }
    }
  }
}

TEST(IdctFull, LevelTwoRowHoldsTheSse2Variants) {
  EXPECT_EQ(decoder_rows[2].idct_full_frame, &sse2::idct_full_frame);
  EXPECT_EQ(decoder_rows[2].idct_full_field, &sse2::idct_full_field);
  for (const int row : {0, 1, portable_row}) {
    SCOPED_TRACE(row);
    EXPECT_EQ(decoder_rows[row].idct_full_frame, &plain::idct_full_frame);
    EXPECT_EQ(decoder_rows[row].idct_full_field, &plain::idct_full_field);
  }
}

#endif  // ZOK_HAVE_X86_SIMD

}  // namespace
}  // namespace zok
