// SPDX-License-Identifier: BSD-2-Clause
// The forward transforms in the 16-bit arithmetic for four blocks at once: each 512-bit
// register holds a row of two pairs of horizontally adjacent blocks, the first pair in its low
// 256 bits and the second in its high 256 bits, each pair as the AVX2 kernels hold it. Every
// step is lane-wise or works within a 128-bit block, so all four blocks come out exactly as
// the pair kernels give them.
#include "format/avx512_intrinsics.h"

#include <cstddef>

#include "encoder/fdct.h"
#include "encoder/fdct_butterflies.h"
#include "encoder/fdct_scale.h"

namespace zok::avx512 {
namespace {

struct constants {
  __m512i k1, k2, k3, k5;
};
inline constants load_constants() {
  return {_mm512_set1_epi16(21407), _mm512_set1_epi16(23170), _mm512_set1_epi16(17734),
          _mm512_set1_epi16(25080)};
}

// Thirty-two 16-bit values, a row of each of the four blocks, as the lane of the shared
// butterflies.
struct lanes {
  using lane = __m512i;
  using constants = avx512::constants;
  static __m512i add(__m512i a, __m512i b) { return _mm512_add_epi16(a, b); }
  static __m512i sub(__m512i a, __m512i b) { return _mm512_sub_epi16(a, b); }
  static __m512i mul(__m512i a, __m512i k) { return _mm512_mulhi_epi16(a, k); }
  template <int Bits>
  static __m512i shl(__m512i a) {
    return _mm512_slli_epi16(a, Bits);
  }
  template <int Bits>
  static __m512i shr(__m512i a) {
    return _mm512_srai_epi16(a, Bits);
  }
};

// In place, within each 128-bit block: lane j of register i moves to lane i of register j.
inline void transpose(__m512i* r) {
  const __m512i a0 = _mm512_unpacklo_epi16(r[0], r[1]), a1 = _mm512_unpackhi_epi16(r[0], r[1]);
  const __m512i a2 = _mm512_unpacklo_epi16(r[2], r[3]), a3 = _mm512_unpackhi_epi16(r[2], r[3]);
  const __m512i a4 = _mm512_unpacklo_epi16(r[4], r[5]), a5 = _mm512_unpackhi_epi16(r[4], r[5]);
  const __m512i a6 = _mm512_unpacklo_epi16(r[6], r[7]), a7 = _mm512_unpackhi_epi16(r[6], r[7]);
  const __m512i b0 = _mm512_unpacklo_epi32(a0, a2), b1 = _mm512_unpackhi_epi32(a0, a2);
  const __m512i b2 = _mm512_unpacklo_epi32(a1, a3), b3 = _mm512_unpackhi_epi32(a1, a3);
  const __m512i b4 = _mm512_unpacklo_epi32(a4, a6), b5 = _mm512_unpackhi_epi32(a4, a6);
  const __m512i b6 = _mm512_unpacklo_epi32(a5, a7), b7 = _mm512_unpackhi_epi32(a5, a7);
  r[0] = _mm512_unpacklo_epi64(b0, b4);
  r[1] = _mm512_unpackhi_epi64(b0, b4);
  r[2] = _mm512_unpacklo_epi64(b1, b5);
  r[3] = _mm512_unpackhi_epi64(b1, b5);
  r[4] = _mm512_unpacklo_epi64(b2, b6);
  r[5] = _mm512_unpackhi_epi64(b2, b6);
  r[6] = _mm512_unpacklo_epi64(b3, b7);
  r[7] = _mm512_unpackhi_epi64(b3, b7);
}

template <ptrdiff_t Pitch, int Kind>
fdct_quad_activities fdct_quad(const int16_t* first, const int16_t* second, int16_t* a, int16_t* b,
                               int16_t* c, int16_t* d) {
  const constants k = load_constants();
  __m512i x[8], p[8], g[8];
  for (int i = 0; i < 8; ++i) {
    const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(first + i * Pitch));
    const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(second + i * Pitch));
    x[i] = _mm512_inserti64x4(_mm512_zextsi256_si512(low), high, 1);
  }
  fdct_butterflies::vertical<lanes>(x, p, k);  // p[v], lane j of each block
  transpose(p);                                // p[j], lane v
  fdct_butterflies::horizontal<lanes>(p, g, k);

  const __m512i one = _mm512_set1_epi16(1);
  // The DC lanes (lane 0 of each 128-bit block at u = 0) take no part in the activity; |X|
  // stays far below 32768, so the negation cannot wrap.
  const __m512i ac_only = _mm512_broadcast_i32x4(_mm_set_epi16(-1, -1, -1, -1, -1, -1, -1, 0));
  __m512i largest = _mm512_setzero_si512();
  int16_t* const out[4] = {a, b, c, d};
  for (int u = 0; u < 8; ++u) {
    const __m512i scale = _mm512_broadcast_i32x4(
        _mm_load_si128(reinterpret_cast<const __m128i*>(fdct_scale.t16[Kind][u])));
    const __m512i v = _mm512_srai_epi16(_mm512_add_epi16(_mm512_mulhi_epi16(g[u], scale), one), 1);
    _mm_store_si128(reinterpret_cast<__m128i*>(out[0] + 8 * u), _mm512_castsi512_si128(v));
    _mm_store_si128(reinterpret_cast<__m128i*>(out[1] + 8 * u), _mm512_extracti32x4_epi32(v, 1));
    _mm_store_si128(reinterpret_cast<__m128i*>(out[2] + 8 * u), _mm512_extracti32x4_epi32(v, 2));
    _mm_store_si128(reinterpret_cast<__m128i*>(out[3] + 8 * u), _mm512_extracti32x4_epi32(v, 3));
    __m512i magnitude = _mm512_abs_epi16(v);
    if (u == 0) magnitude = _mm512_and_si512(magnitude, ac_only);
    largest = _mm512_max_epi16(largest, magnitude);
  }
  // Largest lane of each 128-bit block, in its lane 0.
  largest = _mm512_max_epi16(largest, _mm512_shuffle_epi32(largest, _MM_PERM_BADC));
  largest = _mm512_max_epi16(largest, _mm512_shuffle_epi32(largest, _MM_PERM_CDAB));
  largest = _mm512_max_epi16(largest, _mm512_shufflelo_epi16(largest, _MM_SHUFFLE(2, 3, 0, 1)));
  const auto lane0 = [](__m128i v) { return int32_t(int16_t(_mm_extract_epi16(v, 0))); };
  return {{lane0(_mm512_castsi512_si128(largest)), lane0(_mm512_extracti32x4_epi32(largest, 1)),
           lane0(_mm512_extracti32x4_epi32(largest, 2)),
           lane0(_mm512_extracti32x4_epi32(largest, 3))}};
}

}  // namespace

fdct_quad_activities fdct_luma_frame_quad(const int16_t* first, const int16_t* second, int16_t* a,
                                          int16_t* b, int16_t* c, int16_t* d) {
  return fdct_quad<32, fdct_luma>(first, second, a, b, c, d);
}
fdct_quad_activities fdct_luma_field_quad(const int16_t* first, const int16_t* second, int16_t* a,
                                          int16_t* b, int16_t* c, int16_t* d) {
  return fdct_quad<64, fdct_luma>(first, second, a, b, c, d);
}
fdct_quad_activities fdct_chroma_frame_quad(const int16_t* first, const int16_t* second, int16_t* a,
                                            int16_t* b, int16_t* c, int16_t* d) {
  return fdct_quad<32, fdct_chroma>(first, second, a, b, c, d);
}
fdct_quad_activities fdct_chroma_field_quad(const int16_t* first, const int16_t* second, int16_t* a,
                                            int16_t* b, int16_t* c, int16_t* d) {
  return fdct_quad<64, fdct_chroma>(first, second, a, b, c, d);
}

}  // namespace zok::avx512
