// The bit reader's two moves, shared by every coefficient decoder variant: refilling one
// big-endian 16-bit word and consuming bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "reconstruct/mb_work.h"

namespace zok {

// When `wanted` and a word remains, loads it below the held bits. Never reads at or past
// reader.end. A slice whose end lies before its word pointer yields no bits.
//
// An odd-length slice (only a damaged slice table gives one) has a single byte left at its
// end: only that byte is taken, 8 bits with zero bits after them, and nothing is read past
// it, so the slice decodes exactly as if its data simply ended there.
//
// The count is negative only once fixed fields have run past the data; the loaded word's
// first -count bits then belong to fields already taken as zero padding, so they are dropped
// (and a word lying wholly in that deficit adds nothing), which also keeps every shift < 32.
inline void try_refill(bit_reader& reader, bool wanted) {
  if (!wanted) return;
  const ptrdiff_t left = reader.end - reader.word;
  if (left <= 0) return;
  uint32_t word;
  int32_t loaded;
  if (left >= 2) {
    word = (uint32_t{reader.word[0]} << 8) | reader.word[1];
    reader.word += 2;
    loaded = 16;
  } else {
    word = uint32_t{reader.word[0]} << 8;
    reader.word = reader.end;
    loaded = 8;
  }
  const int32_t shift = 16 - reader.bit_count;  // >= 0: refills happen at counts <= 16
  if (shift < 32) reader.buffer |= word << shift;
  reader.bit_count += loaded;
}

// k is at most 16, so the shift stays defined; the count may go below 0 (zero padding).
inline void consume_bits(bit_reader& reader, int k) {
  reader.buffer <<= k;
  reader.bit_count -= k;
}

}  // namespace zok
