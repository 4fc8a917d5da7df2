// SPDX-License-Identifier: BSD-2-Clause
// The kernel rows themselves: every slot of every row filled, each row's entries of the
// arithmetic of its reference row, the vector rows holding vector kernels in every slot, the
// pair and quad slots equal to two single (or pair) calls of their own row, and the two plain level
// rows differing only where their arithmetic does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kernel_harness.h"
#include "common/kernel_level.h"
#include "encoder/fdct.h"
#include "reconstruct/idct_full.h"

namespace zok::test {
namespace {

bool filled(const kernel_fn& fn) {
  return std::visit([](auto f) { return f != nullptr; }, fn);
}

TEST(KernelRows, EverySlotOfEveryRowIsFilled) {
  for (int row = 0; row < kernel_row_count; ++row)
    for (const kernel_slot& slot : kernel_slots())
      EXPECT_TRUE(filled(slot.of_row(row))) << kernel_row_names[row] << " " << slot.name;
}

// A function held by two rows of different arithmetic would be compared against one reference
// only; the same function in rows of the same reference is fine.
TEST(KernelRows, EachRowHasTheArithmeticOfItsReferenceRow) {
  for (int row = 0; row < kernel_row_count; ++row)
    for (const kernel_slot& slot : kernel_slots()) {
      const kernel_variant& v = variant_in_row(slot, row);
      EXPECT_TRUE(v.reference == slot.of_row(reference_row_of(row)))
          << kernel_row_names[row] << " holds " << v.name() << ", whose reference is not the "
          << kernel_row_names[reference_row_of(row)] << " row's";
    }
}

#if ZOK_HAVE_X86_SIMD
// The vector rows hold no plain kernel: every slot has a vector kernel (or a pair wrapped from
// two), the AVX2 row is more than a copy of the SSE2 row, and the AVX-512 row more than a copy
// of the AVX2 row, whose kernels it holds elsewhere.
TEST(KernelRows, VectorRowsHoldVectorKernels) {
  int avx2_slots = 0, avx512_slots = 0;
  for (const kernel_slot& slot : kernel_slots()) {
    for (const int row : {int(sse2_row), int(avx2_row), int(avx512_row)})
      EXPECT_FALSE(slot.of_row(row) == slot.of_row(portable_row))
          << kernel_row_names[row] << " " << slot.name;
    avx2_slots += slot.of_row(avx2_row) != slot.of_row(sse2_row);
    avx512_slots += slot.of_row(avx512_row) != slot.of_row(avx2_row);
  }
  EXPECT_GT(avx2_slots, 0);
  EXPECT_GT(avx512_slots, 0);
  const idct_kernels& t = idct_rows[avx512_row];
  EXPECT_EQ(t.idct_full_frame_quad, &avx512::idct_full_frame_quad);
  EXPECT_EQ(t.idct_full_field_quad, &avx512::idct_full_field_quad);
  EXPECT_EQ(decoder_rows[avx512_row].decode_mb_coefficients_after,
            &avx2::decode_mb_coefficients_after_quads);
  EXPECT_EQ(encoder_rows[avx512_row].quantise_mb, &avx512::mb_ac_bits);
  EXPECT_EQ(encoder_rows[avx512_row].fdct_luma_frame_quad, &avx512::fdct_luma_frame_quad);
  EXPECT_EQ(encoder_rows[avx512_row].write_group, encoder_rows[avx2_row].write_group);
  EXPECT_EQ(pixel_writer_rows[avx512_row][1], pixel_writer_rows[avx2_row][1]);
}
#endif

// Levels 0 and 1 decode with the same routines and differ only in the forward transforms
// (the 32-bit arithmetic at level 0).
TEST(KernelRows, LevelsZeroAndOneDifferOnlyInTheForwardTransforms) {
  for (const kernel_slot& slot : kernel_slots()) {
    const bool differ = !(slot.of_row(level0_row) == slot.of_row(level1_row));
    EXPECT_EQ(differ, slot.name.rfind("fdct", 0) == 0) << slot.name;
  }
  EXPECT_EQ(encoder_rows[level0_row].fdct_luma_frame, &scalar32::fdct_luma_frame);
  EXPECT_EQ(encoder_rows[level1_row].fdct_luma_frame, &plain::fdct_luma_frame);
}

// The portable row's pairs, the references of every pair, are two calls of its singles.
TEST(KernelRows, PortablePairsAreTwoSingleCalls) {
  const idct_kernels& t = idct_rows[portable_row];
  rng gen(test_seed());
  alignas(16) int16_t left[64], right[64], a[64], b[64];
  // The transforms use their blocks as scratch: each call gets fresh copies.
  const auto copy = [](int16_t* to, const int16_t* from) {
    std::memcpy(to, from, 64 * sizeof(int16_t));
  };
  const auto fresh = [&](const int16_t* first, const int16_t* second) {
    copy(a, first);
    copy(b, second);
  };
  for (int i = 0; i < 200; ++i) {
    fill_block(gen, block_kinds[i % block_kind_count], left);
    fill_block(gen, block_kinds[(i / 3) % block_kind_count], right);
    pixel_area want(0x11), got(0x11);
    fresh(left, right);
    t.idct_full_field(a, want.at(1, 16));
    t.idct_full_field(b, want.at(1, 24));
    fresh(left, right);
    t.idct_full_field_pair(a, b, got.at(1, 16));
    ASSERT_TRUE(want == got) << describe_difference(want, got);
    // A band of four: the first block at byte 0, the others 8, 16 and 24 bytes on.
    alignas(16) int16_t c[64], d[64];
    fresh(left, right);
    t.idct_full_frame(a, want.at(8, 0));
    t.idct_full_frame(b, want.at(8, 8));
    fresh(right, left);
    t.idct_full_frame(a, want.at(8, 16));
    t.idct_full_frame(b, want.at(8, 24));
    fresh(left, right);
    copy(c, right);
    copy(d, left);
    t.idct_full_frame_quad(a, b, c, d, got.at(8, 0));
    ASSERT_TRUE(want == got) << describe_difference(want, got);
    fresh(left, right);
    t.idct_quarter_frame(a, want.at(12, 0));
    t.idct_quarter_frame(b, want.at(0, 28));
    fresh(left, right);
    t.idct_quarter_frame_pair(a, b, got.at(12, 0), got.at(0, 28));
    ASSERT_TRUE(want == got) << describe_difference(want, got);
  }
  alignas(16) mb_input in;
  for (int i = 0; i < 90; ++i) {
    fill_input(gen, i % input_kind_count, in);
    const encoder_kernels& e = encoder_rows[portable_row];
    alignas(16) int16_t want_left[64], want_right[64], got_left[64], got_right[64];
    const int16_t* source = &in.values[1][16];
    const int32_t want_a = e.fdct_chroma_field(source, want_left);
    const int32_t want_b = e.fdct_chroma_field(source + 8, want_right);
    const fdct_activities got = e.fdct_chroma_field_pair(source, got_left, got_right);
    ASSERT_EQ(got.left, want_a);
    ASSERT_EQ(got.right, want_b);
    ASSERT_EQ(std::memcmp(want_left, got_left, sizeof want_left), 0);
    ASSERT_EQ(std::memcmp(want_right, got_right, sizeof want_right), 0);
    // The quads are two pair calls, in the order of their outputs.
    alignas(16) int16_t want_blocks[4][64], got_blocks[4][64];
    const int16_t* const first = &in.values[0][0];
    const int16_t* const second = &in.values[8][0];
    const int16_t* const sources[4] = {first, first + 8, second, second + 8};
    int32_t want_activity[4];
    for (int b = 0; b < 4; ++b) want_activity[b] = e.fdct_luma_frame(sources[b], want_blocks[b]);
    const fdct_quad_activities quad = e.fdct_luma_frame_quad(
        first, second, got_blocks[0], got_blocks[1], got_blocks[2], got_blocks[3]);
    for (int b = 0; b < 4; ++b) ASSERT_EQ(quad.block[b], want_activity[b]) << b;
    ASSERT_EQ(std::memcmp(want_blocks, got_blocks, sizeof want_blocks), 0);
  }
}

// The level-2 rows are told apart by the processor, the others by the level alone.
TEST(KernelRows, LevelsMapToRows) {
  EXPECT_EQ(kernel_row_for_level(0), level0_row);
  EXPECT_EQ(kernel_row_for_level(1), level1_row);
  EXPECT_EQ(kernel_row_for_level(2), cpu_has_avx512() ? avx512_row
                                     : cpu_has_avx2() ? avx2_row
                                                      : sse2_row);
  EXPECT_TRUE(!cpu_has_avx512() || cpu_has_avx2());
  EXPECT_EQ(kernel_row_for_level(-1), portable_row);
  EXPECT_EQ(kernel_row_for_level(3), portable_row);
  EXPECT_TRUE(kernel_row_runs_here(portable_row));
}

TEST(KernelSlotsScope, RestoresTheRowAndEverySwappedSlot) {
  const kernel_slots_scope outer(level1_row);
  {
    const kernel_slots_scope scope(portable_row);
    EXPECT_EQ(selected_kernel_row(), portable_row);
    EXPECT_EQ(encoder_slots.fdct_luma_frame, encoder_rows[portable_row].fdct_luma_frame);
    decoder_slots.decode_mb_coefficients = nullptr;
    idct_slots.idct_half_field_pair = nullptr;
    pixel_reader_slots[3] = nullptr;
  }
  EXPECT_EQ(selected_kernel_row(), level1_row);
  EXPECT_EQ(decoder_slots.decode_mb_coefficients, decoder_rows[level1_row].decode_mb_coefficients);
  EXPECT_EQ(idct_slots.idct_half_field_pair, idct_rows[level1_row].idct_half_field_pair);
  EXPECT_EQ(pixel_reader_slots[3], pixel_reader_rows[level1_row][3]);
  EXPECT_EQ(encoder_slots.fdct_luma_frame, encoder_rows[level1_row].fdct_luma_frame);
}

}  // namespace
}  // namespace zok::test
