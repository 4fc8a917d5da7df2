// SPDX-License-Identifier: BSD-2-Clause
// The two measuring kernels of macroblock analysis with SSE2: the luma lines
// packed to unsigned bytes for sums of absolute differences, the red test on
// eight pairs at once.
#include <emmintrin.h>

#include <cstddef>

#include "encoder/measure.h"

namespace zok::sse2 {

int32_t field_measure(const int16_t *mb_input) {
  // Values within -127..126 pack to bytes unchanged; flipping the top bit adds
  // 128, so every line becomes 16 unsigned bytes whose differences are those of
  // the samples.
  const __m128i bias = _mm_set1_epi8(int8_t(-128));
  __m128i line[16];
  for (int r = 0; r < 16; ++r) {
    const auto *row = reinterpret_cast<const __m128i *>(mb_input + r * 32);
    line[r] = _mm_xor_si128(_mm_packs_epi16(_mm_load_si128(row), _mm_load_si128(row + 1)), bias);
  }
  // Each half of a sum stays below 2^15, so the lanes never carry.
  __m128i neighbours = _mm_setzero_si128(), same_field = _mm_setzero_si128();
  for (int r = 0; r < 15; ++r)
    neighbours = _mm_add_epi32(neighbours, _mm_sad_epu8(line[r], line[r + 1]));
  for (int r = 0; r < 14; ++r)
    same_field = _mm_add_epi32(same_field, _mm_sad_epu8(line[r], line[r + 2]));
  const __m128i difference = _mm_sub_epi32(neighbours, same_field);
  return _mm_cvtsi128_si32(difference) +
         _mm_cvtsi128_si32(_mm_shuffle_epi32(difference, _MM_SHUFFLE(1, 0, 3, 2)));
}

int32_t chroma_red_test(const int16_t *source, int32_t pitch) {
  const __m128i minus_seven = _mm_set1_epi16(-7);
  const __m128i six = _mm_set1_epi16(6);
  __m128i red = _mm_setzero_si128();
  // Cr + 2 Cb lies within -381..378 and cannot wrap.
  for (int i = 0; i < 8; ++i) {
    const auto *row = reinterpret_cast<const __m128i *>(source + ptrdiff_t{i} * pitch);
    const __m128i cr = _mm_load_si128(row);
    const __m128i cb = _mm_load_si128(row + 1);
    const __m128i blue_low = _mm_cmpgt_epi16(minus_seven, cb);  // Cb <= -8
    const __m128i red_enough = _mm_cmpgt_epi16(_mm_add_epi16(cr, _mm_add_epi16(cb, cb)), six);
    red = _mm_or_si128(red, _mm_and_si128(blue_low, red_enough));
  }
  return _mm_movemask_epi8(red) != 0 ? 1 : 0;
}

}  // namespace zok::sse2
