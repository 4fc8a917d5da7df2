// SPDX-License-Identifier: BSD-2-Clause
// Macroblock analysis and its two measuring kernels.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "common/kernel_level.h"
#include "api/kernels.h"
#include "common/rng.h"
#include "encoder/analyse.h"
#include "encoder/measure.h"
#include "encoder/records.h"
#include "zok.h"

namespace zok {
namespace {

// Gives each line one flat luma level, so every difference between two lines counts 16 times in
// the measure. The chroma half, values 16 to 31, is left as it was.
void fill_luma_rows(mb_input& in, const int16_t (&rows)[16]) {
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 16; ++c) in.values[r][c] = rows[r];
}

// The same seed gives the same noise, so a failing case can be repeated exactly.
void fill_chroma_noise(mb_input& in, uint64_t seed) {
  test::rng gen(seed);
  for (auto& row : in.values)
    for (int c = 16; c < 32; ++c) row[c] = int16_t(gen.uniform(-127, 126));
}

// The expected measure is the sum of absolute differences over the 15 pairs of neighbouring lines,
// minus the same sum over the 14 pairs two lines apart. A result above 40 makes a field
// macroblock; 40 itself still gives a frame one.
struct measure_case {
  const char* name;
  mb_input input;
  int32_t measure;
  uint8_t field_dct;  // without the frame-DCT-only flag
};

std::vector<measure_case> measure_cases() {
  std::vector<measure_case> cases;
  // The input is zeroed before fill runs, so a case that sets a single sample has a flat zero
  // background. The noise goes in last and touches chroma alone, so it cannot disturb the luma
  // that fill stored.
  const auto add = [&](const char* name, int32_t measure, uint8_t field, auto fill) {
    measure_case c{name, {}, measure, field};
    fill(c.input);
    fill_chroma_noise(c.input, 7);  // chroma never enters the measure
    cases.push_back(c);
  };
  add("identical lines", 0, 0, [](mb_input& in) {
    const int16_t rows[16] = {-5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5, -5};
    fill_luma_rows(in, rows);
  });
  // All 15 neighbour pairs differ by 200 in 16 columns while lines of one field are equal, so
  // nothing is subtracted: 48000.
  add("alternating lines", 15 * 16 * 200, 1, [](mb_input& in) {
    int16_t rows[16];
    for (int r = 0; r < 16; ++r) rows[r] = int16_t(r % 2 == 0 ? -100 : 100);
    fill_luma_rows(in, rows);
  });
  // The step from -127 to 126 is 253, which gives 60720. That does not fit a signed 16-bit sum.
  add("extreme alternating lines", 15 * 16 * 253, 1, [](mb_input& in) {
    int16_t rows[16];
    for (int r = 0; r < 16; ++r) rows[r] = int16_t(r % 2 == 0 ? -127 : 126);
    fill_luma_rows(in, rows);
  });
  // A pair of lines per field: lines of one field differ more than neighbours.
  add("period of four lines", -16 * 7 * 100, 0, [](mb_input& in) {
    // The levels run 0, 0, 100, 100 and so on. Only 7 of the 15 neighbour pairs differ, but all 14
    // same-field pairs do, so the measure is 16 * 100 * (7 - 14), a negative number that must keep
    // its sign.
    int16_t rows[16];
    for (int r = 0; r < 16; ++r) rows[r] = int16_t((r / 2) % 2 == 0 ? 0 : 100);
    fill_luma_rows(in, rows);
  });
  // One raised sample on line 1: two neighbour differences, one same-field difference.
  add("threshold 40", 40, 0, [](mb_input& in) { in.values[1][5] = 40; });
  // The 41 is split as 20 and 21 over the first and last luma columns, so a measure that skips
  // either edge column falls short.
  add("threshold 41", 41, 1, [](mb_input& in) {
    in.values[1][0] = 20;
    in.values[1][15] = 21;
  });
  add("line 14, 41", 41, 1, [](mb_input& in) { in.values[14][9] = -41; });
  return cases;
}

TEST(FieldMeasure, LineDifferences) {
  for (const auto& c : measure_cases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(plain::field_measure(&c.input.values[0][0]), c.measure);
  }
}

// The cases sit on both sides of each limit. Cb must lie in -59 to -8, and the least Cr depends on
// Cb: 23 at Cb -8, but 31 at Cb -12.
struct red_case {
  int16_t cr, cb;
  int32_t red;
};
constexpr red_case red_cases[] = {
    {30, -12, 0}, {31, -12, 1},  {23, -8, 1},   {22, -8, 0},     {126, -7, 0},
    {126, -8, 1}, {126, -59, 1}, {126, -60, 0}, {-127, -127, 0}, {0, 0, 0},
};

TEST(ChromaRedTest, Boundaries) {
  for (const int32_t pitch : {32, 64}) {
    for (const auto& c : red_cases) {
      for (const int position : {0, 27, 63}) {  // pair (row, k) = position / 8, position % 8
        SCOPED_TRACE(::testing::Message() << "Cr " << c.cr << ", Cb " << c.cb << ", pitch " << pitch
                                          << ", position " << position);
        alignas(16) mb_input in{};
        const int row = position / 8 * (pitch / 32), k = position % 8;
        in.values[row][16 + k] = c.cr;
        in.values[row][24 + k] = c.cb;
        EXPECT_EQ(plain::chroma_red_test(&in.values[0][16], pitch), c.red);
      }
    }
  }
}

TEST(ChromaRedTest, ReadsOnlyItsBlock) {
  struct outside_case {
    const char* name;
    int row, value;  // where a red pair (Cr at value, Cb at value + 8) sits
    int32_t pitch;
  };
  const outside_case cases[] = {
      {"row 8 of a frame block", 8, 16, 32},
      {"odd row of a field block", 3, 16, 64},
      {"luma beside the block", 0, 8, 32},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    alignas(16) mb_input in{};
    in.values[c.row][c.value] = 100;
    in.values[c.row][c.value + 8] = -50;
    EXPECT_EQ(plain::chroma_red_test(&in.values[0][16], c.pitch), 0);
  }
}

// ---- analyse_mb ----

// Runs analyse_mb on the live slots, which each test fills for a kernel row.
class Analyse : public ::testing::Test {
 protected:
  // Copies the whole row, so a test can then replace single slots without changing encoder_rows.
  // Such replacements must come after this call, which overwrites them.
  static void use_row(int row) { encoder_slots = encoder_rows[row]; }

 private:
  test::kernel_slots_scope slots_;
};

int measure_calls = 0;
// Counts the call and returns the plain measure, so the decision under test rests on the same
// values that FieldMeasure checks.
int32_t counting_measure(const int16_t* mb_input) {
  ++measure_calls;
  return plain::field_measure(mb_input);
}

TEST_F(Analyse, FieldDecision) {
  for (int row = 0; row < kernel_row_count; ++row) {
    if (!test::row_runs_here(row)) continue;
    use_row(row);
    encoder_slots.field_measure = counting_measure;
    for (const auto& c : measure_cases()) {
      for (const uint32_t flags : {0u, uint32_t{ZOK_ENCODE_FRAME_DCT_ONLY}}) {
        SCOPED_TRACE(::testing::Message()
                     << c.name << ", row " << row << ", flags 0x" << std::hex << flags);
        mb_record record{};
        record.field_dct = 1;  // left from an earlier macroblock
        measure_calls = 0;
        analyse_mb(c.input, record, flags);
        // With the frame-only flag the stale 1 must be cleared to 0 without the measure being run
        // at all.
        if (flags) {
          EXPECT_EQ(record.field_dct, 0);
          EXPECT_EQ(measure_calls, 0);
        } else {
          EXPECT_EQ(record.field_dct, c.field_dct);
          EXPECT_EQ(measure_calls, 1);
        }
      }
    }
  }
}

// Block sources, in rows and values of mb_input.
struct block_source {
  int frame_row, field_row, value;
  bool luma;
};
constexpr block_source block_sources[8] = {
    {0, 0, 0, true},   {0, 0, 8, true},   {8, 1, 0, true},   {8, 1, 8, true},
    {0, 0, 16, false}, {8, 1, 16, false}, {0, 0, 24, false}, {8, 1, 24, false},
};

// Every block of a random macroblock equals the row's own kernel on the block's source.
TEST_F(Analyse, TransformsEveryBlockFromItsSource) {
  test::rng gen(test::test_seed());
  for (int row = 0; row < kernel_row_count; ++row) {
    if (!test::row_runs_here(row)) continue;
    use_row(row);
    // Expected results come from the row's table, not from the live slots that analyse_mb uses.
    const encoder_kernels& k = encoder_rows[row];
    for (int n = 0; n < 20; ++n) {
      alignas(16) mb_input in;
      const bool field = n % 2 == 1;
      for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 32; ++c) {
          // Lines of opposite fields far apart make a field macroblock.
          const int base = c < 16 && field ? (r % 2 == 0 ? -90 : 90) : 0;
          // Neighbouring luma lines of a field case differ by at least 180 - 72 = 108 per sample
          // and same-field lines by at most 72, so the measure is far above 40 whatever the seed.
          // Samples stay within -126 to 126.
          in.values[r][c] = int16_t(base + gen.uniform(-36, 36));
        }
      }
      mb_record record{};
      // Random lines without the offset could still measure above 40, so the frame cases are
      // forced by the flag.
      analyse_mb(in, record, field ? 0 : ZOK_ENCODE_FRAME_DCT_ONLY);
      ASSERT_EQ(record.field_dct, field ? 1 : 0) << "case " << n;
      for (int b = 0; b < 8; ++b) {
        SCOPED_TRACE(::testing::Message() << "row " << row << ", case " << n << ", block " << b
                                          << ", seed " << test::test_seed());
        const block_source& s = block_sources[b];
        const int16_t* source = &in.values[field ? s.field_row : s.frame_row][s.value];
        const auto fdct = s.luma ? (field ? k.fdct_luma_field : k.fdct_luma_frame)
                                 : (field ? k.fdct_chroma_field : k.fdct_chroma_frame);
        alignas(16) int16_t want[64];
        const int32_t activity = fdct(source, want);
        EXPECT_EQ(std::memcmp(record.blocks[b].coefficients, want, sizeof want), 0);
        EXPECT_EQ(record.blocks[b].block_activity, activity);
      }
    }
  }
}

TEST_F(Analyse, RedFlagsFollowTheMacroblockKind) {
  struct red_place {
    int row;
    uint32_t flags;
    uint8_t red4, red5;
  };
  const red_place cases[] = {
      {0, ZOK_ENCODE_FRAME_DCT_ONLY, 1, 0},
      {7, ZOK_ENCODE_FRAME_DCT_ONLY, 1, 0},
      {8, ZOK_ENCODE_FRAME_DCT_ONLY, 0, 1},
      {15, ZOK_ENCODE_FRAME_DCT_ONLY, 0, 1},
      {3, 0, 0, 1},
      {14, 0, 1, 0},
      {-1, 0, 0, 0},
      {-1, ZOK_ENCODE_FRAME_DCT_ONLY, 0, 0},
  };
  for (int row = 0; row < kernel_row_count; ++row) {
    if (!test::row_runs_here(row)) continue;
    use_row(row);
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << "kernel row " << row << ", red in line " << c.row
                                        << ", flags 0x" << std::hex << c.flags);
      alignas(16) mb_input in{};
      for (int r = 0; r < 16; ++r)
        for (int v = 0; v < 16; ++v) in.values[r][v] = int16_t(r % 2 == 0 ? -100 : 100);
      if (c.row >= 0) {
        // 31 is the least Cr that passes with Cb -12. The pair sits in column 4 of both chroma
        // blocks.
        in.values[c.row][20] = 31;
        in.values[c.row][28] = -12;
      }
      mb_record record{};
      analyse_mb(in, record, c.flags);
      ASSERT_EQ(record.field_dct, c.flags ? 0 : 1);
      EXPECT_EQ(record.blocks[4].red_flag, c.red4);
      EXPECT_EQ(record.blocks[5].red_flag, c.red5);
    }
  }
}

// Stand-in transforms that return the activity the test sets for the block's source.
int32_t fake_activity[16 * 32];
// Must point to the macroblock being analysed before the fakes run, since they find a block by its
// offset from here.
const mb_input* fake_input = nullptr;
int32_t fake_fdct(const int16_t* source, int16_t* coefficients) {
  std::memset(coefficients, 0, 64 * sizeof(int16_t));
  return fake_activity[source - &fake_input->values[0][0]];
}
// For chroma, first + 8 is the Cb block beside the Cr one, so the results come in the order of
// blocks 4, 6, 5, 7.
fdct_quad_activities fake_fdct_quad(const int16_t* first, const int16_t* second, int16_t* a,
                                    int16_t* b, int16_t* c, int16_t* d) {
  return {{fake_fdct(first, a), fake_fdct(first + 8, b), fake_fdct(second, c),
           fake_fdct(second + 8, d)}};
}

TEST_F(Analyse, ClassBoundaries) {
  // Each pair of neighbouring activities straddles a class limit: 16, 48 and 1012 for luma, 252,
  // 508 and 1012 for red Cr, 16 and 96 for other Cr, and 16 for Cb.
  struct class_case {
    int32_t activity;
    uint8_t luma, cr_red, cr, cb;
  };
  constexpr class_case cases[] = {
      {0, 0, 0, 1, 2},    {15, 0, 0, 1, 2},    {16, 1, 0, 2, 3},  {47, 1, 0, 2, 3},
      {48, 2, 0, 2, 3},   {95, 2, 0, 2, 3},    {96, 2, 0, 3, 3},  {251, 2, 0, 3, 3},
      {252, 2, 1, 3, 3},  {507, 2, 1, 3, 3},   {508, 2, 2, 3, 3}, {1011, 2, 2, 3, 3},
      {1012, 3, 3, 3, 3}, {32767, 3, 3, 3, 3},
  };
  use_row(portable_row);
  // A frame macroblock takes its transforms from the two quad slots, so these are the ones to
  // replace; the other slots stay those of the portable row.
  encoder_slots.fdct_luma_frame_quad = encoder_slots.fdct_chroma_frame_quad = fake_fdct_quad;
  for (const auto& c : cases) {
    for (const int red_block : {4, 5}) {
      SCOPED_TRACE(::testing::Message()
                   << "activity " << c.activity << ", red block " << red_block);
      alignas(16) mb_input in{};
      const int red_row = red_block == 4 ? 2 : 10;
      in.values[red_row][17] = 60;
      in.values[red_row][25] = -20;
      fake_input = &in;
      for (const auto& s : block_sources) fake_activity[s.frame_row * 32 + s.value] = c.activity;
      mb_record record{};
      analyse_mb(in, record, ZOK_ENCODE_FRAME_DCT_ONLY);
      for (int b = 0; b < 8; ++b) EXPECT_EQ(record.blocks[b].block_activity, c.activity);
      for (int b = 0; b < 4; ++b) EXPECT_EQ(record.blocks[b].block_class, c.luma) << b;
      EXPECT_EQ(record.blocks[red_block].block_class, c.cr_red);
      // 9 - red_block is the other Cr block, 5 for 4 and 4 for 5. At activity 96 it is class 3
      // while the red one is still class 0.
      EXPECT_EQ(record.blocks[9 - red_block].block_class, c.cr);
      EXPECT_EQ(record.blocks[6].block_class, c.cb);
      EXPECT_EQ(record.blocks[7].block_class, c.cb);
    }
  }
}

}  // namespace
}  // namespace zok
