// SPDX-License-Identifier: BSD-2-Clause
// The forward transforms in the 16-bit arithmetic for two horizontally adjacent blocks at
// once: each 256-bit register holds a row of sixteen columns, the left block in its low half
// and the right block in its high half. The passes are lane-wise and the transpose works
// within each half, so both blocks come out exactly as the eight-lane kernels give them.
#include <immintrin.h>

#include <cstddef>

#include "encoder/fdct.h"
#include "encoder/fdct_butterflies.h"
#include "encoder/fdct_scale.h"
#include "format/lanes16_avx2.h"

namespace zok::avx2 {
namespace {

struct constants {
  __m256i k1, k2, k3, k5;
};
inline constants load_constants() {
  return {_mm256_set1_epi16(21407), _mm256_set1_epi16(23170), _mm256_set1_epi16(17734),
          _mm256_set1_epi16(25080)};
}

// The lane of the shared butterflies.
using lanes = lanes16<constants>;

template <ptrdiff_t Pitch, int Kind>
fdct_activities fdct_pair(const int16_t* source, int16_t* left, int16_t* right) {
  const constants k = load_constants();
  __m256i x[8], p[8], g[8];
  for (int i = 0; i < 8; ++i)
    x[i] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i * Pitch));
  fdct_butterflies::vertical<lanes>(x, p, k);  // p[v], lane j of each block
  transpose8x8(p, p);                          // p[j], lane v
  fdct_butterflies::horizontal<lanes>(p, g, k);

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
    const __m256i c = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(g[u], scale), one), 1);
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
