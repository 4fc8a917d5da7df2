// The two-block inverse transforms that stand in for the level-2 kernels: the full-size ones
// on processors with AVX2, the reduced-size ones in SSE2. The same samples as two single
// calls at every place a pair lands, chosen only beside the level-2 row, and whole
// macroblocks of every decode size unchanged by them.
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

TEST(IdctFullPair, EqualsTwoSingleCalls) {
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

using reduced_pair = decoder_pair_kernels::reduced_pair;
struct reduced_variant {
  const char* name;
  reduced_pair pair;
  single_kernel single;
  int last_row;  // the lowest destination row that keeps the block inside the area
};
const reduced_variant reduced_variants[] = {
    {"half frame", sse2::idct_half_frame_pair, sse2::idct_half_frame, 8},
    {"half field", sse2::idct_half_field_pair, sse2::idct_half_field, 1},
    {"quarter frame", sse2::idct_quarter_frame_pair, sse2::idct_quarter_frame, 12},
    {"quarter field top", sse2::idct_quarter_field_top_pair, sse2::idct_quarter_field_top, 9},
    {"quarter field bottom", sse2::idct_quarter_field_bottom_pair,
     sse2::idct_quarter_field_bottom, 9},
    {"quarter top lines", sse2::idct_quarter_top_lines_pair, sse2::idct_quarter_top_lines, 12},
    {"quarter bottom lines", sse2::idct_quarter_bottom_lines_pair,
     sse2::idct_quarter_bottom_lines, 12},
};

TEST(IdctReducedPair, EqualsTwoSingleCalls) {
  // The sse2 singles are themselves checked against the plain kernels by the equivalence table.
  if (detect_cpu_level() < 2) GTEST_SKIP() << "no SSE2 on this processor";
  test::rng gen(test::test_seed() + 2);
  alignas(16) int16_t first[64], second[64];
  for (const reduced_variant& v : reduced_variants) {
    SCOPED_TRACE(v.name);
    for (int i = 0; i < test::idct_edge_case_count + 3000; ++i) {
      if (i < test::idct_edge_case_count) {
        test::idct_edge_block(i, first);
        test::idct_edge_block(test::idct_edge_case_count - 1 - i, second);
      } else {
        test::fill_block(gen, test::block_kinds[i % test::block_kind_count], first);
        test::fill_block(gen, test::block_kinds[gen.uniform(0, test::block_kind_count - 1)],
                         second);
      }
      // Each block writes four bytes per row at its place, so two places in different 4-byte
      // columns never share a byte; the rows are free, and the second may come first.
      const int row_a = gen.uniform(0, v.last_row), column_a = gen.uniform(0, 7);
      const int row_b = gen.uniform(0, v.last_row);
      const int column_b = (column_a + gen.uniform(1, 7)) % 8;
      alignas(16) int16_t a[64], b[64], c[64], d[64];
      std::memcpy(a, first, sizeof a);
      std::memcpy(b, second, sizeof b);
      std::memcpy(c, first, sizeof c);
      std::memcpy(d, second, sizeof d);
      pixel_area want(0xA5), got(0xA5);
      v.single(a, want.at(row_a, 4 * column_a));
      v.single(b, want.at(row_b, 4 * column_b));
      v.pair(c, d, got.at(row_a, 4 * column_a), got.at(row_b, 4 * column_b));
      ASSERT_TRUE(want == got) << "case " << i << " at (" << row_a << ", " << 4 * column_a
                               << ") and (" << row_b << ", " << 4 * column_b << "), seed "
                               << test::test_seed() << ":" << test::describe_difference(want, got);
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

// Every reconstruction routine, by the decode flags that choose it.
enum class mode { full, half_width, quarter, first_field, second_field };
void reconstruct(mode m, mb_work* work) {
  switch (m) {
    case mode::full: return reconstruct_mb_full(work);
    case mode::half_width: return reconstruct_mb_half_width(work);
    case mode::quarter: return reconstruct_mb_quarter(0, work);
    case mode::first_field:
      return reconstruct_mb_quarter(ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD, work);
    case mode::second_field: return reconstruct_mb_quarter(ZOK_DECODE_SINGLE_FIELD, work);
  }
}

TEST_F(IdctPairSelection, OnlyBesideTheLevelTwoRowAndMacroblocksAreUnchanged) {
  for (int level : {-1, 0, 1, 2}) {
    select_kernels(level);
    const bool reduced = level == 2, full = reduced && cpu_has_avx2();
    const decoder_pair_kernels& p = decoder_pair_slots;
    EXPECT_EQ(p.idct_full_frame != nullptr, full) << "level " << level;
    EXPECT_EQ(p.idct_full_field != nullptr, full) << "level " << level;
    for (const reduced_pair r : {p.idct_half_frame, p.idct_half_field, p.idct_quarter_frame,
                                 p.idct_quarter_field_top, p.idct_quarter_field_bottom,
                                 p.idct_quarter_top_lines, p.idct_quarter_bottom_lines})
      EXPECT_EQ(r != nullptr, reduced) << "level " << level;
  }
  if (detect_cpu_level() < 2) GTEST_SKIP() << "no SSE2 on this processor";
  select_kernels(2);
  const decoder_pair_kernels pairs = decoder_pair_slots;
  decoder_slots.decode_mb_coefficients = no_decode;
  test::rng gen(test::test_seed() + 1);
  const mode modes[] = {mode::full, mode::half_width, mode::quarter, mode::first_field,
                        mode::second_field};
  for (int trial = 0; trial < 1000; ++trial) {
    const mode m = modes[trial % 5];
    field_dct_ = (trial / 5) % 2;
    alignas(32) mb_work with, without;
    std::memset(&with, 0x3C, sizeof with);
    for (auto& block : with.blocks)
      test::fill_block(gen, test::block_kinds[gen.uniform(0, test::block_kind_count - 1)], block);
    std::memcpy(&without, &with, sizeof with);
    decoder_pair_slots = pairs;
    reconstruct(m, &with);
    decoder_pair_slots = decoder_pair_kernels{};
    reconstruct(m, &without);
    pixel_area a(0), b(0);
    std::memcpy(a.bytes, with.pixels, sizeof a.bytes);
    std::memcpy(b.bytes, without.pixels, sizeof b.bytes);
    ASSERT_TRUE(a == b) << "trial " << trial << ", mode " << int(m) << ", field_dct "
                        << field_dct_ << ":" << test::describe_difference(b, a);
  }
  // With other transforms in the slots than the pairs stand for, the pairs stay unused.
  decoder_slots = decoder_rows[portable_row];
  decoder_slots.decode_mb_coefficients = no_decode;
  const auto never_full = +[](int16_t*, int16_t*, uint8_t*) { ADD_FAILURE() << "pair used"; };
  const auto never = +[](int16_t*, int16_t*, uint8_t*, uint8_t*) { ADD_FAILURE() << "pair used"; };
  decoder_pair_slots = {never_full, never_full, never, never, never, never, never, never, never,
                        decoder_rows[2]};
  alignas(32) mb_work work{};
  for (const mode m : modes)
    for (field_dct_ = 0; field_dct_ < 2; ++field_dct_) reconstruct(m, &work);
}
#endif

}  // namespace
}  // namespace zok
