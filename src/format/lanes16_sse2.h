// SPDX-License-Identifier: BSD-2-Clause
// Eight 16-bit lanes with SSE2, for the forward and the inverse transforms: the wrapping
// add and sub, the high half of the signed product, the shifts, the lane policy of the shared
// butterflies and the 8 x 8 transpose. Included only by files built with SSE2;
// internal to each.
#pragma once

#include <emmintrin.h>

namespace zok::sse2 {
namespace {

// The lane of the shared butterflies, with the transform's own constants.
template <class Constants>
struct lanes16 {
  using lane = __m128i;
  using constants = Constants;
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  // The high half of the signed product floors, as the plain mul does.
  static __m128i mul(__m128i a, __m128i k) { return _mm_mulhi_epi16(a, k); }
  template <int Bits>
  static __m128i shl(__m128i a) {
    return _mm_slli_epi16(a, Bits);
  }
  // Arithmetic: floors.
  template <int Bits>
  static __m128i sar(__m128i a) {
    return _mm_srai_epi16(a, Bits);
  }
};

// out[k] lane c = in[c] lane k. Every input is read before the first output is
// stored, so out may be in.
inline void transpose8x8(const __m128i* in, __m128i* out) {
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

}  // namespace
}  // namespace zok::sse2
