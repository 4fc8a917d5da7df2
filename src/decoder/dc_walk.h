// SPDX-License-Identifier: BSD-2-Clause
// The walk that eighth-size decoding takes through a slice: each macroblock's field_dct and its
// blocks' DC values, without dequantising or storing a single AC coefficient.
#pragma once

#include <cstdint>

namespace zok {

struct dc_walk_slice;

// Reads the macroblocks of one slice, [begin, end), in order. It consumes exactly the bits
// that decode_mb_coefficients consumes from a bit reader set to the same slice, macroblock for
// macroblock, truncated and damaged slices included (the bits after the data read as 0, a code
// is taken only while at least its length in bits remains, a run past position 63 ends a block
// as end-of-block does), and so gives the same field_dct and DC values. Never reads a byte at
// or past `end`; a slice whose end lies before its start yields no bits.
class dc_walk {
 public:
  dc_walk(const uint8_t* begin, const uint8_t* end);
  dc_walk() : dc_walk(nullptr, nullptr) {}  // an empty slice

  // The next macroblock: dc[k] = block k's coded DC (-256..255). Returns field_dct (0 or 1).
  int next(int32_t (&dc)[8]);

  // Called with the slice's index, field_dct and the DC values of each macroblock.
  using take_macroblock = void (*)(void* context, int slice, int field_dct, const int32_t* dc);

  // Walks every macroblock of the slices given (`left` of each, from where its walk stands),
  // two slices at a time, so that their two serial chains of lookups overlap: each slice's
  // macroblocks come out in its order, those of two slices interleaved; a slice that is done
  // makes way for the next one. Every `left` is 0 afterwards.
  static void walk_all(dc_walk_slice* slices, int count, take_macroblock take, void* context);

 private:
  int next_far_from_end(int32_t (&dc)[8]);
  void tested_blocks(int32_t* dc, int first, int next);
  uint32_t peek(int bits) const;

  const uint8_t* begin_;
  int64_t bytes_;     // of data, 0 when the end lies before the start
  int64_t total_;     // bits a reader can take: 16 per word, a last single byte counting 16
  int64_t position_;  // bits taken so far; may pass total_ once fixed fields run past the data
};

// A slice for dc_walk::walk_all.
struct dc_walk_slice {
  dc_walk walk;
  int64_t left;  // its macroblocks still to be taken
};

}  // namespace zok
