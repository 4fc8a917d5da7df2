// SPDX-License-Identifier: BSD-2-Clause
// The reduced-size inverse transforms on 16-bit lanes: the steps of the plain kernels. The
// horizontal stage runs on all eight vertical frequencies at once and gives the four output
// columns; after a 4 x 8 transpose the vertical stage runs with one output column per lane,
// in the low four lanes (the high four carry copies that are never stored).
#include <emmintrin.h>

#include <cstring>

#include "reconstruct/idct_reduced.h"
#include "reconstruct/idct_sse2_steps.h"

namespace zok::sse2 {
namespace {

using namespace idct;

// w[v] lane i = q[i] lane v, for lanes i 0..3.
inline void transpose4x8(const __m128i* q, __m128i* w) {
  const __m128i a0 = _mm_unpacklo_epi16(q[0], q[1]);
  const __m128i a1 = _mm_unpackhi_epi16(q[0], q[1]);
  const __m128i a2 = _mm_unpacklo_epi16(q[2], q[3]);
  const __m128i a3 = _mm_unpackhi_epi16(q[2], q[3]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2);  // v0 | v1
  const __m128i b1 = _mm_unpackhi_epi32(a0, a2);  // v2 | v3
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3);  // v4 | v5
  const __m128i b3 = _mm_unpackhi_epi32(a1, a3);  // v6 | v7
  w[0] = b0;
  w[1] = _mm_unpackhi_epi64(b0, b0);
  w[2] = b1;
  w[3] = _mm_unpackhi_epi64(b1, b1);
  w[4] = b2;
  w[5] = _mm_unpackhi_epi64(b2, b2);
  w[6] = b3;
  w[7] = _mm_unpackhi_epi64(b3, b3);
}

inline void store4(uint8_t* destination, __m128i v) {
  const int32_t bytes = _mm_cvtsi128_si32(v);
  std::memcpy(destination, &bytes, 4);
}

// Rows r0..r3 (low four lanes each) shifted, clamped by the saturating narrowing and stored
// four samples each, at destination + k * Pitch.
template <int Pitch>
inline void store_rows4(uint8_t* destination, __m128i r0, __m128i r1, __m128i r2, __m128i r3) {
  const __m128i r01 = _mm_srai_epi16(_mm_unpacklo_epi64(r0, r1), 6);
  const __m128i r23 = _mm_srai_epi16(_mm_unpacklo_epi64(r2, r3), 6);
  const __m128i samples = _mm_packus_epi16(r01, r23);
  store4(destination, samples);
  store4(destination + Pitch, _mm_srli_si128(samples, 4));
  store4(destination + 2 * Pitch, _mm_srli_si128(samples, 8));
  store4(destination + 3 * Pitch, _mm_srli_si128(samples, 12));
}

// The four 32-bit groups of v, stored at four places.
inline void store4x4(__m128i v, uint8_t* p0, uint8_t* p1, uint8_t* p2, uint8_t* p3) {
  store4(p0, v);
  store4(p1, _mm_srli_si128(v, 4));
  store4(p2, _mm_srli_si128(v, 8));
  store4(p3, _mm_srli_si128(v, 12));
}

// Rows r0..r3 of two blocks, the first in the low four lanes and the second in the high four,
// shifted, clamped and stored at first + k * Pitch and second + k * Pitch.
template <int Pitch>
inline void store_pair_rows4(uint8_t* first, uint8_t* second, __m128i r0, __m128i r1, __m128i r2,
                             __m128i r3) {
  const __m128i r01 = _mm_packus_epi16(_mm_srai_epi16(r0, 6), _mm_srai_epi16(r1, 6));
  const __m128i r23 = _mm_packus_epi16(_mm_srai_epi16(r2, 6), _mm_srai_epi16(r3, 6));
  store4x4(r01, first, second, first + Pitch, second + Pitch);
  store4x4(r23, first + 2 * Pitch, second + 2 * Pitch, first + 3 * Pitch, second + 3 * Pitch);
}

enum class vertical_stage { all_rows, even_rows, odd_rows, row_pairs, frame_quarter };

// Two blocks at once: the horizontal stage on each, then one vertical stage with the first
// block's four columns in the low lanes and the second block's in the high lanes.
template <vertical_stage Stage, int Pitch>
inline void idct_reduced_pair(const int16_t* first, const int16_t* second,
                              uint8_t* first_destination, uint8_t* second_destination) {
  const constants k = load_constants();
  __m128i x[8], q[8], w[8], r[8];
  for (int i = 0; i < 8; ++i)
    x[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(first + 8 * i));
  horizontal4(x, q, k);
  for (int i = 0; i < 8; ++i)
    x[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(second + 8 * i));
  horizontal4(x, q + 4, k);
  transpose8x8(q, w);
  uint8_t* const a = first_destination;
  uint8_t* const b = second_destination;
  if constexpr (Stage == vertical_stage::row_pairs) {
    vertical_pairs(w, r, k);
    store_pair_rows4<Pitch>(a, b, r[0], r[1], r[2], r[3]);
  } else if constexpr (Stage == vertical_stage::frame_quarter) {
    vertical_frame_quarter(w, r, k);
    store_pair_rows4<Pitch>(a, b, r[0], r[1], r[2], r[3]);
  } else {
    vertical8(w, r, k);
    if constexpr (Stage == vertical_stage::all_rows) {
      store_pair_rows4<Pitch>(a, b, r[0], r[1], r[2], r[3]);
      store_pair_rows4<Pitch>(a + 4 * Pitch, b + 4 * Pitch, r[4], r[5], r[6], r[7]);
    } else if constexpr (Stage == vertical_stage::even_rows) {
      store_pair_rows4<Pitch>(a, b, r[0], r[2], r[4], r[6]);
    } else {
      store_pair_rows4<Pitch>(a, b, r[1], r[3], r[5], r[7]);
    }
  }
}

template <vertical_stage Stage, int Pitch>
inline void idct_reduced(const int16_t* block, uint8_t* destination) {
  const constants k = load_constants();
  __m128i x[8], q[4], w[8], r[8];
  for (int i = 0; i < 8; ++i)  // row i of the block: horizontal frequency i
    x[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  horizontal4(x, q, k);
  transpose4x8(q, w);
  if constexpr (Stage == vertical_stage::row_pairs) {
    vertical_pairs(w, r, k);
    store_rows4<Pitch>(destination, r[0], r[1], r[2], r[3]);
  } else if constexpr (Stage == vertical_stage::frame_quarter) {
    vertical_frame_quarter(w, r, k);
    store_rows4<Pitch>(destination, r[0], r[1], r[2], r[3]);
  } else {
    vertical8(w, r, k);
    if constexpr (Stage == vertical_stage::all_rows) {
      store_rows4<Pitch>(destination, r[0], r[1], r[2], r[3]);
      store_rows4<Pitch>(destination + 4 * Pitch, r[4], r[5], r[6], r[7]);
    } else if constexpr (Stage == vertical_stage::even_rows) {
      store_rows4<Pitch>(destination, r[0], r[2], r[4], r[6]);
    } else {
      store_rows4<Pitch>(destination, r[1], r[3], r[5], r[7]);
    }
  }
}

}  // namespace

void idct_half_frame_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                          uint8_t* second_destination) {
  idct_reduced_pair<vertical_stage::all_rows, 32>(first, second, first_destination,
                                                  second_destination);
}
void idct_half_field_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                          uint8_t* second_destination) {
  idct_reduced_pair<vertical_stage::all_rows, 64>(first, second, first_destination,
                                                  second_destination);
}
void idct_quarter_frame_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                             uint8_t* second_destination) {
  idct_reduced_pair<vertical_stage::frame_quarter, 32>(first, second, first_destination,
                                                       second_destination);
}
void idct_quarter_field_top_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                                 uint8_t* second_destination) {
  idct_reduced_pair<vertical_stage::even_rows, 64>(first, second, first_destination,
                                                   second_destination);
}
void idct_quarter_field_bottom_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                                    uint8_t* second_destination) {
  idct_reduced_pair<vertical_stage::row_pairs, 64>(first, second, first_destination,
                                                   second_destination);
}
void idct_quarter_top_lines_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                                 uint8_t* second_destination) {
  idct_reduced_pair<vertical_stage::even_rows, 32>(first, second, first_destination,
                                                   second_destination);
}
void idct_quarter_bottom_lines_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                                    uint8_t* second_destination) {
  idct_reduced_pair<vertical_stage::odd_rows, 32>(first, second, first_destination,
                                                  second_destination);
}

void idct_half_frame(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::all_rows, 32>(block, destination);
}
void idct_half_field(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::all_rows, 64>(block, destination);
}
void idct_quarter_frame(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::frame_quarter, 32>(block, destination);
}
void idct_quarter_field_top(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::even_rows, 64>(block, destination);
}
void idct_quarter_field_bottom(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::row_pairs, 64>(block, destination);
}
void idct_quarter_top_lines(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::even_rows, 32>(block, destination);
}
void idct_quarter_bottom_lines(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::odd_rows, 32>(block, destination);
}

}  // namespace zok::sse2
