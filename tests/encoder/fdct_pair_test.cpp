// The two-block forward transforms that stand in for the level-2 kernels on processors with
// AVX2: the same coefficients and activities as two single calls, the same analysis, and
// chosen only beside the level-2 row.
#include <gtest/gtest.h>

#include <cstring>

#include "api/kernels.h"
#include "common/rng.h"
#include "encoder/analyse.h"
#include "encoder/fdct.h"
#include "encoder/records.h"

namespace zok {
namespace {

#if ZOK_HAVE_X86_SIMD
using single_kernel = int32_t (*)(const int16_t*, int16_t*);
using pair_kernel = fdct_activities (*)(const int16_t*, int16_t*, int16_t*);

// Inputs that reach the ends of the reader's range as well as noise and smooth ramps.
void fill(test::rng& gen, int kind, mb_input& input) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 32; ++c) {
      // The cases stay within -127..126. In the third, r * 13 + c * 7 reaches 412 at most, so the
      // ramp wraps once at 254. The last puts odd rows near 90 and even rows near -90, so
      // neighbouring rows differ sharply while the rows of one field stay almost flat.
      int16_t& v = input.values[r][c];
      switch (kind % 4) {
        case 0: v = int16_t(gen.uniform(-127, 126)); break;
        case 1: v = int16_t(gen.uniform(0, 1) ? -127 : 126); break;
        case 2: v = int16_t((r * 13 + c * 7) % 254 - 127); break;
        default: v = int16_t(gen.uniform(-4, 4) + ((r & 1) ? 90 : -90)); break;
      }
    }
}

TEST(FdctPair, EqualsTwoSingleCalls) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  struct variant {
    const char* name;
    pair_kernel pair;
    single_kernel single;
    int pitch_rows;  // rows the field kernels skip
  };
  // Each pair kernel is checked against the single kernel of the same shape, so the pitch must
  // match the kernels in its line: it decides which start rows keep the block inside the
  // macroblock.
  const variant variants[] = {
      {"luma frame", avx2::fdct_luma_frame_pair, sse2::fdct_luma_frame, 1},
      {"luma field", avx2::fdct_luma_field_pair, sse2::fdct_luma_field, 2},
      {"chroma frame", avx2::fdct_chroma_frame_pair, sse2::fdct_chroma_frame, 1},
      {"chroma field", avx2::fdct_chroma_field_pair, sse2::fdct_chroma_field, 2},
  };
  test::rng gen(test::test_seed());
  mb_input input{};
  for (const variant& v : variants) {
    SCOPED_TRACE(v.name);
    for (int trial = 0; trial < 2000; ++trial) {
      fill(gen, trial, input);
      // Every place a pair can start: the two luma pairs and the chroma pair, both rows.
      const int column = (trial % 3) * 8;  // 0, 8 (straddling) and 16
      // The second start row is the last one that fits. A frame block from row 8 and a field block
      // from row 1 with every other row both end at row 15. Trials 0 to 2 use row 0 and trials 3
      // to 5 the other.
      const int row = (trial / 3) % 2 == 0 ? 0 : (v.pitch_rows == 2 ? 1 : 8);
      const int16_t* source = &input.values[row][column];
      // Only 16-byte alignment is promised for the outputs, and the source moves in steps of 16
      // bytes, so a pair kernel cannot count on 32-byte alignment for either.
      alignas(16) int16_t left[64], right[64], want_left[64], want_right[64];
      const fdct_activities got = v.pair(source, left, right);
      const int32_t want_a = v.single(source, want_left);
      const int32_t want_b = v.single(source + 8, want_right);
      ASSERT_EQ(std::memcmp(left, want_left, sizeof left), 0) << "trial " << trial;
      ASSERT_EQ(std::memcmp(right, want_right, sizeof right), 0) << "trial " << trial;
      ASSERT_EQ(got.left, want_a) << "trial " << trial;
      ASSERT_EQ(got.right, want_b) << "trial " << trial;
    }
  }
}

class FdctPairSelection : public ::testing::Test {
 protected:
  // The kernel choice is global state that the test changes, down to leaving the pair slots empty.
  // Selecting again for the detected level restores it for later tests, also after a skip or a
  // failed assertion.
  void TearDown() override { select_kernels(detect_cpu_level()); }
};

TEST_F(FdctPairSelection, OnlyBesideTheLevelTwoRowAndAnalysisIsUnchanged) {
  for (int level : {-1, 0, 1, 2}) {
    select_kernels(level);
    // Checked before the skip below, so a processor without AVX2 still proves that the slot stays
    // null at all four levels.
    const bool expected = level == 2 && cpu_has_avx2();
    EXPECT_EQ(encoder_pair_slots.fdct_luma_frame != nullptr, expected) << "level " << level;
  }
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  select_kernels(2);
  // Keep a copy of the selected slots, because the loop swaps them with an empty table to analyse
  // the same input both ways.
  const encoder_pair_kernels pairs = encoder_pair_slots;
  test::rng gen(test::test_seed() + 1);
  mb_input input{};
  for (int trial = 0; trial < 400; ++trial) {
    fill(gen, trial, input);
    // Five and the four input kinds share no factor, so over 20 trials each kind is analysed with
    // and without the flag.
    const uint32_t flags = trial % 5 == 0 ? uint32_t(ZOK_ENCODE_FRAME_DCT_ONLY) : 0u;
    mb_record with{}, without{};
    encoder_pair_slots = pairs;
    analyse_mb(input, with, flags);
    encoder_pair_slots = encoder_pair_kernels{};
    analyse_mb(input, without, flags);
    // Compared before the blocks: a different frame or field choice would change the coefficients
    // too and hide the real cause.
    ASSERT_EQ(with.field_dct, without.field_dct);
    for (int b = 0; b < 8; ++b) {
      SCOPED_TRACE(::testing::Message() << "trial " << trial << ", block " << b);
      ASSERT_EQ(std::memcmp(with.blocks[b].coefficients, without.blocks[b].coefficients,
                            sizeof with.blocks[b].coefficients), 0);
      ASSERT_EQ(with.blocks[b].block_activity, without.blocks[b].block_activity);
      ASSERT_EQ(with.blocks[b].block_class, without.blocks[b].block_class);
    }
  }
}
#endif

}  // namespace
}  // namespace zok
