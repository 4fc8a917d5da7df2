// SPDX-License-Identifier: BSD-2-Clause
// One block's run/level codes through the 16-bit word reader, shared by the plain coefficient
// decoder and the tested steps of the fast one.
#pragma once

#include <cstdint>

#include "decoder/bit_refill.h"
#include "decoder/mb_work.h"
#include "format/stream_tables.h"

namespace zok {
// Internal to each file that includes it, as bit_refill.h is.
namespace {

// Reads the codes that follow a block's head, storing each level dequantised with `matrix`
// (the block's, by scan position) at its element of `block`, which holds zeros beforehand
// outside element 0. Stops after the end-of-block code or a run past position 63, or before a
// code longer than the bits the slice has left.
inline void read_block_codes(bit_reader& reader, int16_t* block, const int32_t* matrix) {
  int next = 1;
  for (;;) {
    try_refill(reader, reader.bit_count < 16);
    uint32_t entry = code_table[reader.buffer >> 22];
    if (code_run(entry) == 255) {
      entry = code_table[uint32_t(code_level(entry)) + ((reader.buffer >> 16) & 63u)];
    }
    const int length = code_length(entry);
    // Signed: once the slice is used up the count may be negative, and no code is taken.
    if (reader.bit_count < length) break;
    consume_bits(reader, length);
    const int position = next + code_run(entry);
    if (position > 63) break;  // end-of-block (run 64) or a run past the block
    // Only bits 12..27 of the product survive, so the unsigned (wrapping) product gives the
    // low 16 bits of floor(level x M / 4096) for negative levels too.
    const uint32_t product = uint32_t(int32_t(code_level(entry))) * uint32_t(matrix[position]);
    block[scan_order[position]] = int16_t(uint16_t(product >> 12));
    next = position + 1;
  }
}

}  // namespace
}  // namespace zok
