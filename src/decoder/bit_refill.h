// SPDX-License-Identifier: BSD-2-Clause
// The bit reader's two moves, shared by every coefficient decoder variant: refilling one
// big-endian 16-bit word and consuming bits.
#pragma once

#include <cstddef>
#include <cstdint>

#include "decoder/mb_work.h"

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

}  // namespace
}  // namespace zok
