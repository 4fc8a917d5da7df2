// SPDX-License-Identifier: BSD-2-Clause
// The group writer, written once for the plain and the AVX2 files (whose build has the shifts
// of the bit-manipulation instructions). Internal to each file that includes it, as every file
// has its own instruction set.
#pragma once

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "encoder/byte_packer.h"
#include "encoder/coder.h"
#include "encoder/records.h"
#include "format/stream_tables.h"

namespace zok {
namespace {

// Room one block may need at most: the pending bits before it, its lead, 11 + 63 x 29 bits,
// the end-of-block code after it, and the eight bytes stored ahead.
constexpr ptrdiff_t block_room = (7 + 5 + 11 + 63 * 29 + 4 + 7) / 8 + 8;

// The longest two codes that go out in one step; two longer ones (escapes) go one by one.
constexpr uint32_t longest_pair = 56;

// One block's fields after `lead` (the macroblock header or the previous block's end-of-block
// code, lead_length bits, right-aligned), which goes out with the block's DC and class in one
// step: the DC's low 9 bits, the class in 2, then the run/level codes, two at a time. Its own
// end-of-block code is left to the caller.
template <bool ahead>
void write_block(byte_writer& w, const block_record& block, uint32_t lead, uint32_t lead_length) {
  const auto put = [&w](uint64_t bits, uint32_t length) {
    if constexpr (ahead)
      w.put_ahead(bits, length);
    else
      w.put(bits, length);
  };
  const uint32_t head = ((uint32_t(block.coefficients[0]) & 0x1FFu) << 2) | block.block_class;
  const uint32_t length = lead_length + 11;
  put(uint64_t((lead << 11) | head) << (64 - length), length);
  // Each entry holds the index of its code, unsigned: nothing to widen to address the tables.
  const auto index = [](const run_level& e) { return uint32_t(e.code); };
  for (const run_level* e = block.run_level_list; !e[0].ends_list(); e += 2) {
    const uint32_t first = index(e[0]);
    const uint64_t first_code = uint64_t{run_level_codes[first]} << 32;
    const uint32_t first_length = run_level_lengths[first];
    if (e[1].ends_list()) {
      put(first_code, first_length);
      break;
    }
    const uint32_t second = index(e[1]);
    const uint64_t second_code = uint64_t{run_level_codes[second]} << (32 - first_length);
    const uint32_t pair_length = first_length + run_level_lengths[second];
    if (pair_length <= longest_pair) [[likely]] {
      put(first_code | second_code, pair_length);
    } else {
      put(first_code, first_length);
      put(second_code << first_length, pair_length - first_length);
    }
  }
}

// Appends `count` bits packed most significant first from `source`, whose bytes up to eight
// beyond the last whole 64-bit word of them may be read. Whole words go out in one step each
// (stored ahead) and the rest, 0..63 bits, in two steps of at most 32 bits, with no branch on
// their number.
template <bool ahead>
void append_packed(byte_writer& w, const uint8_t* source, uint32_t count) {
  const auto put = [&w](uint64_t bits, uint32_t length) {
    if constexpr (ahead)
      w.put_ahead(bits, length);
    else
      w.put(bits, length);
  };
  for (; count >= 64; count -= 64, source += 8) {
    const uint64_t word = byte_writer::load_be64(source);
    if constexpr (ahead) {
      w.accumulator |= word >> w.pending;
      byte_writer::store_be64(w.out, w.accumulator);
      w.out += 8;
      // The word's last `pending` bits stay (none when pending is 0: the shifts stay below 64).
      w.accumulator = (word << 1) << (63 - w.pending);
    } else {
      put(word & 0xFFFFFFFF00000000u, 32);
      put(word << 32, 32);
    }
  }
  const uint64_t rest = byte_writer::load_be64(source) & ~(~uint64_t{0} >> count);
  const uint32_t first = count > 32 ? 32 : count;
  put(rest & 0xFFFFFFFF00000000u, first);
  put(rest << 32, count - first);
}

constexpr uint32_t end_of_block_value = end_of_block_code >> (32 - end_of_block_length);

[[gnu::always_inline]] inline void write_group_body(bit_writer& writer, const mb_record* first,
                                                    const mb_record* end) {
  assert(writer.pending_bits >= 0 && writer.pending_bits < 16);
  // The 0..15 pending bits become one whole byte and 0..7 bits.
  byte_writer w{uint64_t{writer.accumulator} << 32, uint32_t(writer.pending_bits), writer.out};
  if (w.pending >= 8) {
    *w.out++ = uint8_t(w.accumulator >> 56);
    w.accumulator <<= 8;
    w.pending -= 8;
  }
  for (const mb_record* record = first; record != end; ++record) {
    if (packed_bits_current(*record)) {
      // The quantiser packed this macroblock as it counted it.
      const uint32_t count = record->packed_bit_count;
      if (writer.limit != nullptr && writer.limit - w.out >= ptrdiff_t(count / 8 + 16))
        append_packed<true>(w, record->packed, count);
      else
        append_packed<false>(w, record->packed, count);
      continue;
    }
    // 5 header bits: quant_index in 4, then field_dct.
    uint32_t lead = uint32_t(record->quant_index) * 2 + record->field_dct;
    uint32_t lead_length = 5;
    for (const block_record& block : record->blocks) {
      if (writer.limit != nullptr && writer.limit - w.out >= block_room)
        write_block<true>(w, block, lead, lead_length);
      else
        write_block<false>(w, block, lead, lead_length);
      lead = end_of_block_value;
      lead_length = end_of_block_length;
    }
    w.put(uint64_t{end_of_block_code} << 32, end_of_block_length);
  }
  // Back to whole 16-bit units and at most 15 pending bits: after an odd number of bytes the
  // last one returns to the accumulator.
  if ((w.out - writer.out) % 2 != 0) {
    --w.out;
    w.accumulator = (w.accumulator >> 8) | (uint64_t{*w.out} << 56);
    w.pending += 8;
  }
  writer.out = w.out;
  writer.pending_bits = int32_t(w.pending);
  writer.accumulator = uint32_t(w.accumulator >> 32);
}

}  // namespace

}  // namespace zok
