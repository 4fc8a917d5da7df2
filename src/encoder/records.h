// SPDX-License-Identifier: BSD-2-Clause
// The encoder's per-macroblock records, shared by analysis, quantisation, rate control and
// the coefficient coder, and its 16 x 32 input macroblock.
#pragma once

#include <cstdint>

namespace zok {

struct alignas(16) mb_input {
  int16_t values[16][32];  // row r: Y' 0-15, Cr' 16-23, Cb' 24-31, each sample - 128
};

// One entry of a block's run/level list, held as the index of its code in the run/level
// tables: run x 512 + level + 256, with run 0..62 and level -255..255 (and their codes read by
// that index alone). Run 64 terminates the list. Two bytes an entry keep a group's records,
// which live on the caller's stack, at about 80 KB.
// The accessors are always inlined: vector files use them too, and an out-of-line copy built
// with their instructions must never be the one plain code calls.
struct run_level {
  uint16_t code;
  run_level() = default;
  [[gnu::always_inline]] constexpr run_level(int32_t run, int32_t level)
      : code(uint16_t(run * 512 + level + 256)) {}
  [[gnu::always_inline]] constexpr int32_t run() const { return code >> 9; }
  [[gnu::always_inline]] constexpr int32_t level() const { return int32_t(code & 511u) - 256; }
  [[gnu::always_inline]] constexpr bool ends_list() const { return code >= 64 * 512; }
};

struct block_record {
  run_level run_level_list[64];
  uint8_t block_index;  // 0..7, set once by the driver
  uint8_t block_class;  // 0..3
  uint8_t red_flag;     // blocks 4 and 5 only
  int32_t ac_bits;
  int32_t block_activity;
  alignas(16) int16_t coefficients[64];  // element 8u + v; [0] is the DC written as is
};

// Room for one macroblock's whole bit string (header, eight blocks, end-of-block codes) as the
// quantiser packs it: 8192 bits, more than a macroblock takes at 30 bits per pixel. A longer
// one is left to the lists.
inline constexpr int packed_mb_bytes = 1024;

struct mb_record {
  uint8_t field_dct;
  uint8_t quant_index;
  int32_t mb_bits;
  block_record blocks[8];
  // The bits of the macroblock as the last quantisation wrote them, most significant first
  // from bit 0 of packed, valid when packed_valid is 1 and the record still has the
  // quant_index and field_dct they were made with. Whatever changes a list afterwards clears
  // packed_valid; the group writer then codes the lists.
  uint8_t packed_valid;
  uint8_t packed_quant_index;
  uint8_t packed_field_dct;
  uint16_t packed_bit_count;
  alignas(8) uint8_t packed[packed_mb_bytes];
};

// Internal to each file, as the vector builds include it too: no shared out-of-line copy.
namespace {
// Whether the record's packed bits are those of its lists, quant_index and field_dct.
inline bool packed_bits_current(const mb_record& record) {
  return record.packed_valid == 1 && record.packed_quant_index == record.quant_index &&
         record.packed_field_dct == record.field_dct;
}
}  // namespace

}  // namespace zok
