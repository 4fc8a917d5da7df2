// SPDX-License-Identifier: BSD-2-Clause
// The steps that the SSE2 inverse transforms share, on eight 16-bit lanes: the constants, the
// wrapping arithmetic, the 8 x 8 transpose and the shared butterflies on these lanes. Included
// only by files built with SSE2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

#include "reconstruct/idct_butterflies.h"

namespace zok::sse2::idct {

struct constants {
  __m128i k1, k2, k3, k4, bias;
};

inline constants load_constants() {
  return {_mm_set1_epi16(21407), _mm_set1_epi16(23170), _mm_set1_epi16(17734),
          _mm_set1_epi16(30274), _mm_set1_epi16(128 * 64 + 32)};
}

inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
// The high half of the signed product floors, as the plain mul does.
inline __m128i mul(__m128i a, __m128i k) { return _mm_mulhi_epi16(a, k); }

// out[k] lane c = in[c] lane k.
inline void transpose(const __m128i* in, __m128i* out) {
  const __m128i a0 = _mm_unpacklo_epi16(in[0], in[1]);
  const __m128i a1 = _mm_unpackhi_epi16(in[0], in[1]);
  const __m128i a2 = _mm_unpacklo_epi16(in[2], in[3]);
  const __m128i a3 = _mm_unpackhi_epi16(in[2], in[3]);
  const __m128i a4 = _mm_unpacklo_epi16(in[4], in[5]);
  const __m128i a5 = _mm_unpackhi_epi16(in[4], in[5]);
  const __m128i a6 = _mm_unpacklo_epi16(in[6], in[7]);
  const __m128i a7 = _mm_unpackhi_epi16(in[6], in[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2);
  const __m128i b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3);
  const __m128i b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6);
  const __m128i b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7);
  const __m128i b7 = _mm_unpackhi_epi32(a5, a7);
  out[0] = _mm_unpacklo_epi64(b0, b4);
  out[1] = _mm_unpackhi_epi64(b0, b4);
  out[2] = _mm_unpacklo_epi64(b1, b5);
  out[3] = _mm_unpackhi_epi64(b1, b5);
  out[4] = _mm_unpacklo_epi64(b2, b6);
  out[5] = _mm_unpackhi_epi64(b2, b6);
  out[6] = _mm_unpacklo_epi64(b3, b7);
  out[7] = _mm_unpackhi_epi64(b3, b7);
}

// Eight 16-bit values as the lane of the shared butterflies.
struct lanes {
  using lane = __m128i;
  using constants = idct::constants;
  static __m128i add(__m128i a, __m128i b) { return idct::add(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return idct::sub(a, b); }
  static __m128i mul(__m128i a, __m128i k) { return idct::mul(a, k); }
  template <int Bits>
  static __m128i shl(__m128i a) {
    return _mm_slli_epi16(a, Bits);
  }
  template <int Bits>
  static __m128i sar(__m128i a) {
    return _mm_srai_epi16(a, Bits);
  }
};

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
