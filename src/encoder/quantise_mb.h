// SPDX-License-Identifier: BSD-2-Clause
// The macroblock quantiser of rate control, written once for the plain and the AVX2 files: the
// mask of the coefficients that reach a table's first non-zero level, moved to scan order, and
// the walk over its set bits that builds each block's run/level list and counts its bits.
// Internal to each file that includes it, as every file has its own instruction set.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "encoder/byte_packer.h"
#include "encoder/quantise.h"
#include "encoder/records.h"
#include "format/stream_tables.h"

namespace zok {

// For each table: the smallest magnitude it takes to a non-zero level (every smaller one gives
// 0, every larger one a non-zero level, as the levels only grow with |c|), and the range of
// coefficients beyond which its levels pass +-255 or the table ends. Levels step by one, so a
// coefficient limited to that range looks up exactly the limited level.
struct table_limits {
  int16_t first_nonzero;
  int16_t low, high;
};
struct table_limit_set {
  table_limits level[matrix_level_count];
};
extern const table_limit_set level_limits;

// The scan positions of a mask of elements, eight elements (one byte of the mask) at a time:
// scan_bits[j][b] has bit inverse_scan[8j + i] set for every bit i of b.
struct scan_bit_tables {
  uint64_t bits[8][256];
};
extern const scan_bit_tables scan_bits;

namespace {

// The plain files' masks: SSE2 where the compiler has it (every 64-bit x86), else one element
// at a time.
struct plain_masks {
  // The limited coefficients are stored in element order (an AVX-512 build stores them in scan
  // order, which the walk then reads without the scan table).
  static constexpr bool scan_ordered = false;
  // Limits every coefficient to the table's range into `limited` and returns the mask of the AC
  // elements (element order) that reach its first non-zero level.
  static uint64_t limit_and_find(const int16_t* coefficients, const table_limits& t,
                                 int16_t* limited);
  // The same mask in scan order: bit k for the element that scan position k names.
  static uint64_t limit_and_find_scan(const int16_t* coefficients, const table_limits& t,
                                      int16_t* limited);
};

inline uint64_t to_scan_order(uint64_t elements) {
  uint64_t positions = 0;
  for (int j = 0; j < 8; ++j) positions |= scan_bits.bits[j][(elements >> (8 * j)) & 0xFF];
  return positions;
}

inline uint64_t plain_masks::limit_and_find(const int16_t* coefficients, const table_limits& t,
                                            int16_t* limited) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(t.low), high = _mm_set1_epi16(t.high);
  const __m128i below = _mm_set1_epi16(int16_t(t.first_nonzero - 1));
  const __m128i above = _mm_set1_epi16(int16_t(1 - t.first_nonzero));
  for (int i = 0; i < 4; ++i) {
    const auto* source = reinterpret_cast<const __m128i*>(coefficients + 16 * i);
    auto* target = reinterpret_cast<__m128i*>(limited + 16 * i);
    const __m128i a = _mm_min_epi16(_mm_max_epi16(_mm_load_si128(source), low), high);
    const __m128i b = _mm_min_epi16(_mm_max_epi16(_mm_load_si128(source + 1), low), high);
    _mm_store_si128(target, a);
    _mm_store_si128(target + 1, b);
    const __m128i ma = _mm_or_si128(_mm_cmpgt_epi16(a, below), _mm_cmplt_epi16(a, above));
    const __m128i mb = _mm_or_si128(_mm_cmpgt_epi16(b, below), _mm_cmplt_epi16(b, above));
    mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(ma, mb)))) << (16 * i);
  }
#else
  for (int e = 0; e < 64; ++e) {
    int32_t c = coefficients[e];
    c = c < t.low ? t.low : c > t.high ? t.high : c;
    limited[e] = int16_t(c);
    mask |= uint64_t{c >= t.first_nonzero || c <= -t.first_nonzero} << e;
  }
#endif
  return mask & ~uint64_t{1};  // the DC is never quantised
}

inline uint64_t plain_masks::limit_and_find_scan(const int16_t* coefficients, const table_limits& t,
                                                 int16_t* limited) {
  return to_scan_order(limit_and_find(coefficients, t, limited));
}

// The longest two codes that go out in one packing step: with up to 7 bits pending they fill at
// most 63 of the packer's 64.
constexpr uint32_t longest_packed_pair = 56;

// The walk over a block's non-zero positions (in scan order) that builds its list and counts
// its bits, given the limited coefficients and their mask; with a packer, it also packs each
// code after the ones before it. `limited` is in scan order when scan_ordered is set, else in
// element order. Below a table's threshold every level is 0 and above it none
// is, so each set bit is one list entry; nothing branches on a coefficient's value, which
// keeps the many trials of rate control free of mispredicted branches.
template <bool pack, bool scan_ordered = false>
[[gnu::always_inline]] inline int32_t walk(block_record& block, int32_t matrix_level,
                                           uint64_t nonzero, const int16_t* limited,
                                           byte_writer& packer) {
  const int16_t* centre = level_luts.level_lut[matrix_level] + level_lut_offset;
  // Each look-up from one register: without these empty statements the compiler spreads the
  // two tables' addresses over two registers each and runs out of them in the loop.
  asm("" : "+r"(centre));
  asm("" : "+r"(limited));
  // Row 0 of the lengths and codes at its level 0: entry run x 512 + level.
  const uint8_t* const lengths = run_level_lengths + code_index(0, 0);
  const uint32_t* const codes = run_level_codes + code_index(0, 0);
  run_level* entry_out = block.run_level_list;
  size_t next = 1;  // the scan position after the last entry's (the DC's at first)
  int32_t bits = 0;
  // Packing, the count is where the packer ends up less where it started.
  const uint8_t* const packer_out = packer.out;
  const uint32_t packer_pending = packer.pending;
  // One entry: its list entry stored, its code and length.
  struct code {
    uint64_t bits;  // left-aligned
    uint32_t length;
  };
  const auto entry = [&](size_t k) {
    const ptrdiff_t level = centre[limited[scan_ordered ? k : size_t{scan_order[k]}]];
    const size_t run = k - next;
    // The tables' offset of the entry's code from that of run 0, level 0; the entry holds the
    // code's own index.
    const ptrdiff_t index = ptrdiff_t(run * 512) + level;
    entry_out->code = uint16_t(index + code_index(0, 0));
    ++entry_out;
    next = k + 1;
    return code{pack ? uint64_t{codes[index]} << 32 : 0, lengths[index]};
  };
  // Unsigned positions and pointer offsets: nothing to widen between the look-ups. The
  // positions come from a builtin, which leaves no shared template copy.
  if constexpr (pack) {
    // Two codes per packing step where they fit in one (all but escapes side by side).
    while (nonzero != 0) {
      const code first = entry(size_t(__builtin_ctzll(nonzero)));
      nonzero &= nonzero - 1;
      if (nonzero == 0) {
        packer.put_ahead(first.bits, first.length);
        break;
      }
      const code second = entry(size_t(__builtin_ctzll(nonzero)));
      nonzero &= nonzero - 1;
      const uint32_t length = first.length + second.length;
      if (length <= longest_packed_pair) [[likely]] {
        packer.put_ahead(first.bits | (second.bits >> first.length), length);
      } else {
        packer.put_ahead(first.bits, first.length);
        packer.put_ahead(second.bits, second.length);
      }
    }
  } else {
    while (nonzero != 0) {
      bits += int32_t(entry(size_t(__builtin_ctzll(nonzero))).length);
      nonzero &= nonzero - 1;
    }
  }
  if constexpr (pack)
    bits = int32_t((packer.out - packer_out) * 8) + int32_t(packer.pending - packer_pending);
  *entry_out = run_level{64, 0};
  block.ac_bits = bits;
  return bits;
}

// The most bytes a block of `entries` codes moves a packer on (its lead of up to 16 bits, the
// codes of at most 29 bits, the next end-of-block code, up to 7 pending bits) plus the eight
// bytes every packing step stores.
constexpr ptrdiff_t packed_block_room(int entries) { return (7 + 16 + 29 * entries + 4) / 8 + 8; }

// mb_ac_bits with the masks of `Masks`. All eight masks first, then the eight walks: the end
// of each walk is a branch the processor cannot foresee, and this way the work it throws away
// there is never the next block's mask. The walks also pack the macroblock's whole bit string
// (header, each block's DC and class, codes and end-of-block) into the record, so that the
// group writer only has to append it; a macroblock too long for its room is left unpacked.
template <class Masks>
[[gnu::always_inline]] inline int32_t quantise_mb(mb_record& record, int32_t quant_index) {
  alignas(64) int16_t limited[8][64];
  uint64_t nonzero[8];
  int32_t levels[8];
  for (int b = 0; b < 8; ++b) {
    levels[b] = matrix_level[quant_index][record.blocks[b].block_class];
    nonzero[b] = Masks::limit_and_find_scan(record.blocks[b].coefficients,
                                            level_limits.level[levels[b]], limited[b]);
  }
  byte_writer packer{0, 0, record.packed};
  const uint8_t* const packed_end = record.packed + sizeof record.packed;
  bool packing = true;
  // 5 header bits (quant_index in 4, then field_dct) lead the first block's DC and class;
  // each end-of-block code leads the next.
  uint32_t lead = uint32_t(quant_index) * 2 + record.field_dct;
  uint32_t lead_length = 5;
  int32_t sum = 0;
  for (int b = 0; b < 8; ++b) {
    block_record& block = record.blocks[b];
    packing =
        packing && packed_end - packer.out >= packed_block_room(__builtin_popcountll(nonzero[b]));
    if (packing) [[likely]] {
      const uint32_t head = ((uint32_t(block.coefficients[0]) & 0x1FFu) << 2) | block.block_class;
      const uint32_t length = lead_length + 11;
      packer.put_ahead(uint64_t((lead << 11) | head) << (64 - length), length);
      sum += walk<true, Masks::scan_ordered>(block, levels[b], nonzero[b], limited[b], packer);
    } else {
      sum += walk<false, Masks::scan_ordered>(block, levels[b], nonzero[b], limited[b], packer);
    }
    lead = end_of_block_code >> (32 - end_of_block_length);
    lead_length = end_of_block_length;
  }
  if (packing) {
    packer.put_ahead(uint64_t{end_of_block_code} << 32, end_of_block_length);
    record.packed_bit_count = uint16_t((packer.out - record.packed) * 8 + packer.pending);
    record.packed_quant_index = uint8_t(quant_index);
    record.packed_field_dct = record.field_dct;
  }
  record.packed_valid = packing ? 1 : 0;
  return sum;
}

}  // namespace
}  // namespace zok
