// SPDX-License-Identifier: BSD-2-Clause
// The steps that the SSE2 inverse transforms share, on eight 16-bit lanes: the constants and
// the shared butterflies on the lanes of format/lanes16_sse2.h (whose transpose they use too).
// Included only by files built with SSE2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "format/lanes16_sse2.h"

#include "reconstruct/idct_butterflies.h"

namespace zok::sse2::idct {

struct constants {
  __m128i k1, k2, k3, k4, bias;
};

inline constants load_constants() {
  return {_mm_set1_epi16(21407), _mm_set1_epi16(23170), _mm_set1_epi16(17734),
          _mm_set1_epi16(30274), _mm_set1_epi16(128 * 64 + 32)};
}

// The lane of the shared butterflies.
using lanes = lanes16<constants>;

using vertical_odd = idct_butterflies::vertical_odd<lanes>;

inline void horizontal8(const __m128i* x, __m128i* y, const constants& k) {
  idct_butterflies::horizontal8<lanes>(x, y, k);
}
inline vertical_odd vertical_steps(const __m128i* w, const constants& k) {
  return idct_butterflies::vertical_steps<lanes>(w, k);
}
// All eight rows before the final shift.
inline void vertical8(const __m128i* w, __m128i* r, const constants& k) {
  idct_butterflies::vertical8<lanes>(w, r, k);
}
inline void horizontal4(const __m128i* x, __m128i* q, const constants& k) {
  idct_butterflies::horizontal4<lanes>(x, q, k);
}
inline void vertical_pairs(const __m128i* w, __m128i* r, const constants& k) {
  idct_butterflies::vertical_pairs<lanes>(w, r, k);
}
inline void vertical_frame_quarter(const __m128i* w, __m128i* r, const constants& k) {
  idct_butterflies::vertical_frame_quarter<lanes>(w, r, k);
}

}  // namespace zok::sse2::idct
