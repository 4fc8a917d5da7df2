// The steps that the SSE2 inverse transforms share, on eight 16-bit lanes: the constants,
// the wrapping arithmetic, the 8 x 8 transpose and the full vertical stage. Included only by
// files built with SSE2.
#pragma once

#include <emmintrin.h>

#include <cstdint>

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

// The vertical stage up to its odd part and the halved even inputs, which the reduced-size
// stages combine in their own ways.
struct vertical_odd {
  __m128i a0, a4, a6, b4, b5, b6, b7;
};

inline vertical_odd vertical_steps(const __m128i* w, const constants& k) {
  const __m128i a0 = _mm_srai_epi16(w[0], 1);
  const __m128i a1 = _mm_slli_epi16(w[1], 1);
  const __m128i a4 = _mm_srai_epi16(w[4], 1);
  const __m128i a6 = _mm_srai_epi16(w[6], 1);
  const __m128i a7 = _mm_srai_epi16(w[7], 2);
  const __m128i z10 = sub(w[5], w[3]);
  const __m128i z12 = sub(a1, a7);
  const __m128i z11 = add(a1, a7);
  const __m128i z13 = add(w[3], w[5]);
  const __m128i z5 = mul(add(z10, z12), k.k4);
  const __m128i b10 = _mm_slli_epi16(sub(mul(z12, k.k3), z5), 1);
  const __m128i b12 = _mm_slli_epi16(sub(z5, _mm_slli_epi16(mul(z10, k.k1), 1)), 1);
  const __m128i b7 = _mm_srai_epi16(add(z11, z13), 1);
  const __m128i b11 = _mm_slli_epi16(mul(sub(z11, z13), k.k2), 1);
  const __m128i b6 = sub(b12, b7);
  const __m128i b5 = sub(b11, b6);
  const __m128i b4 = add(b10, b5);
  return {a0, a4, a6, b4, b5, b6, b7};
}

// All eight rows before the final shift.
inline void vertical8(const __m128i* w, __m128i* r, const constants& k) {
  const vertical_odd o = vertical_steps(w, k);
  const __m128i s = add(o.a0, k.bias);
  const __m128i e10 = add(s, o.a4);
  const __m128i e11 = sub(s, o.a4);
  const __m128i e13 = _mm_srai_epi16(add(w[2], o.a6), 1);
  const __m128i e12 = sub(_mm_slli_epi16(mul(sub(w[2], o.a6), k.k2), 1), e13);
  const __m128i t0 = add(e10, e13);
  const __m128i t3 = sub(e10, e13);
  const __m128i t1 = add(e11, e12);
  const __m128i t2 = sub(e11, e12);
  r[0] = add(t0, o.b7);
  r[1] = add(t1, o.b6);
  r[2] = add(t2, o.b5);
  r[3] = sub(t3, o.b4);
  r[4] = add(t3, o.b4);
  r[5] = sub(t2, o.b5);
  r[6] = sub(t1, o.b6);
  r[7] = sub(t0, o.b7);
}

}  // namespace zok::sse2::idct
