// SPDX-License-Identifier: BSD-2-Clause
// The steps that the AVX2 inverse transforms (full and reduced size) share, on sixteen 16-bit
// lanes, two blocks' rows, one per 128-bit half: the constants, the lane policy of the shared
// butterflies, the in-half 8 x 8 transpose, the load of two blocks' rows and the vertical stage
// of a band of four blocks' reduced-size transforms. Included only by
// files built with AVX2; internal to each.
#pragma once

#include <immintrin.h>

#include <cstdint>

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

// Sixteen 16-bit values, a row of each block, as the lane of the shared butterflies.
struct lanes {
  using lane = __m256i;
  using constants = avx2::constants;
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  // The high half of the signed product floors, as the plain mul does.
  static __m256i mul(__m256i a, __m256i k) { return _mm256_mulhi_epi16(a, k); }
  template <int Bits>
  static __m256i shl(__m256i a) {
    return _mm256_slli_epi16(a, Bits);
  }
  template <int Bits>
  static __m256i sar(__m256i a) {
    return _mm256_srai_epi16(a, Bits);
  }
};

// out[k] lane c = in[c] lane k, within each 128-bit half.
inline void transpose(const __m256i* in, __m256i* out) {
  const __m256i a0 = _mm256_unpacklo_epi16(in[0], in[1]);
  const __m256i a1 = _mm256_unpackhi_epi16(in[0], in[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(in[2], in[3]);
  const __m256i a3 = _mm256_unpackhi_epi16(in[2], in[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(in[4], in[5]);
  const __m256i a5 = _mm256_unpackhi_epi16(in[4], in[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(in[6], in[7]);
  const __m256i a7 = _mm256_unpackhi_epi16(in[6], in[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2);
  const __m256i b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3);
  const __m256i b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6);
  const __m256i b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7);
  const __m256i b7 = _mm256_unpackhi_epi32(a5, a7);
  out[0] = _mm256_unpacklo_epi64(b0, b4);
  out[1] = _mm256_unpackhi_epi64(b0, b4);
  out[2] = _mm256_unpacklo_epi64(b1, b5);
  out[3] = _mm256_unpackhi_epi64(b1, b5);
  out[4] = _mm256_unpacklo_epi64(b2, b6);
  out[5] = _mm256_unpackhi_epi64(b2, b6);
  out[6] = _mm256_unpacklo_epi64(b3, b7);
  out[7] = _mm256_unpackhi_epi64(b3, b7);
}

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
