// SPDX-License-Identifier: BSD-2-Clause
// The coefficient decoder: macroblock syntax, dequantisation, block ends, truncated slices and
// the bounds of its reads, for every decoder kernel row.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "api/kernels.h"
#include "common/guarded_buffer.h"
#include "common/kernel_level.h"
#include "common/rng.h"
#include "common/test_bitstream.h"
#include "decoder/decode_mb_coefficients.h"
#include "format/stream_tables.h"
#include "decoder/mb_work.h"

namespace zok::test {
namespace {

using blocks_t = std::array<std::array<int16_t, 64>, 8>;

struct decoded_macroblock {
  int field_dct;
  blocks_t blocks;
};

// floor(level x M[p] / 4096) stored in 16 bits, from the matrix the block selects.
int16_t dequantised(int level, bool chroma, int quant_index, int block_class, int position) {
  const int64_t m =
      dequant_matrix[chroma ? 1 : 0][matrix_level[quant_index][block_class]][position];
  const int64_t q = level * m;
  const int64_t floored = q >= 0 ? q / 4096 : -((-q + 4095) / 4096);
  return int16_t(uint16_t(uint64_t(floored) & 0xFFFFu));
}

// The decoding rules on a plain bit string: fields read past the data take 0 bits, a code is
// taken only while at least its length in bits is left. The data is read in whole 16-bit
// words, so an odd length reads as if a 0 byte followed.
class model_decoder {
 public:
  explicit model_decoder(const std::vector<uint8_t>& bytes) : bytes_(bytes) {
    if (bytes_.size() % 2 != 0) bytes_.push_back(0);
  }

  decoded_macroblock next() {
    decoded_macroblock out{};
    const int quant_index = int(field(4));
    out.field_dct = int(field(1));
    for (int k = 0; k < 8; ++k) {
      auto& block = out.blocks[size_t(k)];
      block.fill(0);
      const uint32_t raw_dc = field(9);
      const int dc = int(raw_dc) - (raw_dc & 0x100u ? 512 : 0);
      const int block_class = int(field(2));
      block[0] = int16_t(dc * 64);
      int next = 1;
      for (;;) {
        const decoded_code c = decode_code([&](size_t i) { return bit(i); }, position_);
        if (int64_t(available()) - int64_t(position_) < c.length) break;
        position_ += size_t(c.length);
        const int p = next + c.run;
        if (p > 63) break;
        block[scan_order[p]] = dequantised(c.level, k >= 4, quant_index, block_class, p);
        next = p + 1;
      }
    }
    return out;
  }

 private:
  size_t available() const { return bytes_.size() * 8; }
  bool bit(size_t i) const { return i < available() && ((bytes_[i / 8] >> (7 - i % 8)) & 1u); }
  uint32_t field(int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | uint32_t(bit(position_++));
    return v;
  }
  std::vector<uint8_t> bytes_;
  size_t position_ = 0;
};

struct work_area {
  mb_work work;
  explicit work_area(const uint8_t* begin, const uint8_t* end) {
    std::memset(&work, 0x5A, sizeof(work));  // stale coefficients must be cleared
    work.reader = bit_reader{0, 0, begin, end};
  }
  decoded_macroblock decode(int row) {
    decoded_macroblock out{};
    out.field_dct = decoder_rows[row].decode_mb_coefficients(&work);
    for (int k = 0; k < 8; ++k) std::memcpy(out.blocks[size_t(k)].data(), work.blocks[k], 128);
    return out;
  }
};

void expect_same(const decoded_macroblock& want, const decoded_macroblock& got) {
  EXPECT_EQ(want.field_dct, got.field_dct);
  for (int k = 0; k < 8; ++k) {
    for (int e = 0; e < 64; ++e) {
      if (want.blocks[size_t(k)][size_t(e)] != got.blocks[size_t(k)][size_t(e)]) {
        ADD_FAILURE() << "block " << k << " element " << e << ": want "
                      << want.blocks[size_t(k)][size_t(e)] << ", got "
                      << got.blocks[size_t(k)][size_t(e)];
        return;
      }
    }
  }
}

test_block random_block(rng& gen) {
  test_block b;
  b.dc = gen.uniform(-256, 255);
  b.block_class = gen.uniform(0, 3);
  int next = 1;
  const int count = gen.uniform(0, 12);
  for (int i = 0; i < count && next <= 63; ++i) {
    const int run = gen.uniform(0, std::min(20, 63 - next));
    int level = gen.uniform(-30, 30);
    if (gen.uniform(0, 9) == 0) level = gen.uniform(-255, 255);
    if (level == 0) level = 1;
    b.coefficients.push_back({run, level});
    next += run + 1;
  }
  return b;
}

test_macroblock random_macroblock(rng& gen) {
  test_macroblock mb;
  mb.quant_index = gen.uniform(0, 15);
  mb.field_dct = gen.uniform(0, 1) == 1;
  for (auto& b : mb.blocks) b = random_block(gen);
  return mb;
}

// Every row decodes coded, truncated and random slices as the rules say, and all rows leave the
// same reader state.
TEST(DecodeMbCoefficients, AgreesWithTheRulesOnEveryRow) {
  rng gen(test_seed());
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> slice;
    const int kind = i % 3;
    if (kind == 2) {  // random bytes
      slice.resize(size_t(gen.uniform(0, 80)));
      for (auto& b : slice) b = gen.byte();
    } else {
      bit_writer w;
      for (int m = 0; m < 4; ++m) put_macroblock(w, random_macroblock(gen));
      slice = w.finish();
      if (kind == 1) slice.resize(size_t(gen.uniform(0, int(slice.size()) / 2)) * 2);  // cut
    }
    SCOPED_TRACE(::testing::Message()
                 << "case " << i << " (kind " << kind << "), seed " << test_seed());
    model_decoder model(slice);
    std::vector<decoded_macroblock> want;
    for (int m = 0; m < 6; ++m) want.push_back(model.next());
    bit_reader first_state{};
    const int first_row = test::rows_here().front();
    for (int row : test::rows_here()) {
      SCOPED_TRACE(::testing::Message() << "row " << row);
      work_area area(slice.data(), slice.data() + slice.size());
      for (int m = 0; m < 6; ++m) expect_same(want[size_t(m)], area.decode(row));
      const bit_reader r = area.work.reader;
      EXPECT_LE(r.word, r.end);
      if (row == first_row) {
        first_state = r;
      } else {
        EXPECT_EQ(r.bit_count, first_state.bit_count);
        EXPECT_EQ(r.buffer, first_state.buffer);
        EXPECT_EQ(r.word, first_state.word);
      }
    }
  }
}

// Known macroblocks: one case per rule of the block syntax.
TEST(DecodeMbCoefficients, BlockSyntaxCases) {
  struct expected_value {
    int block;
    int element;
    int16_t value;
  };
  struct syntax_case {
    const char* name;
    test_macroblock mb;
    std::vector<expected_value> values;  // besides element 0 = 64 x DC; all others 0
  };
  std::vector<syntax_case> cases;
  {
    syntax_case c{"DC extremes, no AC", {}, {}};
    const int dc[8] = {-256, 255, -1, 0, 1, 100, -100, 7};
    c.mb = flat_macroblock(dc, true, 9);
    cases.push_back(c);
  }
  {
    syntax_case c{"level +1 and -1 at scan position 1, level 0 luma", {}, {}};
    c.mb.blocks[0].coefficients = {{0, 1}};
    c.mb.blocks[1].coefficients = {{0, -1}};
    c.values = {{0, 8, 11}, {1, 8, -12}};  // floor(45451 / 4096), rounded toward -infinity
    cases.push_back(c);
  }
  {
    syntax_case c{"a run that needs a zero run first, then position 63 and end of block", {}, {}};
    c.mb.quant_index = 3;
    c.mb.blocks[2].block_class = 2;
    c.mb.blocks[2].coefficients = {{15, 1}, {46, -3}};  // positions 16 and 63
    c.values = {{2, scan_order[16], dequantised(1, false, 3, 2, 16)},
                {2, 63, dequantised(-3, false, 3, 2, 63)}};
    cases.push_back(c);
  }
  {
    syntax_case c{"run 63 at next 1 ends the block and is consumed", {}, {}};
    c.mb.blocks[0].dc = 5;
    c.mb.blocks[0].has_raw_tail = true;
    c.mb.blocks[0].raw_tail = zero_run_code(63);
    c.mb.blocks[1].dc = -9;  // must be read from the bits right after the run code
    c.mb.blocks[1].coefficients = {{0, 2}};
    c.values = {{1, 8, dequantised(2, false, 0, 0, 1)}};
    cases.push_back(c);
  }
  {
    syntax_case c{"a run/level code passing position 63 ends the block", {}, {}};
    c.mb.blocks[4].coefficients = {{0, 4}};  // next = 2
    c.mb.blocks[4].has_raw_tail = true;
    c.mb.blocks[4].raw_tail = own_code(14, 1);     // 2 + 14 <= 63: kept
    c.mb.blocks[4].raw_tail += zero_run_code(47);  // next 17 + 47 = 64: ends the block
    c.mb.blocks[5].dc = 3;
    c.values = {{4, 8, dequantised(4, true, 0, 0, 1)},
                {4, scan_order[16], dequantised(1, true, 0, 0, 16)}};
    cases.push_back(c);
  }
  {
    syntax_case c{"level 255 at position 63 of the level-38 chroma matrix wraps", {}, {}};
    c.mb.quant_index = 15;
    c.mb.blocks[6].block_class = 3;
    c.mb.blocks[6].coefficients = {{62, 255}};
    c.mb.blocks[7].block_class = 2;
    c.mb.blocks[7].coefficients = {{62, -255}};
    c.values = {{6, 63, dequantised(255, true, 15, 3, 63)},
                {7, 63, dequantised(-255, true, 15, 2, 63)}};
    cases.push_back(c);
  }
  {
    syntax_case c{"level-0 codes only move the cursor", {}, {}};
    c.mb.blocks[3].has_raw_tail = true;
    c.mb.blocks[3].raw_tail =
        "11111001110"
        "11111001111"
        "1111101011 11"
        "1111111 00000000 1" +
        own_code(0, -7) + end_of_block;  // next 1 -> 2 -> 4 -> 10 -> 11
    c.values = {{3, scan_order[11], dequantised(-7, false, 0, 0, 11)}};
    cases.push_back(c);
  }
  // The 16-bit wrap really happens in the wrapping case (else it would test nothing new).
  ASSERT_NE(int64_t(dequantised(255, true, 15, 3, 63)),
            int64_t(255) * dequant_matrix[1][38][63] / 4096);

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bit_writer w;
    put_macroblock(w, c.mb);
    const int trailing_dc[8] = {-20, 21, -22, 23, -24, 25, -26, 27};
    put_macroblock(w, flat_macroblock(trailing_dc, false, 4));  // proves the bit position
    const std::vector<uint8_t> slice = w.finish();
    for (int row : test::rows_here()) {
      SCOPED_TRACE(::testing::Message() << "row " << row);
      work_area area(slice.data(), slice.data() + slice.size());
      decoded_macroblock want{};
      want.field_dct = c.mb.field_dct ? 1 : 0;
      for (int k = 0; k < 8; ++k) {
        want.blocks[size_t(k)].fill(0);
        want.blocks[size_t(k)][0] = int16_t(c.mb.blocks[k].dc * 64);
      }
      for (const auto& v : c.values) want.blocks[size_t(v.block)][size_t(v.element)] = v.value;
      expect_same(want, area.decode(row));
      decoded_macroblock trailing{};
      for (int k = 0; k < 8; ++k) {
        trailing.blocks[size_t(k)].fill(0);
        trailing.blocks[size_t(k)][0] = int16_t(trailing_dc[k] * 64);
      }
      expect_same(trailing, area.decode(row));
      // The last end-of-block code is consumed with exactly the bits that remain.
      EXPECT_EQ(area.work.reader.word, area.work.reader.end);
      EXPECT_EQ(area.work.reader.bit_count, int32_t(slice.size() * 8 - w.bit_count()));
    }
  }
}

// The second macroblock's header and DCs start at every bit offset within a word.
TEST(DecodeMbCoefficients, HeaderAndDcStraddleWords) {
  test_macroblock second;
  second.quant_index = 11;
  second.field_dct = true;
  for (int k = 0; k < 8; ++k) {
    second.blocks[k].dc = 37 * k - 140;
    second.blocks[k].block_class = k % 4;
    second.blocks[k].coefficients = {{k, 5 - k}, {1, -2}};
  }
  for (int offset = 0; offset < 16; ++offset) {
    SCOPED_TRACE(::testing::Message() << "offset " << offset);
    // A DC-only macroblock is 125 bits; each (0, +1) code adds 3, so `ones` of them put the
    // second header at bit offset (125 + 3 ones) mod 16.
    const int ones = (offset - 13 + 16) * 11 % 16;  // 11 = 3^-1 mod 16
    test_macroblock first;
    for (int i = 0; i < ones; ++i) first.blocks[0].coefficients.push_back({0, 1});
    bit_writer w;
    put_macroblock(w, first);
    ASSERT_EQ(int(w.bit_count() % 16), offset);
    put_macroblock(w, second);
    const std::vector<uint8_t> slice = w.finish();
    decoded_macroblock want{};
    want.field_dct = 1;
    for (int k = 0; k < 8; ++k) {
      auto& b = want.blocks[size_t(k)];
      b.fill(0);
      b[0] = int16_t(second.blocks[k].dc * 64);
      const int cls = second.blocks[k].block_class;
      b[scan_order[1 + k]] = dequantised(5 - k, k >= 4, 11, cls, 1 + k);
      b[scan_order[3 + k]] = dequantised(-2, k >= 4, 11, cls, 3 + k);
    }
    for (int row : test::rows_here()) {
      SCOPED_TRACE(::testing::Message() << "row " << row);
      work_area area(slice.data(), slice.data() + slice.size());
      area.decode(row);
      expect_same(want, area.decode(row));
    }
  }
}

// A slice cut inside a 16-bit escape code: the block keeps what it had, the next block's DC and
// class take 11 of the remaining bits and a short code still fits; then everything is flat.
TEST(DecodeMbCoefficients, SliceCutInsideACode) {
  struct cut_case {
    int kept_bits;  // bits of the escape code "1111111 00010000 0" left in the slice
    int ones;       // (0, +1) codes before it, placing the escape so the slice ends there
  };
  for (const cut_case c : {cut_case{15, 11}, cut_case{14, 6}}) {
    SCOPED_TRACE(::testing::Message() << c.kept_bits << " bits kept");
    bit_writer w;
    w.put(uint32_t(6), 4);  // quant_index 6
    w.put(0u, 1);
    w.put(uint32_t(33), 9);  // block 0: DC 33, class 2
    w.put(2u, 2);
    for (int i = 0; i < c.ones; ++i) w.put(coefficient_code(0, 1));
    w.put(std::string("1111111 00010000 0").substr(0, size_t(c.kept_bits) + 1));
    ASSERT_EQ(w.bit_count() % 16, 0u);
    const std::vector<uint8_t> slice = w.finish();
    for (int row : test::rows_here()) {
      SCOPED_TRACE(::testing::Message() << "row " << row);
      work_area area(slice.data(), slice.data() + slice.size());
      decoded_macroblock want{};
      for (auto& b : want.blocks) b.fill(0);
      want.blocks[0][0] = 33 * 64;
      for (int p = 1; p <= c.ones; ++p)
        want.blocks[0][scan_order[p]] = dequantised(1, false, 6, 2, p);
      // "111111100" = -4, class "01"; then "000" = (0, +1) with 3 or 4 bits left.
      want.blocks[1][0] = -4 * 64;
      want.blocks[1][8] = dequantised(1, false, 6, 1, 1);
      expect_same(want, area.decode(row));
      EXPECT_LT(area.work.reader.bit_count, 0);
      decoded_macroblock flat{};
      for (auto& b : flat.blocks) b.fill(0);
      for (int m = 0; m < 3; ++m) expect_same(flat, area.decode(row));
      EXPECT_EQ(area.work.reader.word, area.work.reader.end);
    }
  }
}

// Reads stay inside [word, end): slices that end right before an inaccessible page, also with
// an odd length, and a slice whose end lies before its start.
TEST(DecodeMbCoefficients, NeverReadsPastTheEnd) {
#ifndef ZOK_TEST_HAVE_GUARD_PAGES
  GTEST_SKIP() << "no guard pages on this platform";
#else
  rng gen(test_seed() + 1);
  bit_writer w;
  for (int m = 0; m < 3; ++m) put_macroblock(w, random_macroblock(gen));
  const std::vector<uint8_t> coded = w.finish();
  std::vector<uint8_t> odd = w.bytes();
  if (odd.size() % 2 == 0) odd.push_back(0xFF);
  std::vector<uint8_t> noise(37);
  for (auto& b : noise) b = gen.byte();
  const std::vector<const std::vector<uint8_t>*> inputs = {&coded, &odd, &noise};
  for (const std::vector<uint8_t>* bytes : inputs) {
    SCOPED_TRACE(::testing::Message() << bytes->size() << " bytes");
    guarded_buffer buffer(*bytes);
    ASSERT_TRUE(buffer.ok());
    for (int row : test::rows_here()) {
      work_area area(buffer.data(), buffer.end());
      model_decoder fresh(*bytes);
      for (int m = 0; m < 8; ++m) {
        const decoded_macroblock want = fresh.next();
        // An odd length takes its last byte with a 0 byte after it, reading nothing more.
        expect_same(want, area.decode(row));
        ASSERT_LE(area.work.reader.word, area.work.reader.end);
      }
    }
  }
  // End before start: no bits at all, every macroblock flat.
  guarded_buffer buffer(coded);
  ASSERT_TRUE(buffer.ok());
  for (int row : test::rows_here()) {
    work_area area(buffer.data() + 8, buffer.data() + 2);
    decoded_macroblock flat{};
    for (auto& b : flat.blocks) b.fill(0);
    expect_same(flat, area.decode(row));
    EXPECT_EQ(area.work.reader.word, buffer.data() + 8);
  }
#endif
}

}  // namespace
}  // namespace zok::test
