// The bit reader's steps, shared by every coefficient decoder variant: refilling one big-endian
// 16-bit word, consuming bits, and the tested reading of one block's head and codes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "format/stream_tables.h"
#include "reconstruct/mb_work.h"

namespace zok {
// Internal to each file that includes it: the vector variants are built with other instruction
// sets, and a shared out-of-line copy could carry those into plain code.
namespace {

// When `wanted` and a word remains, loads it below the held bits. Never reads at or past
// reader.end. A slice whose end lies before its word pointer yields no bits.
//
// A single byte left before the end pointer (only an odd-length slice at the very end of a
// damaged frame leaves one; see decode_frame.cpp) is taken as a word whose second byte is 0,
// so nothing at or past the end pointer is ever read.
//
// The count is negative only once fixed fields have run past the data; the loaded word's
// first -count bits then belong to fields already taken as zero padding, so they are dropped
// (and a word lying wholly in that deficit adds nothing), which also keeps every shift < 32.
inline void try_refill(bit_reader& reader, bool wanted) {
  if (!wanted) return;
  const ptrdiff_t left = reader.end - reader.word;
  if (left <= 0) return;
  uint32_t word;
  if (left >= 2) {
    word = (uint32_t{reader.word[0]} << 8) | reader.word[1];
    reader.word += 2;
  } else {
    word = uint32_t{reader.word[0]} << 8;
    reader.word = reader.end;
  }
  const int32_t shift = 16 - reader.bit_count;  // >= 0: refills happen at counts <= 16
  if (shift < 32) reader.buffer |= word << shift;
  reader.bit_count += 16;
}

// k is at most 16, so the shift stays defined; the count may go below 0 (zero padding).
inline void consume_bits(bit_reader& reader, int k) {
  reader.buffer <<= k;
  reader.bit_count -= k;
}

// A block's fixed head: returns the 9-bit DC (signed) in the upper bits and the 2-bit
// block_class in the low two, after a refill test.
inline uint32_t read_block_head(bit_reader& reader) {
  try_refill(reader, reader.bit_count <= 16);
  const uint32_t head = reader.buffer >> 21;  // 9-bit DC, then the 2-bit class
  consume_bits(reader, 11);
  return head;
}
inline int32_t head_dc(uint32_t head) { return int32_t(head >> 2) - ((head & 0x400u) ? 512 : 0); }

// A block's run/level codes up to its end, each dequantised into its element of `block` (the
// other elements are left as they are).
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
