// The two-block full-size inverse transforms that stand in for the level-2 kernels on
// processors with AVX2: the same samples as two single calls at every place a pair lands,
// chosen only beside the level-2 row, and whole macroblocks unchanged by them.
#include <gtest/gtest.h>

#include <cstring>

#include "api/kernels.h"
#include "common/idct_blocks.h"
#include "common/kernel_harness.h"
#include "common/rng.h"
#include "reconstruct/idct_full.h"
#include "reconstruct/mb_work.h"
#include "reconstruct/reconstruct.h"

namespace zok {
namespace {

#if ZOK_HAVE_X86_SIMD
using test::pixel_area;
using single_kernel = void (*)(int16_t*, uint8_t*);
using pair_kernel = void (*)(int16_t*, int16_t*, uint8_t*);

struct pair_variant {
  const char* name;
  pair_kernel pair;
  single_kernel single;
  int lower_row;  // first row of blocks 2, 3, 5 and 7
};
const pair_variant pair_variants[] = {
    {"frame", avx2::idct_full_frame_pair, sse2::idct_full_frame, 8},
    {"field", avx2::idct_full_field_pair, sse2::idct_full_field, 1},
};

// Runs the pair and the two single calls on copies of left and right, into canary-filled
// areas at (row, byte); "" when the whole areas agree.
std::string compare_pair(const pair_variant& v, const int16_t* left, const int16_t* right,
                         int row, int byte) {
  alignas(16) int16_t a[64], b[64], c[64], d[64];
  std::memcpy(a, left, sizeof a);
  std::memcpy(b, right, sizeof b);
  std::memcpy(c, left, sizeof c);
  std::memcpy(d, right, sizeof d);
  pixel_area want(0xA5), got(0xA5);
  v.single(a, want.at(row, byte));
  v.single(b, want.at(row, byte + 8));
  v.pair(c, d, got.at(row, byte));
  if (want == got) return "";
  return "at (" + std::to_string(row) + ", " + std::to_string(byte) + "):" +
         test::describe_difference(want, got);
}

TEST(IdctPair, EqualsTwoSingleCalls) {
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  test::rng gen(test::test_seed());
  alignas(16) int16_t left[64], right[64];
  for (const pair_variant& v : pair_variants) {
    SCOPED_TRACE(v.name);
    // Every place a pair lands: the luma pairs and the Cr/Cb pair, upper and lower.
    const int rows[2] = {0, v.lower_row};
    const int bytes[3] = {0, 16, 8};  // 8 straddles the two luma blocks, which no caller does
    // A single extreme coefficient on one side and the mirrored case on the other, so each
    // half meets every element and value while its neighbour holds something else.
    for (int i = 0; i < test::idct_edge_case_count; ++i) {
      test::idct_edge_block(i, left);
      test::idct_edge_block(test::idct_edge_case_count - 1 - i, right);
      const std::string why = compare_pair(v, left, right, rows[i % 2], bytes[i % 3]);
      ASSERT_EQ(why, "") << "edge case " << i;
    }
    // Random blocks of every kind, the two halves of different kinds.
    for (int i = 0; i < 6000; ++i) {
      test::fill_block(gen, test::block_kinds[i % test::block_kind_count], left);
      test::fill_block(gen, test::block_kinds[(i / test::block_kind_count) % test::block_kind_count],
                       right);
      const std::string why = compare_pair(v, left, right, rows[gen.uniform(0, 1)],
                                           bytes[gen.uniform(0, 2)]);
      ASSERT_EQ(why, "") << "random case " << i << ", seed " << test::test_seed();
    }
  }
}

class IdctPairSelection : public ::testing::Test {
 protected:
  void TearDown() override { select_kernels(detect_cpu_level()); }

  // The coefficient decoder stands aside: the blocks are put into the work area directly.
  static int no_decode(mb_work*) { return field_dct_; }
  static inline int field_dct_ = 0;
};

TEST_F(IdctPairSelection, OnlyBesideTheLevelTwoRowAndMacroblocksAreUnchanged) {
  for (int level : {-1, 0, 1, 2}) {
    select_kernels(level);
    const bool expected = level == 2 && cpu_has_avx2();
    EXPECT_EQ(decoder_pair_slots.idct_full_frame != nullptr, expected) << "level " << level;
    EXPECT_EQ(decoder_pair_slots.idct_full_field != nullptr, expected) << "level " << level;
  }
  if (!cpu_has_avx2()) GTEST_SKIP() << "no AVX2 on this processor";
  select_kernels(2);
  const decoder_pair_kernels pairs = decoder_pair_slots;
  decoder_slots.decode_mb_coefficients = no_decode;
  test::rng gen(test::test_seed() + 1);
  for (int trial = 0; trial < 600; ++trial) {
    field_dct_ = trial % 2;
    alignas(32) mb_work with, without;
    std::memset(&with, 0x3C, sizeof with);
    for (auto& block : with.blocks)
      test::fill_block(gen, test::block_kinds[gen.uniform(0, test::block_kind_count - 1)], block);
    std::memcpy(&without, &with, sizeof with);
    decoder_pair_slots = pairs;
    reconstruct_mb_full(&with);
    decoder_pair_slots = decoder_pair_kernels{};
    reconstruct_mb_full(&without);
    pixel_area a(0), b(0);
    std::memcpy(a.bytes, with.pixels, sizeof a.bytes);
    std::memcpy(b.bytes, without.pixels, sizeof b.bytes);
    ASSERT_TRUE(a == b) << "trial " << trial << ", field_dct " << field_dct_ << ":"
                        << test::describe_difference(b, a);
  }
  // With other transforms in the slots than the pairs stand for, the pairs stay unused.
  decoder_pair_slots = pairs;
  decoder_slots.idct_full_frame = plain::idct_full_frame;
  decoder_slots.idct_full_field = plain::idct_full_field;
  const auto never = +[](int16_t*, int16_t*, uint8_t*) { ADD_FAILURE() << "pair used"; };
  decoder_pair_slots.idct_full_frame = never;
  decoder_pair_slots.idct_full_field = never;
  alignas(32) mb_work work{};
  for (field_dct_ = 0; field_dct_ < 2; ++field_dct_) reconstruct_mb_full(&work);
}
#endif

}  // namespace
}  // namespace zok
