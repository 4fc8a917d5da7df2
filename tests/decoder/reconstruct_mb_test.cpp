// SPDX-License-Identifier: BSD-2-Clause
// Macroblock reconstruction: which transform runs on which block, where its samples land in
// the pixel area, and what stays untouched, for frame and field macroblocks at every size.
#include "common/kernel_level.h"
#include "decoder/reconstruct_mb.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/kernels.h"
#include "decoder/decoder_kernels.h"
#include "reconstruct/idct_kernels.h"
#include "common/idct_blocks.h"
#include "common/rng.h"
#include "decoder/decode_mb_coefficients.h"
#include "reconstruct/idct_full.h"
#include "reconstruct/idct_reduced.h"
#include "zok.h"

namespace zok {
namespace {

using test::pixel_area;

// The fake coefficient decoder copies these blocks in and reports this field_dct.
alignas(32) int16_t fake_blocks[8][64];
int fake_field_dct = 0;
int fake_decode_calls = 0;

int fake_decode(mb_work* work) {
  ++fake_decode_calls;
  std::memcpy(work->blocks, fake_blocks, sizeof fake_blocks);
  return fake_field_dct;
}

// The owed transforms in the plain kernel's order (through the pair; finish_mb_full runs the
// quad, so the test sees both), then the fake decode.
int fake_decode_after(mb_work* work, const owed_transforms* owed) {
  owed->pair(work->blocks[0], work->blocks[1], owed->upper);
  owed->pair(work->blocks[2], work->blocks[3], owed->lower);
  owed->pair(work->blocks[4], work->blocks[6], owed->upper + 16);
  owed->pair(work->blocks[5], work->blocks[7], owed->lower + 16);
  return fake_decode(work);
}
int fake_decode_after_reduced(mb_work* work, const owed_reduced_transforms* owed) {
  run_owed_reduced(work, *owed);
  return fake_decode(work);
}

enum class mode { full, half_width, quarter, first_field, second_field };
const char* mode_name(mode m) {
  switch (m) {
    case mode::full: return "full";
    case mode::half_width: return "half width";
    case mode::quarter: return "quarter";
    case mode::first_field: return "first field";
    case mode::second_field: return "second field";
  }
  return "?";
}

void reconstruct(mode m, mb_work* work) {
  switch (m) {
    case mode::full: reconstruct_mb_full(work); break;
    case mode::half_width: reconstruct_mb_half_width(work); break;
    // The field-choice flag alone must not matter, so the merged quarter size sets it.
    case mode::quarter: reconstruct_mb_quarter(ZOK_DECODE_FIRST_FIELD, work); break;
    case mode::first_field:
      reconstruct_mb_quarter(ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD, work);
      break;
    case mode::second_field: reconstruct_mb_quarter(ZOK_DECODE_SINGLE_FIELD, work); break;
  }
}

// The reduced transforms owed to a macroblock of mode m coded with `field` (not full size).
owed_reduced_transforms reduced_transforms(mode m, mb_work* work, bool field) {
  switch (m) {
    case mode::half_width: return half_width_transforms(work, field);
    case mode::quarter: return quarter_transforms(ZOK_DECODE_FIRST_FIELD, work, field);
    case mode::first_field:
      return quarter_transforms(ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD, work, field);
    default: return quarter_transforms(ZOK_DECODE_SINGLE_FIELD, work, field);
  }
}

// The transforms by slot index 1..9 of decoder_kernels, for the recording fakes.
enum slot : int {
  full_frame = 1,
  full_field,
  half_frame,
  half_field,
  quarter_frame,
  quarter_field_top,
  quarter_field_bottom,
  quarter_top_lines,
  quarter_bottom_lines
};

struct call {
  int slot, block, row, byte;
  bool operator==(const call&) const = default;
};
std::ostream& operator<<(std::ostream& out, const call& c) {
  return out << "{slot " << c.slot << ", block " << c.block << ", (" << c.row << ", " << c.byte
             << ")}";
}

// Recording fakes: each logs the slot, the block and the destination it was given.
mb_work* recorded_work = nullptr;
std::vector<call> recorded_calls;
template <int Slot>
void record(int16_t* block, uint8_t* destination) {
  const ptrdiff_t block_index = (block - &recorded_work->blocks[0][0]) / 64;
  const ptrdiff_t offset = destination - &recorded_work->pixels[0][0];
  recorded_calls.push_back({Slot, int(block_index), int(offset / 32), int(offset % 32)});
}
// The pair slots log their two blocks as the two single calls they stand for.
template <int Slot>
void record_full_pair(int16_t* left, int16_t* right, uint8_t* destination) {
  record<Slot>(left, destination);
  record<Slot>(right, destination + 8);
}
template <int Slot>
void record_reduced_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                         uint8_t* second_destination) {
  record<Slot>(first, first_destination);
  record<Slot>(second, second_destination);
}
// A band of four: the second block's samples `Second` bytes on (4 at the reduced sizes, 8 at
// full size), the third's 16 and the fourth's 24.
template <int Slot, int Second>
void record_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                 uint8_t* destination) {
  record<Slot>(first, destination);
  record<Slot>(second, destination + Second);
  record<Slot>(third, destination + 16);
  record<Slot>(fourth, destination + 24);
}
// The calls in a fixed order, so that lists compare whatever order the pairs ran in.
std::vector<call> sorted(std::vector<call> calls) {
  std::sort(calls.begin(), calls.end(), [](const call& a, const call& b) {
    return a.block != b.block ? a.block < b.block : a.slot < b.slot;
  });
  return calls;
}

// Expected calls from the destination tables of the three routines: in block order, but at
// full size in the order of the side-by-side pairs (0 and 1, 2 and 3, 4 and 6, 5 and 7).
struct placement_case {
  mode m;
  int field_dct;
  std::vector<call> calls;
};
const placement_case placement_cases[] = {
    {mode::full,
     0,
     {{full_frame, 0, 0, 0},
      {full_frame, 1, 0, 8},
      {full_frame, 2, 8, 0},
      {full_frame, 3, 8, 8},
      {full_frame, 4, 0, 16},
      {full_frame, 6, 0, 24},
      {full_frame, 5, 8, 16},
      {full_frame, 7, 8, 24}}},
    {mode::full,
     1,
     {{full_field, 0, 0, 0},
      {full_field, 1, 0, 8},
      {full_field, 2, 1, 0},
      {full_field, 3, 1, 8},
      {full_field, 4, 0, 16},
      {full_field, 6, 0, 24},
      {full_field, 5, 1, 16},
      {full_field, 7, 1, 24}}},
    {mode::half_width,
     0,
     {{half_frame, 0, 0, 0},
      {half_frame, 1, 0, 4},
      {half_frame, 2, 8, 0},
      {half_frame, 3, 8, 4},
      {half_frame, 4, 0, 16},
      {half_frame, 5, 8, 16},
      {half_frame, 6, 0, 24},
      {half_frame, 7, 8, 24}}},
    {mode::half_width,
     1,
     {{half_field, 0, 0, 0},
      {half_field, 1, 0, 4},
      {half_field, 2, 1, 0},
      {half_field, 3, 1, 4},
      {half_field, 4, 0, 16},
      {half_field, 5, 1, 16},
      {half_field, 6, 0, 24},
      {half_field, 7, 1, 24}}},
    {mode::quarter,
     0,
     {{quarter_frame, 0, 0, 0},
      {quarter_frame, 1, 0, 4},
      {quarter_frame, 2, 4, 0},
      {quarter_frame, 3, 4, 4},
      {quarter_frame, 4, 0, 16},
      {quarter_frame, 5, 4, 16},
      {quarter_frame, 6, 0, 24},
      {quarter_frame, 7, 4, 24}}},
    {mode::quarter,
     1,
     {{quarter_field_top, 0, 0, 0},
      {quarter_field_top, 1, 0, 4},
      {quarter_field_bottom, 2, 1, 0},
      {quarter_field_bottom, 3, 1, 4},
      {quarter_field_top, 4, 0, 16},
      {quarter_field_bottom, 5, 1, 16},
      {quarter_field_top, 6, 0, 24},
      {quarter_field_bottom, 7, 1, 24}}},
    {mode::first_field,
     0,
     {{quarter_top_lines, 0, 0, 0},
      {quarter_top_lines, 1, 0, 4},
      {quarter_top_lines, 2, 4, 0},
      {quarter_top_lines, 3, 4, 4},
      {quarter_top_lines, 4, 0, 16},
      {quarter_top_lines, 5, 4, 16},
      {quarter_top_lines, 6, 0, 24},
      {quarter_top_lines, 7, 4, 24}}},
    {mode::second_field,
     0,
     {{quarter_bottom_lines, 0, 0, 0},
      {quarter_bottom_lines, 1, 0, 4},
      {quarter_bottom_lines, 2, 4, 0},
      {quarter_bottom_lines, 3, 4, 4},
      {quarter_bottom_lines, 4, 0, 16},
      {quarter_bottom_lines, 5, 4, 16},
      {quarter_bottom_lines, 6, 0, 24},
      {quarter_bottom_lines, 7, 4, 24}}},
    // A field macroblock in single-field mode transforms only the chosen field's blocks.
    {mode::first_field,
     1,
     {{half_frame, 0, 0, 0},
      {half_frame, 1, 0, 4},
      {half_frame, 4, 0, 16},
      {half_frame, 6, 0, 24}}},
    {mode::second_field,
     1,
     {{half_frame, 2, 0, 0},
      {half_frame, 3, 0, 4},
      {half_frame, 5, 0, 16},
      {half_frame, 7, 0, 24}}},
};

class Reconstruct : public ::testing::Test {
 protected:
  void SetUp() override { fake_decode_calls = 0; }

  // The kernels of one row with the fake coefficient decoder in front of them.
  static void use_row(int row) {
    select_kernel_row(row);
    decoder_slots = {fake_decode, fake_decode_after, fake_decode_after_reduced};
  }
  // Rows above the processor's level hold instructions it does not have.
  static void use_recorders() {
    decoder_slots = {fake_decode, fake_decode_after, fake_decode_after_reduced};
    idct_slots = idct_kernels{record<full_frame>,
                              record<full_field>,
                              record<half_frame>,
                              record<half_field>,
                              record<quarter_frame>,
                              record<quarter_field_top>,
                              record<quarter_field_bottom>,
                              record<quarter_top_lines>,
                              record<quarter_bottom_lines>,
                              record_full_pair<full_frame>,
                              record_full_pair<full_field>,
                              record_reduced_pair<half_frame>,
                              record_reduced_pair<half_field>,
                              record_reduced_pair<quarter_frame>,
                              record_reduced_pair<quarter_field_top>,
                              record_reduced_pair<quarter_field_bottom>,
                              record_reduced_pair<quarter_top_lines>,
                              record_reduced_pair<quarter_bottom_lines>,
                              record_quad<half_frame, 4>,
                              record_quad<half_field, 4>,
                              record_quad<quarter_frame, 4>,
                              record_quad<quarter_field_top, 4>,
                              record_quad<quarter_field_bottom, 4>,
                              record_quad<quarter_top_lines, 4>,
                              record_quad<quarter_bottom_lines, 4>,
                              record_quad<full_frame, 8>,
                              record_quad<full_field, 8>};
  }

 private:
  test::kernel_slots_scope slots_;
};

TEST_F(Reconstruct, EachBlockGoesToItsTransformAndPlace) {
  use_recorders();
  for (const placement_case& c : placement_cases) {
    SCOPED_TRACE(::testing::Message() << mode_name(c.m) << ", field_dct " << c.field_dct);
    alignas(32) mb_work work{};
    recorded_work = &work;
    recorded_calls.clear();
    fake_field_dct = c.field_dct;
    fake_decode_calls = 0;
    reconstruct(c.m, &work);
    EXPECT_EQ(fake_decode_calls, 1);
    EXPECT_EQ(sorted(recorded_calls), sorted(c.calls));
    // One macroblock behind: the same transforms for the macroblock before, whose field_dct
    // is passed in, then the next one's decode; the last one is finished on its own.
    recorded_calls.clear();
    fake_field_dct = 1 - c.field_dct;
    if (c.m != mode::full) {
      const owed_reduced_transforms owed = reduced_transforms(c.m, &work, c.field_dct != 0);
      EXPECT_EQ(decoder_slots.decode_mb_coefficients_after_reduced(&work, &owed), 1 - c.field_dct);
      EXPECT_EQ(fake_decode_calls, 2);
      EXPECT_EQ(sorted(recorded_calls), sorted(c.calls));
      recorded_calls.clear();
      run_owed_reduced(&work, reduced_transforms(c.m, &work, c.field_dct != 0));
      EXPECT_EQ(fake_decode_calls, 2);
      EXPECT_EQ(sorted(recorded_calls), sorted(c.calls));
      continue;
    }
    fake_field_dct = 1 - c.field_dct;
    const owed_transforms owed = full_transforms(&work, c.field_dct != 0);
    EXPECT_EQ(decoder_slots.decode_mb_coefficients_after(&work, &owed), 1 - c.field_dct);
    EXPECT_EQ(fake_decode_calls, 2);
    EXPECT_EQ(sorted(recorded_calls), sorted(c.calls));
    recorded_calls.clear();
    finish_mb_full(&work, c.field_dct != 0);
    EXPECT_EQ(fake_decode_calls, 2);
    EXPECT_EQ(sorted(recorded_calls), sorted(c.calls));
  }
}

// Runs one macroblock into a work area whose pixels start as canary.
pixel_area run_macroblock(mode m, uint8_t canary) {
  alignas(32) mb_work work{};
  std::memset(work.pixels, canary, sizeof work.pixels);
  reconstruct(m, &work);
  pixel_area area(0);
  std::memcpy(area.bytes, work.pixels, sizeof area.bytes);
  return area;
}

// The bytes a macroblock must write: all of them at full size; columns 0-7, 16-19 and 24-27
// of rows 0-15 at half width and of rows 0-7 at the quarter sizes.
bool must_write(mode m, int row, int byte) {
  if (m == mode::full) return true;
  const bool column = byte < 8 || (byte >= 16 && byte < 20) || (byte >= 24 && byte < 28);
  return column && row < (m == mode::half_width ? 16 : 8);
}

TEST_F(Reconstruct, WritesExactlyTheColumnsAndRowsInUse) {
  // A byte is written if it comes out the same under two different canaries.
  const mode modes[] = {mode::full, mode::half_width, mode::quarter, mode::first_field,
                        mode::second_field};
  test::rng gen(test::test_seed());
  for (int row = 0; row < kernel_row_count; ++row) {
    if (!test::row_runs_here(row)) continue;
    use_row(row);
    for (const mode m : modes) {
      for (int field_dct = 0; field_dct < 2; ++field_dct) {
        SCOPED_TRACE(::testing::Message()
                     << "row " << row << ", " << mode_name(m) << ", field_dct " << field_dct);
        for (auto& block : fake_blocks) test::fill_block(gen, test::block_kind::typical, block);
        fake_field_dct = field_dct;
        const pixel_area a = run_macroblock(m, 0x00);
        const pixel_area b = run_macroblock(m, 0xFF);
        for (int r = 0; r < 16; ++r)
          for (int c = 0; c < 32; ++c) {
            const bool written = a.bytes[r][c] == b.bytes[r][c];
            ASSERT_EQ(written, must_write(m, r, c)) << "(row " << r << ", byte " << c << ")";
            if (!written) ASSERT_EQ(a.bytes[r][c], 0x00);
          }
      }
    }
  }
}

// The transform of one fake block, as its kernel writes it at pitch 32 into its own area.
pixel_area transformed(void (*idct)(int16_t*, uint8_t*), int block) {
  alignas(16) int16_t scratch[64];
  std::memcpy(scratch, fake_blocks[block], sizeof scratch);
  pixel_area area(0);
  idct(scratch, area.at(0, 0));
  return area;
}

TEST_F(Reconstruct, FieldMacroblocksInterleaveTheirBlocks) {
  // Each block carries its own flat level, so every sample tells which block wrote it.
  for (int b = 0; b < 8; ++b) {
    std::memset(fake_blocks[b], 0, sizeof fake_blocks[b]);
    fake_blocks[b][0] = int16_t(64 * (10 * b - 40));
  }
  // DC 64 * d with d even comes out as 128 + d / 2.
  const auto level = [](int block) { return uint8_t(128 + (10 * block - 40) / 2); };
  struct interleave_case {
    mode m;
    int width;                // samples per block row
    int rows;                 // rows in use
    int first[4], second[4];  // blocks of the first and second field, by column group
  };
  const interleave_case cases[] = {
      {mode::full, 8, 16, {0, 1, 4, 6}, {2, 3, 5, 7}},
      {mode::half_width, 4, 16, {0, 1, 4, 6}, {2, 3, 5, 7}},
      {mode::quarter, 4, 8, {0, 1, 4, 6}, {2, 3, 5, 7}},
      {mode::first_field, 4, 8, {0, 1, 4, 6}, {0, 1, 4, 6}},
      {mode::second_field, 4, 8, {2, 3, 5, 7}, {2, 3, 5, 7}},
  };
  use_row(portable_row);
  fake_field_dct = 1;
  for (const interleave_case& c : cases) {
    SCOPED_TRACE(mode_name(c.m));
    const pixel_area area = run_macroblock(c.m, 0x11);
    const int starts[4] = {0, c.width, 16, 24};
    for (int r = 0; r < c.rows; ++r)
      for (int g = 0; g < 4; ++g)
        for (int x = 0; x < c.width; ++x) {
          const int block = (r % 2 == 0) ? c.first[g] : c.second[g];
          ASSERT_EQ(area.bytes[r][starts[g] + x], level(block))
              << "row " << r << ", byte " << starts[g] + x;
        }
  }
}

TEST_F(Reconstruct, SamplesAreTheTransformsOfTheirBlocks) {
  // Frame macroblocks at every size and the single-field modes of a field macroblock, with
  // random blocks: each block's samples appear unchanged at its place.
  test::rng gen(test::test_seed() + 1);
  struct sample_case {
    mode m;
    int field_dct;
    void (*idct)(int16_t*, uint8_t*);
    int rows, width, lower_row;  // block rows and samples; first row of blocks 2, 3, 5, 7
    int blocks[8];               // blocks at (0, 0), (0, w), (0, 16), (0, 24), then lower ones
  };
  const sample_case cases[] = {
      {mode::full, 0, plain::idct_full_frame, 8, 8, 8, {0, 1, 4, 6, 2, 3, 5, 7}},
      {mode::half_width, 0, plain::idct_half_frame, 8, 4, 8, {0, 1, 4, 6, 2, 3, 5, 7}},
      {mode::quarter, 0, plain::idct_quarter_frame, 4, 4, 4, {0, 1, 4, 6, 2, 3, 5, 7}},
      {mode::first_field, 0, plain::idct_quarter_top_lines, 4, 4, 4, {0, 1, 4, 6, 2, 3, 5, 7}},
      {mode::second_field, 0, plain::idct_quarter_bottom_lines, 4, 4, 4, {0, 1, 4, 6, 2, 3, 5, 7}},
      {mode::first_field, 1, plain::idct_half_frame, 8, 4, -1, {0, 1, 4, 6}},
      {mode::second_field, 1, plain::idct_half_frame, 8, 4, -1, {2, 3, 5, 7}},
  };
  for (int row = 0; row < kernel_row_count; ++row) {
    if (!test::row_runs_here(row)) continue;
    use_row(row);
    for (const sample_case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << "row " << row << ", " << mode_name(c.m) << ", field_dct " << c.field_dct);
      for (auto& block : fake_blocks) test::fill_block(gen, test::block_kind::typical, block);
      fake_field_dct = c.field_dct;
      const pixel_area area = run_macroblock(c.m, 0x5A);
      const int starts[4] = {0, c.width, 16, 24};
      const int places = c.lower_row < 0 ? 4 : 8;
      for (int p = 0; p < places; ++p) {
        const pixel_area want = transformed(c.idct, c.blocks[p]);
        const int top = p < 4 ? 0 : c.lower_row;
        for (int r = 0; r < c.rows; ++r)
          for (int x = 0; x < c.width; ++x)
            ASSERT_EQ(area.bytes[top + r][starts[p % 4] + x], want.bytes[r][x])
                << "block " << c.blocks[p] << ", row " << r << ", sample " << x;
      }
    }
  }
}

}  // namespace
}  // namespace zok
