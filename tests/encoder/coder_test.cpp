// SPDX-License-Identifier: BSD-2-Clause
// The bit writer and the macroblock syntax the coefficient coder writes.
#include "encoder/coder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/rng.h"
#include "encoder/quantise.h"
#include "format/stream_tables.h"

namespace zok {
namespace {

std::string bit_string(const uint8_t* p, size_t bytes) {
  std::string s;
  for (size_t i = 0; i < bytes; ++i)
    for (int b = 7; b >= 0; --b) s += ((p[i] >> b) & 1) ? '1' : '0';
  return s;
}

// The low `bits` bits of value, most significant first.
std::string binary(uint32_t value, int bits) {
  std::string s;
  for (int b = bits - 1; b >= 0; --b) s += ((value >> b) & 1) ? '1' : '0';
  return s;
}

uint32_t left_aligned(const std::string& code) {
  uint32_t v = 0;
  for (size_t i = 0; i < code.size(); ++i)
    if (code[i] == '1') v |= 0x80000000u >> i;
  return v;
}

// What a writer produced so far, stored bytes and pending bits, as one bit string.
std::string written(const bit_writer& w, const uint8_t* start) {
  return bit_string(start, size_t(w.out - start)) +
         binary(w.accumulator >> 16 >> (16 - w.pending_bits), w.pending_bits);
}

TEST(PutBits, MatchesAPlainBitStream) {
  test::rng gen(test::test_seed());
  std::vector<uint8_t> out(4096, 0xA5);
  bit_writer w{0, 0, out.data()};
  std::string want;
  for (int i = 0; i < 600; ++i) {
    // Mostly long codes, so that codes overflowing the free accumulator come from every
    // pending count 0..15.
    const int length = i % 3 == 0 ? gen.uniform(1, 29) : gen.uniform(17, 29);
    const uint32_t value = uint32_t(gen.next()) >> (32 - length);
    const std::string code = binary(value, length);
    const int pending_before = w.pending_bits;
    put_bits(w, left_aligned(code), length);
    want += code;
    SCOPED_TRACE(::testing::Message()
                 << "code " << i << ", length " << length << ", pending " << pending_before);
    ASSERT_GE(w.pending_bits, 0);
    ASSERT_LT(w.pending_bits, 16);
    ASSERT_EQ(w.accumulator << w.pending_bits, 0u) << "bits below the pending ones are 0";
    ASSERT_EQ(written(w, out.data()), want);
  }
  const size_t bytes = size_t(w.out - out.data());
  EXPECT_EQ(out[bytes], 0xA5) << "nothing beyond the stored units";
}

TEST(PutBits, CodesLongerThanTheFreeAccumulator) {
  struct spill_case {
    int pending;
    int length;
  };
  const spill_case cases[] = {{15, 29}, {4, 29}, {3, 29}, {15, 18}, {14, 19}, {15, 17}};
  for (const spill_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.pending << " pending + " << c.length);
    std::vector<uint8_t> out(16, 0);
    bit_writer w{0, 0, out.data()};
    const std::string first = std::string(size_t(c.pending), '1');
    if (c.pending > 0) put_bits(w, left_aligned(first), c.pending);
    std::string code;
    for (int i = 0; i < c.length; ++i) code += (i % 3 == 0 || i == c.length - 1) ? '1' : '0';
    put_bits(w, left_aligned(code), c.length);
    EXPECT_EQ(written(w, out.data()), first + code);
    EXPECT_EQ(w.out - out.data(), (c.pending + c.length) / 16 * 2);
  }
}

TEST(FlushSlice, PadsToSixteenBitsOnlyWhenBitsArePending) {
  for (int pending = 0; pending < 16; ++pending) {
    SCOPED_TRACE(::testing::Message() << pending << " pending bits");
    std::vector<uint8_t> out(8, 0xA5);
    bit_writer w{0, 0, out.data()};
    put_bits(w, 0xFFFF0000u, 16);  // one whole unit first
    if (pending > 0) put_bits(w, 0xFFFFFFFFu << (32 - pending), pending);
    flush_slice(w);
    EXPECT_EQ(w.pending_bits, 0);
    EXPECT_EQ(w.out - out.data(), pending == 0 ? 2 : 4);
    if (pending > 0)
      EXPECT_EQ(bit_string(out.data() + 2, 2),
                std::string(size_t(pending), '1') + std::string(size_t(16 - pending), '0'));
    EXPECT_EQ(out[pending == 0 ? 2 : 4], 0xA5);
  }
}

mb_record empty_record(int quant_index, int field_dct, const int dc[8], const int cls[8]) {
  mb_record r{};
  r.quant_index = uint8_t(quant_index);
  r.field_dct = uint8_t(field_dct);
  for (int b = 0; b < 8; ++b) {
    r.blocks[b].block_index = uint8_t(b);
    r.blocks[b].block_class = uint8_t(cls[b]);
    r.blocks[b].coefficients[0] = int16_t(dc[b]);
    r.blocks[b].run_level_list[0] = {64, 0};
  }
  return r;
}

TEST(WriteGroup, HeadersDcAndClassesOfEmptyBlocks) {
  const int dc[8] = {-254, 252, 0, -1, 1, 100, -100, 7};
  const int cls[8] = {0, 1, 2, 3, 3, 2, 1, 0};
  const mb_record group[2] = {empty_record(9, 1, dc, cls), empty_record(15, 0, dc, cls)};
  std::vector<uint8_t> out(64, 0);
  bit_writer w{0, 0, out.data()};
  write_group(w, group, group + 1);
  EXPECT_EQ((w.out - out.data()) * 8 + w.pending_bits, 125) << "one macroblock of DC only";
  write_group(w, group + 1, group + 2);
  EXPECT_EQ((w.out - out.data()) * 8 + w.pending_bits, 250);

  auto block = [&](int b) {
    return binary(uint32_t(dc[b]), 9) + binary(uint32_t(cls[b]), 2) + "0110";
  };
  std::string want =
      "1001"
      "1";
  for (int b = 0; b < 8; ++b) want += block(b);
  want +=
      "1111"
      "0";
  for (int b = 0; b < 8; ++b) want += block(b);
  EXPECT_EQ(written(w, out.data()), want);
  EXPECT_EQ(want.substr(5, 9), "100000010") << "DC -254";
  EXPECT_EQ(want.substr(5 + 15, 9), "011111100") << "DC 252";
}

TEST(WriteGroup, RunLevelCodesAndEndOfBlock) {
  const int dc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  const int cls[8] = {0, 0, 0, 0, 0, 0, 0, 0};
  mb_record r = empty_record(0, 0, dc, cls);
  const run_level first[] = {{0, 1}, {0, -1}, {0, 22}, {0, 23}, {0, -23}, {15, 1}, {64, 0}};
  const run_level second[] = {{62, 1}, {64, 0}};
  std::copy(std::begin(first), std::end(first), r.blocks[0].run_level_list);
  std::copy(std::begin(second), std::end(second), r.blocks[1].run_level_list);
  std::vector<uint8_t> out(64, 0);
  bit_writer w{0, 0, out.data()};
  write_group(w, &r, &r + 1);

  const std::string dc_only =
      "000000000"
      "00"
      "0110";
  std::string want =
      "0000"
      "0";
  want +=
      "000000000"
      "00";
  want +=
      "000"
      "001"
      "1111011110"
      "1111111000101110"
      "1111111000101111"
      "1111110001110"
      "000";
  want += "0110";
  want +=
      "000000000"
      "00";
  want +=
      "1111110"
      "111101"
      "000";  // run 62: level-0 code for run 61, then (0, +1)
  want += "0110";
  for (int b = 2; b < 8; ++b) want += dc_only;
  EXPECT_EQ(written(w, out.data()), want);
}

// Random groups, written with no limit, with a distant limit (every block stored ahead) and
// with limits that force the exact path for the last blocks: the bit stream is the one that
// put_bits gives for the same fields, and nothing at or past the limit is touched. The groups
// are made as lists, or quantised from coefficients, which packs most macroblocks' bits in the
// record (one is too long to pack, and two are changed after quantising, so that their packed
// bits are stale and the lists must be coded).
class WriteGroupRecords : public ::testing::TestWithParam<bool> {};

TEST_P(WriteGroupRecords, StoringAheadGivesTheSameStream) {
  const bool quantised = GetParam();
  test::rng gen(test::test_seed());
  std::vector<mb_record> records(12);
  for (size_t i = 0; i < records.size(); ++i) {
    mb_record& r = records[i];
    r.quant_index = uint8_t(gen.uniform(0, 15));
    r.field_dct = uint8_t(gen.uniform(0, 1));
    for (int b = 0; b < 8; ++b) {
      block_record& block = r.blocks[b];
      block.block_index = uint8_t(b);
      block.block_class = uint8_t(gen.uniform(0, 3));
      block.coefficients[0] = int16_t(gen.uniform(-254, 252));
      // Some blocks dense with long escape codes, most sparse.
      const bool dense = gen.uniform(0, 3) == 0;
      if (quantised) {
        for (int e = 1; e < 64; ++e) {
          const int magnitude = i == 3 ? 2000 : dense ? gen.uniform(0, 1900) : gen.uniform(0, 40);
          block.coefficients[e] = int16_t(gen.uniform(0, 3) == 0 ? -magnitude : magnitude);
        }
        continue;
      }
      int position = 0, n = 0;
      for (;;) {
        const int run = dense ? gen.uniform(0, 1) : gen.uniform(0, 20);
        if (position + run + 1 > 63) break;
        position += run + 1;
        const int magnitude = dense ? gen.uniform(1, 255) : gen.uniform(1, 6);
        block.run_level_list[n++] = {int16_t(run),
                                     int16_t(gen.uniform(0, 1) ? magnitude : -magnitude)};
      }
      block.run_level_list[n] = {64, 0};
    }
    if (quantised) {
      if (i == 3) {  // every AC coefficient a 16-bit escape: far more bits than the room
        r.quant_index = 0;
        for (block_record& block : r.blocks) block.block_class = 0;
      }
      mb_ac_bits(r, r.quant_index);
      EXPECT_EQ(packed_bits_current(r), i != 3) << "record " << i;
      if (i == 5) r.quant_index = uint8_t((r.quant_index + 1) % 16);
      if (i == 8) r.field_dct ^= 1;
    }
  }
  // The reference: the same fields through put_bits, starting with 7 pending bits.
  std::vector<uint8_t> reference(1 << 16, 0);
  bit_writer ref{0, 0, reference.data()};
  put_bits(ref, 0xB4000000u, 7);
  for (const mb_record& r : records) {
    put_bits(ref, (uint32_t(r.quant_index) * 2 + r.field_dct) << 27, 5);
    for (const block_record& block : r.blocks) {
      put_bits(ref, (((uint32_t(block.coefficients[0]) & 0x1FFu) << 2 | block.block_class) << 21),
               11);
      for (const run_level* e = block.run_level_list; !e->ends_list(); ++e) {
        const int index = code_index(e->run(), e->level());
        put_bits(ref, run_level_codes[index], run_level_lengths[index]);
      }
      put_bits(ref, end_of_block_code, end_of_block_length);
    }
  }
  const std::string want = written(ref, reference.data());
  const ptrdiff_t stored = ref.out - reference.data();

  constexpr uint8_t canary = 0xA5;
  for (ptrdiff_t room : {ptrdiff_t{-1}, ptrdiff_t{1 << 16}, stored, stored + 1, stored + 3,
                         stored + 40, stored + 300}) {
    SCOPED_TRACE(::testing::Message() << "limit at " << room);
    std::vector<uint8_t> out(1 << 16, canary);
    bit_writer w{0, 0, out.data()};
    if (room >= 0) w.limit = out.data() + room;
    put_bits(w, 0xB4000000u, 7);
    write_group(w, records.data(), records.data() + 5);  // groups of 5, 1 and 6 records
    write_group(w, records.data() + 5, records.data() + 6);
    write_group(w, records.data() + 6, records.data() + 12);
    EXPECT_EQ(written(w, out.data()), want);
    EXPECT_EQ(w.pending_bits, ref.pending_bits);
    if (room >= 0)
      for (ptrdiff_t i = room; i < ptrdiff_t(out.size()); ++i)
        ASSERT_EQ(out[size_t(i)], canary) << "byte " << i << " at or past the limit";
  }
}

INSTANTIATE_TEST_SUITE_P(Made, WriteGroupRecords, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Quantised" : "Lists"; });

}  // namespace
}  // namespace zok
