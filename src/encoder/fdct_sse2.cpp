// The forward transforms in the 16-bit arithmetic, eight lanes at a time: the
// vertical pass runs on eight columns at once, a transpose turns the columns
// into rows, and the horizontal pass then yields one row of coefficients X(u,
// 0..7) per register.
#include <emmintrin.h>

#include <cstddef>

#include "encoder/fdct.h"
#include "encoder/fdct_scale.h"

namespace zok::sse2 {
namespace {

inline __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
inline __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
inline __m128i mul(__m128i a, __m128i k) { return _mm_mulhi_epi16(a, k); }
#define ZOK_SHL(a, n) _mm_slli_epi16((a), (n))
#define ZOK_SHR(a, n) _mm_srai_epi16((a), (n))

struct constants {
  __m128i k1, k2, k3, k5;
};
inline constants load_constants() {
  return {_mm_set1_epi16(21407), _mm_set1_epi16(23170), _mm_set1_epi16(17734),
          _mm_set1_epi16(25080)};
}

inline void vertical(const __m128i *x, __m128i *o, const constants &k) {
  const __m128i d07 = sub(x[0], x[7]), d16 = sub(x[1], x[6]);
  const __m128i d25 = sub(x[2], x[5]), d34 = sub(x[3], x[4]);
  const __m128i s07 = add(x[0], x[7]), s16 = add(x[1], x[6]);
  const __m128i s25 = add(x[2], x[5]), s34 = add(x[3], x[4]);

  const __m128i t10 = add(s07, s34), t13 = sub(s07, s34);
  const __m128i t11 = add(s16, s25), t12 = sub(s16, s25);
  const __m128i z1 = mul(ZOK_SHL(add(t12, t13), 5), k.k2);
  const __m128i p = ZOK_SHL(t13, 4);
  o[0] = ZOK_SHL(add(t10, t11), 4);
  o[4] = ZOK_SHL(sub(t10, t11), 4);
  o[2] = ZOK_SHR(add(p, z1), 1);
  o[6] = ZOK_SHL(sub(p, z1), 1);

  const __m128i u10 = add(d34, d25), u11 = add(d25, d16), u12 = add(d16, d07);
  const __m128i z5 = mul(ZOK_SHL(sub(u10, u12), 5), k.k5);
  const __m128i z2 = add(mul(ZOK_SHL(u10, 6), k.k3), z5);
  const __m128i z4 = add(ZOK_SHL(mul(ZOK_SHL(u12, 6), k.k1), 1), z5);
  const __m128i z3 = mul(ZOK_SHL(u11, 6), k.k2);
  const __m128i q = ZOK_SHL(d07, 5);
  const __m128i z13 = sub(q, z3), z11 = add(q, z3);
  o[3] = ZOK_SHR(sub(ZOK_SHR(z13, 1), ZOK_SHR(z2, 1)), 1);
  o[5] = add(ZOK_SHR(z13, 1), ZOK_SHR(z2, 1));
  const __m128i n = ZOK_SHR(sub(z11, z4), 1);
  o[1] = ZOK_SHR(add(z4, n), 1);
  o[7] = ZOK_SHL(n, 2);
}

inline void horizontal(const __m128i *y, __m128i *g, const constants &k) {
  const __m128i d07 = sub(y[0], y[7]), d16 = sub(y[1], y[6]);
  const __m128i d25 = sub(y[2], y[5]), d34 = sub(y[3], y[4]);
  const __m128i s07 = ZOK_SHR(add(y[0], y[7]), 1), s16 = ZOK_SHR(add(y[1], y[6]), 1);
  const __m128i s25 = ZOK_SHR(add(y[2], y[5]), 1), s34 = ZOK_SHR(add(y[3], y[4]), 1);

  const __m128i t10 = add(s07, s34), t13 = sub(s07, s34);
  const __m128i t11 = add(s16, s25), t12 = sub(s16, s25);
  const __m128i z1 = mul(add(ZOK_SHR(t12, 1), ZOK_SHR(t13, 1)), k.k2);
  g[0] = add(ZOK_SHR(t10, 1), ZOK_SHR(t11, 1));
  g[4] = sub(ZOK_SHR(t10, 1), ZOK_SHR(t11, 1));
  g[2] = add(ZOK_SHR(t13, 2), z1);
  g[6] = ZOK_SHL(sub(ZOK_SHR(t13, 2), z1), 2);

  const __m128i e07 = ZOK_SHR(d07, 1), e16 = ZOK_SHR(d16, 1);
  const __m128i e25 = ZOK_SHR(d25, 1), e34 = ZOK_SHR(d34, 1);
  const __m128i u10 = add(e34, e25), u11 = add(e25, e16), u12 = add(e16, e07);
  const __m128i z5 = mul(sub(ZOK_SHR(u10, 1), ZOK_SHR(u12, 1)), k.k5);
  const __m128i z2 = add(mul(u10, k.k3), z5);
  const __m128i z4 = add(ZOK_SHL(mul(ZOK_SHL(ZOK_SHR(u12, 1), 1), k.k1), 1), z5);
  const __m128i z3 = mul(u11, k.k2);
  const __m128i q = ZOK_SHR(e07, 1);
  const __m128i z13 = sub(q, z3), z11 = add(q, z3);
  g[3] = sub(ZOK_SHR(z13, 1), ZOK_SHR(z2, 1));
  g[5] = ZOK_SHL(add(ZOK_SHR(z13, 1), ZOK_SHR(z2, 1)), 1);
  const __m128i n = ZOK_SHR(sub(z11, z4), 1);
  g[1] = add(z4, n);
  g[7] = ZOK_SHL(n, 3);
}

#undef ZOK_SHL
#undef ZOK_SHR

// In place: lane j of register i moves to lane i of register j.
inline void transpose(__m128i *r) {
  const __m128i a0 = _mm_unpacklo_epi16(r[0], r[1]), a1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i a2 = _mm_unpacklo_epi16(r[2], r[3]), a3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i a4 = _mm_unpacklo_epi16(r[4], r[5]), a5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i a6 = _mm_unpacklo_epi16(r[6], r[7]), a7 = _mm_unpackhi_epi16(r[6], r[7]);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  r[0] = _mm_unpacklo_epi64(b0, b4);
  r[1] = _mm_unpackhi_epi64(b0, b4);
  r[2] = _mm_unpacklo_epi64(b1, b5);
  r[3] = _mm_unpackhi_epi64(b1, b5);
  r[4] = _mm_unpacklo_epi64(b2, b6);
  r[5] = _mm_unpackhi_epi64(b2, b6);
  r[6] = _mm_unpacklo_epi64(b3, b7);
  r[7] = _mm_unpackhi_epi64(b3, b7);
}

template <ptrdiff_t Pitch, int Kind>
int32_t fdct(const int16_t *source, int16_t *coefficients) {
  const constants k = load_constants();
  __m128i x[8], p[8], g[8];
  for (int i = 0; i < 8; ++i) {
    x[i] = _mm_load_si128(reinterpret_cast<const __m128i *>(source + i * Pitch));
  }
  vertical(x, p, k);  // p[v], lane j
  transpose(p);       // p[j], lane v
  horizontal(p, g, k);

  const __m128i one = _mm_set1_epi16(1);
  const __m128i zero = _mm_setzero_si128();
  // The DC lane takes no part in the activity; |X| stays far below 32768, so
  // the negation cannot wrap.
  const __m128i ac_only = _mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0);
  __m128i largest = zero;
  for (int u = 0; u < 8; ++u) {
    const __m128i scale =
        _mm_load_si128(reinterpret_cast<const __m128i *>(fdct_scale.t16[Kind][u]));
    const __m128i c = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(g[u], scale), one), 1);
    _mm_store_si128(reinterpret_cast<__m128i *>(coefficients + 8 * u), c);
    __m128i magnitude = _mm_max_epi16(c, _mm_sub_epi16(zero, c));
    if (u == 0) magnitude = _mm_and_si128(magnitude, ac_only);
    largest = _mm_max_epi16(largest, magnitude);
  }
  largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(1, 0, 3, 2)));
  largest = _mm_max_epi16(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(2, 3, 0, 1)));
  largest = _mm_max_epi16(largest, _mm_shufflelo_epi16(largest, _MM_SHUFFLE(2, 3, 0, 1)));
  return int16_t(_mm_cvtsi128_si32(largest));
}

}  // namespace

int32_t fdct_luma_frame(const int16_t *source, int16_t *coefficients) {
  return fdct<32, fdct_luma>(source, coefficients);
}
int32_t fdct_luma_field(const int16_t *source, int16_t *coefficients) {
  return fdct<64, fdct_luma>(source, coefficients);
}
int32_t fdct_chroma_frame(const int16_t *source, int16_t *coefficients) {
  return fdct<32, fdct_chroma>(source, coefficients);
}
int32_t fdct_chroma_field(const int16_t *source, int16_t *coefficients) {
  return fdct<64, fdct_chroma>(source, coefficients);
}

}  // namespace zok::sse2
