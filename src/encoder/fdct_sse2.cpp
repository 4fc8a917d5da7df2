// SPDX-License-Identifier: BSD-2-Clause
// The forward transforms in the 16-bit arithmetic, eight lanes at a time: the
// vertical pass runs on eight columns at once, a transpose turns the columns
// into rows, and the horizontal pass then yields one row of coefficients X(u,
// 0..7) per register.
#include <emmintrin.h>

#include <cstddef>

#include "encoder/fdct.h"
#include "encoder/fdct_butterflies.h"
#include "encoder/fdct_scale.h"
#include "format/lanes16_sse2.h"

namespace zok::sse2 {
namespace {

struct constants {
  __m128i k1, k2, k3, k5;
};
inline constants load_constants() {
  return {_mm_set1_epi16(21407), _mm_set1_epi16(23170), _mm_set1_epi16(17734),
          _mm_set1_epi16(25080)};
}

// The lane of the shared butterflies.
using lanes = lanes16<constants>;

template <ptrdiff_t Pitch, int Kind>
int32_t fdct(const int16_t *source, int16_t *coefficients) {
  const constants k = load_constants();
  __m128i x[8], p[8], g[8];
  for (int i = 0; i < 8; ++i) {
    x[i] = _mm_load_si128(reinterpret_cast<const __m128i *>(source + i * Pitch));
  }
  fdct_butterflies::vertical<lanes>(x, p, k);  // p[v], lane j
  transpose8x8(p, p);                          // p[j], lane v
  fdct_butterflies::horizontal<lanes>(p, g, k);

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
