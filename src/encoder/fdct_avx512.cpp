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
#include "format/lanes16_avx512.h"

namespace zok::avx512 {
namespace {

struct constants {
  __m512i k1, k2, k3, k5;
};
inline constants load_constants() {
  return {_mm512_set1_epi16(21407), _mm512_set1_epi16(23170), _mm512_set1_epi16(17734),
          _mm512_set1_epi16(25080)};
}

// The lane of the shared butterflies.
using lanes = lanes16<constants>;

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
  transpose8x8(p, p);                          // p[j], lane v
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
