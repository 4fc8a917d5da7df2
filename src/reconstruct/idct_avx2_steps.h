// SPDX-License-Identifier: BSD-2-Clause
// The steps that the AVX2 inverse transforms (full and reduced size) share, on sixteen 16-bit
// lanes, two blocks' rows, one per 128-bit half: the constants, the lane policy of the shared
// butterflies (format/lanes16_avx2.h, with the in-half 8 x 8 transpose), the load of two
// blocks' rows and the vertical stage of a band of four blocks' reduced-size transforms.
// Included only by files built with AVX2; internal to each.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "format/lanes16_avx2.h"

#include "reconstruct/idct_butterflies.h"

namespace zok::avx2 {
namespace {

struct constants {
  __m256i k1, k2, k3, k4, bias;
};

inline constants load_constants() {
  return {_mm256_set1_epi16(21407), _mm256_set1_epi16(23170), _mm256_set1_epi16(17734),
          _mm256_set1_epi16(30274), _mm256_set1_epi16(128 * 64 + 32)};
}

// The lane of the shared butterflies.
using lanes = lanes16<constants>;

// Row i of two blocks: the first in the low half, the second in the high half.
inline __m256i load_rows(const int16_t* low, const int16_t* high, int i) {
  const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(low + 8 * i));
  const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(high + 8 * i));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(l), h, 1);
}

// Which output rows a reduced-size transform keeps, by its vertical stage.
enum class vertical_stage { all_rows, even_rows, odd_rows, row_pairs, frame_quarter };

// The vertical stage of a band of four blocks' reduced-size transforms, on the sixteen columns
// in w (four per block), and the stores of its rows, two at a time by
// `store_two_rows(row0, row1, r0, r1)`, Pitch bytes apart from destination on.
template <vertical_stage Stage, int Pitch, class StoreTwoRows>
inline void reduced_vertical_stage(__m256i (&w)[8], const constants& k, uint8_t* destination,
                                   StoreTwoRows store_two_rows) {
  __m256i r[8];
  uint8_t* const d = destination;
  if constexpr (Stage == vertical_stage::row_pairs) {
    idct_butterflies::vertical_pairs<lanes>(w, r, k);
    store_two_rows(d, d + Pitch, r[0], r[1]);
    store_two_rows(d + 2 * Pitch, d + 3 * Pitch, r[2], r[3]);
  } else if constexpr (Stage == vertical_stage::frame_quarter) {
    idct_butterflies::vertical_frame_quarter<lanes>(w, r, k);
    store_two_rows(d, d + Pitch, r[0], r[1]);
    store_two_rows(d + 2 * Pitch, d + 3 * Pitch, r[2], r[3]);
  } else {
    idct_butterflies::vertical8<lanes>(w, r, k);
    if constexpr (Stage == vertical_stage::all_rows) {
      for (int y = 0; y < 8; y += 2)
        store_two_rows(d + y * Pitch, d + (y + 1) * Pitch, r[y], r[y + 1]);
    } else {
      constexpr int from = Stage == vertical_stage::odd_rows ? 1 : 0;
      store_two_rows(d, d + Pitch, r[from], r[from + 2]);
      store_two_rows(d + 2 * Pitch, d + 3 * Pitch, r[from + 4], r[from + 6]);
    }
  }
}

}  // namespace
}  // namespace zok::avx2
