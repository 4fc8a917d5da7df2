// SPDX-License-Identifier: BSD-2-Clause
// The steps that the AVX-512 inverse transforms (full and reduced size) share, on thirty-two
// 16-bit lanes, a row of four blocks, one per 128-bit lane: the constants, the lane policy of
// the shared butterflies (format/lanes16_avx512.h, with the in-lane 8 x 8 transpose) and the
// load of four blocks' rows. Included only by files built with AVX-512; internal to each.
#pragma once

#include "format/avx512_intrinsics.h"

#include <cstdint>

#include "format/lanes16_avx512.h"

namespace zok::avx512 {
namespace {

struct constants {
  __m512i k1, k2, k3, k4, bias;
};

inline constants load_constants() {
  return {_mm512_set1_epi16(21407), _mm512_set1_epi16(23170), _mm512_set1_epi16(17734),
          _mm512_set1_epi16(30274), _mm512_set1_epi16(128 * 64 + 32)};
}

// The lane of the shared butterflies.
using lanes = lanes16<constants>;

// Rows 4h..4h + 3 of the four blocks as x[4h..4h + 3], each register row i of every block: one
// 64-byte load per block gives its four rows, and a 4 x 4 transpose of 128-bit lanes regroups
// them by row.
inline void load_rows(const int16_t* const* blocks, int h, __m512i* x) {
  const __m512i a = _mm512_loadu_si512(blocks[0] + 32 * h);
  const __m512i b = _mm512_loadu_si512(blocks[1] + 32 * h);
  const __m512i c = _mm512_loadu_si512(blocks[2] + 32 * h);
  const __m512i d = _mm512_loadu_si512(blocks[3] + 32 * h);
  const __m512i ab01 = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(1, 0, 1, 0));  // a0 a1 b0 b1
  const __m512i ab23 = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(3, 2, 3, 2));  // a2 a3 b2 b3
  const __m512i cd01 = _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512i cd23 = _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(3, 2, 3, 2));
  x[4 * h + 0] = _mm512_shuffle_i64x2(ab01, cd01, _MM_SHUFFLE(2, 0, 2, 0));  // a0 b0 c0 d0
  x[4 * h + 1] = _mm512_shuffle_i64x2(ab01, cd01, _MM_SHUFFLE(3, 1, 3, 1));
  x[4 * h + 2] = _mm512_shuffle_i64x2(ab23, cd23, _MM_SHUFFLE(2, 0, 2, 0));
  x[4 * h + 3] = _mm512_shuffle_i64x2(ab23, cd23, _MM_SHUFFLE(3, 1, 3, 1));
}

// Row i of the four blocks in x[i], i = 0..7.
inline void load_all_rows(const int16_t* first, const int16_t* second, const int16_t* third,
                          const int16_t* fourth, __m512i* x) {
  const int16_t* const blocks[4] = {first, second, third, fourth};
  load_rows(blocks, 0, x);
  load_rows(blocks, 1, x);
}

}  // namespace
}  // namespace zok::avx512
