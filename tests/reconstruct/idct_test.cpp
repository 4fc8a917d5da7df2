// SPDX-License-Identifier: BSD-2-Clause
// The plain inverse transforms, full and reduced size: known blocks, the 16-bit wrap, what
// each routine leaves untouched, and the relations between the reduced routines.
#include <gtest/gtest.h>

#include <cstring>

#include "common/idct_blocks.h"
#include "common/rng.h"
#include "idct_model.h"
#include "reconstruct/idct_full.h"
#include "reconstruct/idct_reduced.h"

namespace zok {
namespace {

using test::block_kind;
using test::pixel_area;
using idct = void (*)(int16_t*, uint8_t*);

// Pairs a plain kernel with the model stage that computes the same rows on its own, so one table
// drives the tests of every size.
struct kernel_case {
  const char* name;
  idct run;
  test::model::stage stage;
  // Bytes between output rows. A row of pixel_area is 32 bytes, so 32 fills successive area rows
  // and 64 fills every other one.
  int pitch;
};
// The order is part of the contract: later tests pick entries by number, and the last test takes
// everything from index 2 on as a reduced routine. Insert or move an entry and those indices must
// follow. Note that quarter_field_bottom is modelled by row-pair means, not by the odd rows that
// quarter_bottom_lines gives.
const kernel_case kernels[] = {
    {"full_frame", plain::idct_full_frame, test::model::stage::full, 32},
    {"full_field", plain::idct_full_field, test::model::stage::full, 64},
    {"half_frame", plain::idct_half_frame, test::model::stage::all_rows, 32},
    {"half_field", plain::idct_half_field, test::model::stage::all_rows, 64},
    {"quarter_frame", plain::idct_quarter_frame, test::model::stage::frame_quarter, 32},
    {"quarter_field_top", plain::idct_quarter_field_top, test::model::stage::even_rows, 64},
    {"quarter_field_bottom", plain::idct_quarter_field_bottom, test::model::stage::row_pairs, 64},
    {"quarter_top_lines", plain::idct_quarter_top_lines, test::model::stage::even_rows, 32},
    {"quarter_bottom_lines", plain::idct_quarter_bottom_lines, test::model::stage::odd_rows, 32},
};

int columns_of(const kernel_case& k) { return k.stage == test::model::stage::full ? 8 : 4; }

// Runs a kernel on a copy of the block into a canary-filled area at (row 0, byte 8).
pixel_area run_kernel(const kernel_case& k, const int16_t* block, uint8_t canary = 0xA5) {
  // The kernel takes a mutable pointer, so it works on a copy; callers pass the same block to the
  // model or to a second kernel afterwards.
  alignas(16) int16_t scratch[64];
  std::memcpy(scratch, block, sizeof scratch);
  pixel_area area(canary);
  k.run(scratch, area.at(0, 8));
  return area;
}

// What the independent evaluation says the same call leaves in the area.
pixel_area model_area(const kernel_case& k, const int16_t* block, uint8_t canary = 0xA5) {
  // Filled just for the rows and columns of the stage, the rest staying uninitialised, so the copy
  // loop below must keep to rows and columns_of(k).
  int out[8][8];
  const int rows = test::model::transform(block, k.stage, out);
  pixel_area area(canary);
  // Turns the pitch into area rows: 32 gives 1, and 64 gives 2, so the eight rows of full_field
  // land on area rows 0, 2, ... 14.
  const int row_step = k.pitch / 32;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < columns_of(k); ++c) *area.at(r * row_step, 8 + c) = uint8_t(out[r][c]);
  // Bytes outside the block still hold the canary, so comparing whole areas checks the sample
  // values and stray writes at once.
  return area;
}

// Rows of the output (row k at k * pitch from the destination at (0, 8)).
int output_rows(const kernel_case& k) {
  // Must agree with the count that model::transform returns for the stage: the model writes that
  // many rows, while the tests read back this many.
  const auto s = k.stage;
  return s == test::model::stage::full || s == test::model::stage::all_rows ? 8 : 4;
}
// Takes an output row, not an area row: row 3 of full_field is read from area row 6. Frame and
// field kernels can therefore share one table of expected samples.
uint8_t sample(const pixel_area& area, const kernel_case& k, int row, int column) {
  return area.bytes[row * (k.pitch / 32)][8 + column];
}

TEST(Idct, ZerosAndDcGiveFlatBlocksAtEverySize) {
  // DC 64 * d gives 128 + floor((d + 1) / 2), clamped to 0..255.
  struct dc_case {
    int d, want;
  };
  // With d = 10 the model halves 640 to 320, adds the bias 8224 and shifts 8544 right by 6, giving
  // 133. The small odd values pin the rounding: 1 gives 129 but -1 gives 128. At the ends, 253
  // reaches 255 unaided, 255 would give 256 and is clamped, and -256 lands exactly on 0.
  const dc_case dc_cases[] = {{0, 128},   {10, 133}, {-1, 128}, {-2, 127},  {255, 255},
                              {-256, 0},  {1, 129},  {-3, 127}, {200, 228}, {-200, 28},
                              {253, 255}, {-255, 1}, {-254, 1}};
  for (const kernel_case& k : kernels) {
    for (const dc_case& dc : dc_cases) {
      SCOPED_TRACE(::testing::Message() << k.name << ", d " << dc.d);
      alignas(16) int16_t block[64] = {};
      block[0] = int16_t(64 * dc.d);
      const int want = dc.want;
      const pixel_area area = run_kernel(k, block);
      for (int r = 0; r < output_rows(k); ++r)
        for (int c = 0; c < columns_of(k); ++c)
          ASSERT_EQ(sample(area, k, r, c), want) << r << "," << c;
    }
  }
}

// An element is 8 * u + v with u the horizontal and v the vertical frequency, so element 1 varies
// down the rows, 8 across the columns and 9 both ways.
TEST(Idct, SingleCoefficientsAtFullSize) {
  struct single_case {
    int element;
    uint8_t rows[8][8];
  };
  // Literal bytes rather than model output, so a mistake shared by kernel and model still shows.
  // The table for element 9 is symmetric and would not reveal swapped axes; those for 1 and 8
  // differ in range, 122..134 against 125..131, and would.
  const single_case cases[] = {
      {1,
       {{134, 134, 134, 134, 134, 134, 134, 134},
        {133, 133, 133, 133, 133, 133, 133, 133},
        {132, 132, 132, 132, 132, 132, 132, 132},
        {129, 129, 129, 129, 129, 129, 129, 129},
        {127, 127, 127, 127, 127, 127, 127, 127},
        {124, 124, 124, 124, 124, 124, 124, 124},
        {123, 123, 123, 123, 123, 123, 123, 123},
        {122, 122, 122, 122, 122, 122, 122, 122}}},
      {8,
       {{131, 131, 130, 129, 127, 126, 125, 125},
        {131, 131, 130, 129, 127, 126, 125, 125},
        {131, 131, 130, 129, 127, 126, 125, 125},
        {131, 131, 130, 129, 127, 126, 125, 125},
        {131, 131, 130, 129, 127, 126, 125, 125},
        {131, 131, 130, 129, 127, 126, 125, 125},
        {131, 131, 130, 129, 127, 126, 125, 125},
        {131, 131, 130, 129, 127, 126, 125, 125}}},
      {9,
       {{134, 133, 132, 129, 127, 124, 123, 122},
        {133, 132, 131, 129, 127, 125, 124, 123},
        {132, 131, 130, 129, 127, 126, 125, 124},
        {129, 129, 129, 128, 128, 127, 127, 127},
        {127, 127, 127, 128, 128, 129, 129, 129},
        {124, 125, 126, 127, 129, 130, 131, 132},
        {123, 124, 125, 127, 129, 131, 132, 133},
        {122, 123, 124, 127, 129, 132, 133, 134}}},
  };
  // Both kernels must give the same samples, since they differ in pitch alone and sample() allows
  // for that.
  for (const kernel_case& k : {kernels[0], kernels[1]}) {
    for (const single_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << k.name << ", element " << c.element);
      alignas(16) int16_t block[64] = {};
      block[c.element] = 400;
      const pixel_area area = run_kernel(k, block);
      for (int r = 0; r < 8; ++r)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(sample(area, k, r, x), c.rows[r][x]) << r << "," << x;
    }
  }
}

TEST(Idct, SingleCoefficientsAtReducedSizes) {
  struct reduced_case {
    int kernel;  // index into kernels
    int element;
    int rows;
    // Cases with four rows leave the last four zero; the loop stops at rows and does not compare
    // them.
    uint8_t samples[8][4];
  };
  // For element 1 the entries follow from the half_frame rows 134, 133, 132, 129, 127, 124, 123,
  // 122. Kernels 5 and 7 keep rows 0, 2, 4, 6, and kernel 8 keeps the odd ones. Kernel 4 keeps
  // rows 0 and 4 and averages 1 with 3 and 5 with 7, giving 134, 131, 127, 123. Kernel 6 averages
  // neighbouring rows, giving 134, 130, 126, 122.
  const reduced_case cases[] = {
      {2,
       8,
       8,
       {{131, 129, 127, 125},
        {131, 129, 127, 125},
        {131, 129, 127, 125},
        {131, 129, 127, 125},
        {131, 129, 127, 125},
        {131, 129, 127, 125},
        {131, 129, 127, 125},
        {131, 129, 127, 125}}},
      {2,
       1,
       8,
       {{134, 134, 134, 134},
        {133, 133, 133, 133},
        {132, 132, 132, 132},
        {129, 129, 129, 129},
        {127, 127, 127, 127},
        {124, 124, 124, 124},
        {123, 123, 123, 123},
        {122, 122, 122, 122}}},
      {4,
       1,
       4,
       {{134, 134, 134, 134}, {131, 131, 131, 131}, {127, 127, 127, 127}, {123, 123, 123, 123}}},
      {5,
       1,
       4,
       {{134, 134, 134, 134}, {132, 132, 132, 132}, {127, 127, 127, 127}, {123, 123, 123, 123}}},
      {7,
       1,
       4,
       {{134, 134, 134, 134}, {132, 132, 132, 132}, {127, 127, 127, 127}, {123, 123, 123, 123}}},
      {6,
       1,
       4,
       {{134, 134, 134, 134}, {130, 130, 130, 130}, {126, 126, 126, 126}, {122, 122, 122, 122}}},
      {8,
       1,
       4,
       {{133, 133, 133, 133}, {129, 129, 129, 129}, {124, 124, 124, 124}, {122, 122, 122, 122}}},
  };
  for (const reduced_case& c : cases) {
    const kernel_case& k = kernels[c.kernel];
    SCOPED_TRACE(::testing::Message() << k.name << ", element " << c.element);
    // Stops before the loop if the index names a kernel of another height, as could happen after a
    // change to the kernels table.
    ASSERT_EQ(output_rows(k), c.rows);
    alignas(16) int16_t block[64] = {};
    block[c.element] = 400;
    const pixel_area area = run_kernel(k, block);
    for (int r = 0; r < c.rows; ++r)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(sample(area, k, r, x), c.samples[r][x]) << r << "," << x;
  }
}

// Blocks whose samples leave 0..255 on both sides, and blocks of every kind including ones
// whose intermediates wrap: each kernel gives the independent evaluation's bytes and writes
// nothing outside its rows and columns.
TEST(Idct, MatchesIndependentEvaluationAndTouchesNothingElse) {
  struct clamp_case {
    const char* name;
    int16_t dc, element_1, element_8;
  };
  // A DC of 64 * 250 alone gives 253, so a modest ramp on top crosses 255; its negative gives 3,
  // and the ramp crosses 0.
  const clamp_case clamp_cases[] = {
      {"bright ramp", 64 * 250, 3000, 0},
      {"dark ramp", -64 * 250, 0, -3000},
      {"both ends", 0, 12000, 12000},
  };
  for (const kernel_case& k : kernels) {
    SCOPED_TRACE(k.name);
    for (const clamp_case& c : clamp_cases) {
      SCOPED_TRACE(c.name);
      alignas(16) int16_t block[64] = {};
      block[0] = c.dc;
      block[1] = c.element_1;
      block[8] = c.element_8;
      const pixel_area got = run_kernel(k, block);
      EXPECT_TRUE(got == model_area(k, block))
          << test::describe_difference(model_area(k, block), got);
      // This checks the input, not the kernel. One end is enough, because the bright ramp stays
      // well above 0 and the dark one well below 255.
      bool low = false, high = false;
      for (int r = 0; r < output_rows(k); ++r)
        for (int x = 0; x < columns_of(k); ++x) {
          low |= sample(got, k, r, x) == 0;
          high |= sample(got, k, r, x) == 255;
        }
      EXPECT_TRUE(low || high) << "the case does not reach the clamp";
    }
    // Created inside the kernel loop, so every kernel starts again from the seed and its failures
    // do not depend on the kernels before it.
    test::rng gen(test::test_seed());
    for (int i = 0; i < 300; ++i) {
      const block_kind kind = test::block_kinds[i % test::block_kind_count];
      alignas(16) int16_t block[64];
      test::fill_block(gen, kind, block);
      // A stray write that happens to store the canary's own value goes unseen, so two values take
      // turns.
      const uint8_t canary = (i & 1) ? 0xA5 : 0x00;
      const pixel_area want = model_area(k, block, canary);
      const pixel_area got = run_kernel(k, block, canary);
      ASSERT_TRUE(want == got) << test::block_kind_name(kind) << " case " << i << ", seed "
                               << test::test_seed() << ":" << test::describe_difference(want, got);
    }
  }
}

TEST(Idct, ExtremePatternsWrapAsSixteenBitLanes) {
  // Each pattern drives some sum or product past 16 bits; the model wraps at every step.
  struct pattern {
    const char* name;
    // The index moves by one with u and by two with v. "alternating" thus flips sign with each
    // step of u and is constant along v, while "min max pairs" flips with each step of v.
    int16_t value(int u, int v) const { return values[(u + 2 * v) % 4]; }
    int16_t values[4];
  };
  // In the model's horizontal pass "all max" makes x[1] + x[7] = 65534, which wraps to -2, and
  // "all min" makes -65536, which wraps to 0. Saturating or wider arithmetic would keep other
  // values there.
  const pattern patterns[] = {
      {"all max", {32767, 32767, 32767, 32767}},
      {"all min", {-32768, -32768, -32768, -32768}},
      {"alternating", {32767, -32768, 32767, -32768}},
      {"min max pairs", {-32768, -32768, 32767, 32767}},
      {"near max", {32766, -32767, 16384, -16385}},
  };
  for (const kernel_case& k : kernels) {
    for (const pattern& p : patterns) {
      SCOPED_TRACE(::testing::Message() << k.name << ", " << p.name);
      alignas(16) int16_t block[64];
      for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) block[8 * u + v] = p.value(u, v);
      const pixel_area want = model_area(k, block);
      const pixel_area got = run_kernel(k, block);
      EXPECT_TRUE(want == got) << test::describe_difference(want, got);
    }
  }
}

TEST(Idct, FieldVariantsAreFrameVariantsAtDoublePitch) {
  // full_field / full_frame, half_field / half_frame, quarter_field_top / quarter_top_lines.
  const int pairs[][2] = {{1, 0}, {3, 2}, {5, 7}};
  test::rng gen(test::test_seed() + 1);
  for (const auto& pair : pairs) {
    const kernel_case& field = kernels[pair[0]];
    const kernel_case& frame = kernels[pair[1]];
    SCOPED_TRACE(field.name);
    for (int i = 0; i < 60; ++i) {
      alignas(16) int16_t block[64];
      test::fill_block(gen, test::block_kinds[i % test::block_kind_count], block);
      const pixel_area frame_out = run_kernel(frame, block);
      // A canary different from the frame run's, so a byte the field kernel should have written
      // but left alone cannot match by both areas holding the same filler.
      const pixel_area field_out = run_kernel(field, block, 0x3C);
      for (int r = 0; r < 16; ++r)
        for (int c = 0; c < 32; ++c) {
          // For half_field this selects bytes 8 to 11 of the even area rows 0 to 14; everything
          // else, the skipped odd rows included, must still be 0x3C.
          const bool written =
              r % 2 == 0 && r / 2 < output_rows(frame) && c >= 8 && c < 8 + columns_of(frame);
          const uint8_t want = written ? frame_out.bytes[r / 2][c] : uint8_t{0x3C};
          ASSERT_EQ(field_out.bytes[r][c], want) << "case " << i << ", row " << r << ", byte " << c;
        }
    }
  }
}

TEST(Idct, LinesOfTheHalfFrameBlock) {
  // top_lines gives rows 0, 2, 4, 6 of half_frame and bottom_lines rows 1, 3, 5, 7.
  const kernel_case& half = kernels[2];
  test::rng gen(test::test_seed() + 2);
  for (int i = 0; i < 120; ++i) {
    alignas(16) int16_t block[64];
    test::fill_block(gen, test::block_kinds[i % test::block_kind_count], block);
    const pixel_area all = run_kernel(half, block);
    const pixel_area top = run_kernel(kernels[7], block);
    const pixel_area bottom = run_kernel(kernels[8], block);
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 4; ++c) {
        // Equality is exact because the line kernels pick rows and average nothing vertically;
        // their horizontal reduction is the one half_frame uses.
        ASSERT_EQ(sample(top, kernels[7], r, c), sample(all, half, 2 * r, c)) << "case " << i;
        ASSERT_EQ(sample(bottom, kernels[8], r, c), sample(all, half, 2 * r + 1, c))
            << "case " << i;
      }
  }
}

TEST(Idct, FrequenciesTheReducedRoutinesNeverRead) {
  // Horizontal frequency 4 (elements 32..39) enters no reduced routine; vertical frequency 4
  // (elements 8u + 4) does not enter quarter_field_bottom.
  test::rng gen(test::test_seed() + 3);
  // Starts past the two full-size kernels, which use all frequencies.
  for (size_t n = 2; n < std::size(kernels); ++n) {
    const kernel_case& k = kernels[n];
    SCOPED_TRACE(k.name);
    // Within each row pair the vertical frequency 4 term enters one row with plus and the other
    // with minus, so it cancels in the mean. The horizontal one cancels in column means in the
    // same way.
    const bool skips_vertical_4 = k.stage == test::model::stage::row_pairs;
    for (int i = 0; i < 60; ++i) {
      alignas(16) int16_t block[64], changed[64];
      test::fill_block(gen, test::block_kinds[i % test::block_kind_count], block);
      std::memcpy(changed, block, sizeof block);
      // The full 16-bit range is used, so even a slight dependence on these elements is likely to
      // show in the samples.
      for (int v = 0; v < 8; ++v) changed[32 + v] = int16_t(gen.uniform(-32768, 32767));
      if (skips_vertical_4)
        for (int u = 0; u < 8; ++u) changed[8 * u + 4] = int16_t(gen.uniform(-32768, 32767));
      ASSERT_TRUE(run_kernel(k, block) == run_kernel(k, changed)) << "case " << i;
    }
  }
  // And they do read the others: a frequency that matters changes the output.
  alignas(16) int16_t block[64] = {}, changed[64] = {};
  // Guards against a vacuous pass, since a kernel that ignored its input would satisfy the loop
  // above. By the model, 2000 is halved to 1000 and added to or taken from the bias, so row 0
  // becomes 144 and row 1 becomes 112 instead of the flat 128.
  changed[4] = 2000;  // vertical frequency 4 reaches half_frame
  EXPECT_FALSE(run_kernel(kernels[2], block) == run_kernel(kernels[2], changed));
}

}  // namespace
}  // namespace zok
