// The forward transforms in the 16-bit arithmetic for two horizontally adjacent blocks at
// once: each 256-bit register holds a row of sixteen columns, the left block in its low half
// and the right block in its high half. The passes are lane-wise and the transpose works
// within each half, so both blocks come out exactly as the eight-lane kernels give them.
#include <immintrin.h>

#include <cstddef>

#include "encoder/fdct.h"
#include "encoder/fdct_scale.h"

namespace zok::avx2 {
namespace {

inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
inline __m256i mul(__m256i a, __m256i k) { return _mm256_mulhi_epi16(a, k); }
#define ZOK_SHL(a, n) _mm256_slli_epi16((a), (n))
#define ZOK_SHR(a, n) _mm256_srai_epi16((a), (n))

struct constants {
  __m256i k1, k2, k3, k5;
};
inline constants load_constants() {
  return {_mm256_set1_epi16(21407), _mm256_set1_epi16(23170), _mm256_set1_epi16(17734),
          _mm256_set1_epi16(25080)};
}

inline void vertical(const __m256i* x, __m256i* o, const constants& k) {
  const __m256i d07 = sub(x[0], x[7]), d16 = sub(x[1], x[6]);
  const __m256i d25 = sub(x[2], x[5]), d34 = sub(x[3], x[4]);
  const __m256i s07 = add(x[0], x[7]), s16 = add(x[1], x[6]);
  const __m256i s25 = add(x[2], x[5]), s34 = add(x[3], x[4]);

  const __m256i t10 = add(s07, s34), t13 = sub(s07, s34);
  const __m256i t11 = add(s16, s25), t12 = sub(s16, s25);
  const __m256i z1 = mul(ZOK_SHL(add(t12, t13), 5), k.k2);
  const __m256i p = ZOK_SHL(t13, 4);
  o[0] = ZOK_SHL(add(t10, t11), 4);
  o[4] = ZOK_SHL(sub(t10, t11), 4);
  o[2] = ZOK_SHR(add(p, z1), 1);
  o[6] = ZOK_SHL(sub(p, z1), 1);

  const __m256i u10 = add(d34, d25), u11 = add(d25, d16), u12 = add(d16, d07);
  const __m256i z5 = mul(ZOK_SHL(sub(u10, u12), 5), k.k5);
  const __m256i z2 = add(mul(ZOK_SHL(u10, 6), k.k3), z5);
  const __m256i z4 = add(ZOK_SHL(mul(ZOK_SHL(u12, 6), k.k1), 1), z5);
  const __m256i z3 = mul(ZOK_SHL(u11, 6), k.k2);
  const __m256i q = ZOK_SHL(d07, 5);
  const __m256i z13 = sub(q, z3), z11 = add(q, z3);
  o[3] = ZOK_SHR(sub(ZOK_SHR(z13, 1), ZOK_SHR(z2, 1)), 1);
  o[5] = add(ZOK_SHR(z13, 1), ZOK_SHR(z2, 1));
  const __m256i n = ZOK_SHR(sub(z11, z4), 1);
  o[1] = ZOK_SHR(add(z4, n), 1);
  o[7] = ZOK_SHL(n, 2);
}

inline void horizontal(const __m256i* y, __m256i* g, const constants& k) {
  const __m256i d07 = sub(y[0], y[7]), d16 = sub(y[1], y[6]);
  const __m256i d25 = sub(y[2], y[5]), d34 = sub(y[3], y[4]);
  const __m256i s07 = ZOK_SHR(add(y[0], y[7]), 1), s16 = ZOK_SHR(add(y[1], y[6]), 1);
  const __m256i s25 = ZOK_SHR(add(y[2], y[5]), 1), s34 = ZOK_SHR(add(y[3], y[4]), 1);

  const __m256i t10 = add(s07, s34), t13 = sub(s07, s34);
  const __m256i t11 = add(s16, s25), t12 = sub(s16, s25);
  const __m256i z1 = mul(add(ZOK_SHR(t12, 1), ZOK_SHR(t13, 1)), k.k2);
  g[0] = add(ZOK_SHR(t10, 1), ZOK_SHR(t11, 1));
  g[4] = sub(ZOK_SHR(t10, 1), ZOK_SHR(t11, 1));
  g[2] = add(ZOK_SHR(t13, 2), z1);
  g[6] = ZOK_SHL(sub(ZOK_SHR(t13, 2), z1), 2);

  const __m256i e07 = ZOK_SHR(d07, 1), e16 = ZOK_SHR(d16, 1);
  const __m256i e25 = ZOK_SHR(d25, 1), e34 = ZOK_SHR(d34, 1);
  const __m256i u10 = add(e34, e25), u11 = add(e25, e16), u12 = add(e16, e07);
  const __m256i z5 = mul(sub(ZOK_SHR(u10, 1), ZOK_SHR(u12, 1)), k.k5);
  const __m256i z2 = add(mul(u10, k.k3), z5);
  const __m256i z4 = add(ZOK_SHL(mul(ZOK_SHL(ZOK_SHR(u12, 1), 1), k.k1), 1), z5);
  const __m256i z3 = mul(u11, k.k2);
  const __m256i q = ZOK_SHR(e07, 1);
  const __m256i z13 = sub(q, z3), z11 = add(q, z3);
  g[3] = sub(ZOK_SHR(z13, 1), ZOK_SHR(z2, 1));
  g[5] = ZOK_SHL(add(ZOK_SHR(z13, 1), ZOK_SHR(z2, 1)), 1);
  const __m256i n = ZOK_SHR(sub(z11, z4), 1);
  g[1] = add(z4, n);
  g[7] = ZOK_SHL(n, 3);
}

#undef ZOK_SHL
#undef ZOK_SHR

// In place, within each 128-bit half: lane j of register i moves to lane i of register j.
inline void transpose(__m256i* r) {
  const __m256i a0 = _mm256_unpacklo_epi16(r[0], r[1]), a1 = _mm256_unpackhi_epi16(r[0], r[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(r[2], r[3]), a3 = _mm256_unpackhi_epi16(r[2], r[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(r[4], r[5]), a5 = _mm256_unpackhi_epi16(r[4], r[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(r[6], r[7]), a7 = _mm256_unpackhi_epi16(r[6], r[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2), b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3), b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6), b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7), b7 = _mm256_unpackhi_epi32(a5, a7);
  r[0] = _mm256_unpacklo_epi64(b0, b4);
  r[1] = _mm256_unpackhi_epi64(b0, b4);
  r[2] = _mm256_unpacklo_epi64(b1, b5);
  r[3] = _mm256_unpackhi_epi64(b1, b5);
  r[4] = _mm256_unpacklo_epi64(b2, b6);
  r[5] = _mm256_unpackhi_epi64(b2, b6);
  r[6] = _mm256_unpacklo_epi64(b3, b7);
  r[7] = _mm256_unpackhi_epi64(b3, b7);
}

template <ptrdiff_t Pitch, int Kind>
fdct_activities fdct_pair(const int16_t* source, int16_t* left, int16_t* right) {
  const constants k = load_constants();
  __m256i x[8], p[8], g[8];
  for (int i = 0; i < 8; ++i)
    x[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i * Pitch));
  vertical(x, p, k);  // p[v], lane j of each block
  transpose(p);       // p[j], lane v
  horizontal(p, g, k);

  const __m256i one = _mm256_set1_epi16(1);
  const __m256i zero = _mm256_setzero_si256();
  // The DC lanes take no part in the activity; |X| stays far below 32768, so the negation
  // cannot wrap.
  const __m256i ac_only =
      _mm256_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0, -1, -1, -1, -1, -1, -1, -1, 0);
  __m256i largest = zero;
  for (int u = 0; u < 8; ++u) {
    const __m256i scale = _mm256_broadcastsi128_si256(
        _mm_load_si128(reinterpret_cast<const __m128i*>(fdct_scale.t16[Kind][u])));
    const __m256i c =
        _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(g[u], scale), one), 1);
    _mm_store_si128(reinterpret_cast<__m128i*>(left + 8 * u), _mm256_castsi256_si128(c));
    _mm_store_si128(reinterpret_cast<__m128i*>(right + 8 * u), _mm256_extracti128_si256(c, 1));
    __m256i magnitude = _mm256_abs_epi16(c);
    if (u == 0) magnitude = _mm256_and_si256(magnitude, ac_only);
    largest = _mm256_max_epi16(largest, magnitude);
  }
  // Largest lane of each half.
  largest = _mm256_max_epi16(largest, _mm256_shuffle_epi32(largest, _MM_SHUFFLE(1, 0, 3, 2)));
  largest = _mm256_max_epi16(largest, _mm256_shuffle_epi32(largest, _MM_SHUFFLE(2, 3, 0, 1)));
  largest = _mm256_max_epi16(largest, _mm256_shufflelo_epi16(largest, _MM_SHUFFLE(2, 3, 0, 1)));
  return {int16_t(_mm256_extract_epi16(largest, 0)), int16_t(_mm256_extract_epi16(largest, 8))};
}

}  // namespace

fdct_activities fdct_luma_frame_pair(const int16_t* source, int16_t* left, int16_t* right) {
  return fdct_pair<32, fdct_luma>(source, left, right);
}
fdct_activities fdct_luma_field_pair(const int16_t* source, int16_t* left, int16_t* right) {
  return fdct_pair<64, fdct_luma>(source, left, right);
}
fdct_activities fdct_chroma_frame_pair(const int16_t* source, int16_t* left, int16_t* right) {
  return fdct_pair<32, fdct_chroma>(source, left, right);
}
fdct_activities fdct_chroma_field_pair(const int16_t* source, int16_t* left, int16_t* right) {
  return fdct_pair<64, fdct_chroma>(source, left, right);
}

}  // namespace zok::avx2
