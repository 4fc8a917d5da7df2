// The walk that eighth-size decoding takes through a slice: each macroblock's field_dct and its
// blocks' DC values, without dequantising or storing a single AC coefficient.
#pragma once

#include <cstdint>

namespace zok {

// Reads the macroblocks of one slice, [begin, end), in order. It consumes exactly the bits
// that decode_mb_coefficients consumes from a bit reader set to the same slice, macroblock for
// macroblock, truncated and damaged slices included (the bits after the data read as 0, a code
// is taken only while at least its length in bits remains, a run past position 63 ends a block
// as end-of-block does), and so gives the same field_dct and DC values. Never reads a byte at
// or past `end`; a slice whose end lies before its start yields no bits.
class dc_walk {
 public:
  dc_walk(const uint8_t* begin, const uint8_t* end);

  // The next macroblock: dc[k] = block k's coded DC (-256..255). Returns field_dct (0 or 1).
  int next(int32_t (&dc)[8]);

  // Called with the walk (0: `a`, 1: `b`), field_dct and the DC values of each macroblock.
  using take_macroblock = void (*)(void* context, int walk, int field_dct, const int32_t* dc);

  // Walks two slices at once, so that the two serial chains of lookups overlap: macroblocks of
  // `a` (at most `a_left` more) and of `b` (at most `b_left`) come out each in its slice's
  // order but the two interleaved. Returns with both walks at a macroblock's start, once one has
  // no macroblock left or nears its end (every macroblock taken lowers its count); the rest is
  // next()'s.
  static void walk_two(dc_walk& a, int64_t& a_left, dc_walk& b, int64_t& b_left,
                       take_macroblock take, void* context);

 private:
  int next_far_from_end(int32_t (&dc)[8]);
  void tested_blocks(int32_t* dc, int first, int next);
  uint32_t peek(int bits) const;

  const uint8_t* begin_;
  int64_t bytes_;     // of data, 0 when the end lies before the start
  int64_t total_;     // bits a reader can take: 16 per word, a last single byte counting 16
  int64_t position_;  // bits taken so far; may pass total_ once fixed fields run past the data
};

}  // namespace zok
