// SPDX-License-Identifier: BSD-2-Clause
// The decoder's per-call macroblock work area: bit reader, eight coefficient blocks and the
// 16 x 32 sample area that the pixel writers read.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zok {

struct bit_reader {
  int32_t bit_count;    // unconsumed bits held in buffer; below 0 once a slice runs dry
  uint32_t buffer;      // left-aligned: bit 31 is the next bit; bits below are 0
  const uint8_t* word;  // next 16-bit word to load
  const uint8_t* end;   // first byte after the slice
};

struct alignas(32) mb_work {
  bit_reader reader;
  alignas(32) int16_t blocks[8][64];  // block k in bitstream order, element 8u + v
  uint8_t pixels[16][32];             // row r: Y 0-15, Cr 16-23, Cb 24-31
};
static_assert(offsetof(mb_work, blocks) == 32, "blocks follow the 32-byte head");
static_assert(offsetof(mb_work, pixels) == 32 + 1024, "pixel area follows the blocks");
static_assert(sizeof(mb_work) == 1568, "work area is 1568 bytes");

}  // namespace zok
