// SPDX-License-Identifier: BSD-2-Clause
// The level tables and the block quantiser.
#include "encoder/quantise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "common/rng.h"
#include "format/stream_tables.h"

namespace zok {
namespace {

// Checks the lookup tables that turn a coefficient into a level, then the code that applies them
// to blocks and macroblocks. The table tests read entries through level_of, whose offset lets
// negative coefficients index the table, and compare them with worked examples and a
// nearest-square rule. The block tests build inputs by scan position and check the run and level
// list, its terminator and the bit count. The last test uses quantise_block, covered by then, as
// the reference for mb_ac_bits.
int level_of(int matrix_level, int c) { return level_lut(matrix_level)[c + level_lut_offset]; }

// Lets the examples name a step instead of a matrix level. An unknown step is reported as a
// failure, and the 0 returned afterwards is only a filler.
int level_with_step(int step, int c) {
  for (int level = 0; level < matrix_level_count; ++level)
    if (step_multiplier[level] == step) return level_of(level, c);
  ADD_FAILURE() << "no matrix level has step " << step;
  return 0;
}

TEST(LevelLut, Examples) {
  struct lut_case {
    int step, c, level;
  };
  // The pairs sit on either side of a threshold. For step 416, half of 416 squared is 86528: 294
  // squared is 86436 and gives 0, 295 squared is 87025 and gives 1.
  constexpr lut_case cases[] = {
      {3, 2, 0},   {3, 3, 1},       {3, 5, 2},     {3, 8, 3},     {4, 2, 0},     {4, 3, 1},
      {4, 6, 1},   {4, 7, 2},       {4, 10, 2},    {4, 11, 3},    {10, 7, 0},    {10, 8, 1},
      {10, 15, 1}, {10, 16, 2},     {416, 294, 0}, {416, 295, 1}, {416, 657, 1}, {416, 658, 2},
      {3, -5, -2}, {416, -295, -1}, {1, 0, 0},     {2, 0, 0}};
  for (const lut_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "step " << c.step << ", c " << c.c);
    EXPECT_EQ(level_with_step(c.step, c.c), c.level);
  }
}

// The rule in its other form: |c| goes to the multiple n S whose square is nearest to c^2.
TEST(LevelLut, EveryEntryRoundsToTheNearestSquare) {
  for (int level = 0; level < matrix_level_count; ++level) {
    const double step = step_multiplier[level];
    SCOPED_TRACE(::testing::Message() << "matrix level " << level << ", step " << step);
    for (int c = -2048; c <= 2047; ++c) {
      const double a = std::abs(c);
      const double low = std::floor(a / step);
      const double square = a * a;
      // Only the multiples just below and above |c| can be nearest. With step 3 and c = 5, 25 is
      // 16 away from 9 but 11 away from 36, so the level is 2, although 4 still gives 1.
      const double n = std::fabs(low * low * step * step - square) <=
                               std::fabs((low + 1) * (low + 1) * step * step - square)
                           ? low
                           : low + 1;
      // For a negative c with n = 0 the expected value is -0.0, which compares equal to the
      // integer 0.
      ASSERT_EQ(level_of(level, c), c < 0 ? -n : n) << "c " << c;
    }
  }
}

TEST(LevelLut, StepOneIsTheIdentityAndEveryTableIsOdd) {
  for (int c = -2048; c <= 2047; ++c) ASSERT_EQ(level_of(0, c), c);
  // -2048 is left out because it has no positive partner in the table range.
  for (int level = 0; level < matrix_level_count; ++level)
    for (int c = 1; c <= 2047; ++c) ASSERT_EQ(level_of(level, -c), -level_of(level, c)) << level;
}

// A block with the given AC values at scan positions (not elements) and a DC that must never
// be quantised.
block_record block_with(std::initializer_list<std::pair<int, int>> at_scan_position) {
  block_record b{};
  b.coefficients[0] = -200;
  for (auto [position, value] : at_scan_position)
    b.coefficients[scan_order[position]] = int16_t(value);
  // Filling the list with -1 proves that the terminator was written by quantise_block and was not
  // left over from initialisation.
  for (run_level& e : b.run_level_list) e = {-1, -1};
  return b;
}

// run counts the zero levels in scan order between the previous nonzero level, or DC, and this
// one.
struct expected_entry {
  int run, level;
};

TEST(QuantiseBlock, ListsAndBits) {
  struct block_case {
    const char* name;
    block_record block;
    int matrix_level;
    std::vector<expected_entry> list;
  };
  // In the step 416 case, 295 at position 2 gives level 1 after one zero. 294 at position 3
  // quantises to 0, so the -658 at position 10 has run 10 - 2 - 1 = 7 and level -2.
  const block_case cases[] = {
      {"all AC quantise to 0", block_with({{1, 1}, {9, -2}, {63, 2}}), 3, {}},
      {"no AC at all", block_with({}), 0, {}},
      {"first AC position gives run 0", block_with({{1, 5}}), 0, {{0, 5}}},
      {"last position alone gives run 62", block_with({{63, -1}}), 0, {{62, -1}}},
      {"neighbours give a second run 0", block_with({{4, 3}, {5, -7}}), 0, {{3, 3}, {0, -7}}},
      {"step one keeps every value",
       block_with({{1, 255}, {2, -255}, {40, 17}, {63, 1}}),
       0,
       {{0, 255}, {0, -255}, {37, 17}, {22, 1}}},
      {"step 416",
       block_with({{2, 295}, {3, 294}, {10, -658}, {11, -657}}),
       38,
       {{1, 1}, {7, -2}, {0, -1}}},
      {"step 3",
       block_with({{1, 2}, {2, 3}, {3, 5}, {4, 8}, {62, -8}}),
       2,
       {{1, 1}, {0, 2}, {0, 3}, {57, -3}}},
  };
  for (const block_case& c : cases) {
    SCOPED_TRACE(c.name);
    block_record b = c.block;
    const int32_t bits = quantise_block(b, level_lut(c.matrix_level));
    int32_t expected_bits = 0;
    for (size_t i = 0; i < c.list.size(); ++i) {
      SCOPED_TRACE(::testing::Message() << "entry " << i);
      EXPECT_EQ(b.run_level_list[i].run(), c.list[i].run);
      EXPECT_EQ(b.run_level_list[i].level(), c.list[i].level);
      expected_bits += run_level_lengths[code_index(c.list[i].run, c.list[i].level)];
    }
    // The longest real run is 62, so 64 cannot be mistaken for an entry.
    EXPECT_EQ(b.run_level_list[c.list.size()].run(), 64) << "terminator";
    EXPECT_EQ(bits, expected_bits);
    EXPECT_EQ(b.ac_bits, bits);
    EXPECT_EQ(b.coefficients[0], -200);
  }
}

TEST(QuantiseBlock, KnownCodeLengthsAreCounted) {
  // (0, +1) is 3 bits, (0, -2) 4, and run 62 costs the 13-bit level-0 code for run 61 plus
  // the 3-bit code of (0, 1).
  block_record b = block_with({{1, 1}, {2, -2}});
  EXPECT_EQ(quantise_block(b, level_lut(0)), 3 + 4);
  b = block_with({{63, 1}});
  EXPECT_EQ(quantise_block(b, level_lut(0)), 13 + 3);
}

// Values that only a reader outside -127..126 could cause stay inside the tables.
TEST(QuantiseBlock, ExtremeCoefficientsStayInTheCodeRange) {
  block_record b = block_with({{1, 32767}, {2, -32768}, {3, 2047}, {4, -2048}, {5, 300}});
  quantise_block(b, level_lut(0));
  // The step 1 table maps 2047 to itself, so the limit of 255 has to come from quantise_block and
  // not from the table.
  const expected_entry want[] = {{0, 255}, {0, -255}, {0, 255}, {0, -255}, {0, 255}};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(b.run_level_list[i].run(), want[i].run) << i;
    EXPECT_EQ(b.run_level_list[i].level(), want[i].level) << i;
  }
  EXPECT_EQ(b.run_level_list[5].run(), 64);
}

TEST(MbAcBits, EachBlockUsesTheTableOfItsClass) {
  test::rng gen(test::test_seed());
  mb_record r{};
  for (int b = 0; b < 8; ++b) {
    r.blocks[b].block_class = uint8_t(b % 4);
    for (int k = 1; k < 64; ++k) r.blocks[b].coefficients[k] = int16_t(gen.uniform(-300, 300));
  }
  for (int q = 0; q < 16; ++q) {
    SCOPED_TRACE(::testing::Message() << "quant_index " << q);
    // A fixed value unlike nearly every q shows that the argument selects the tables, and lets the
    // check at the end of the loop notice a write to the field.
    r.quant_index = 9;
    const int32_t sum = mb_ac_bits(r, q);
    int32_t expected = 0;
    for (int b = 0; b < 8; ++b) {
      // Quantising a copy keeps the lists that mb_ac_bits left in the record intact for the
      // comparison.
      block_record alone = r.blocks[b];
      expected += quantise_block(alone, level_lut(matrix_level[q][alone.block_class]));
      for (int i = 0; i < 64; ++i) {
        ASSERT_EQ(r.blocks[b].run_level_list[i].run(), alone.run_level_list[i].run());
        ASSERT_EQ(r.blocks[b].run_level_list[i].level(), alone.run_level_list[i].level());
        // The terminator itself is compared before leaving; entries after it carry no meaning.
        if (alone.run_level_list[i].run() == 64) break;
      }
      EXPECT_EQ(r.blocks[b].ac_bits, alone.ac_bits);
    }
    EXPECT_EQ(sum, expected);
    EXPECT_EQ(r.quant_index, 9) << "mb_ac_bits leaves quant_index alone";
  }
}

}  // namespace
}  // namespace zok
