// SPDX-License-Identifier: BSD-2-Clause
// The two measuring kernels of macroblock analysis with AVX2: two luma lines per register, so
// that one sum of absolute differences covers two line pairs, and the red test two rows at
// once. The same results as the plain and SSE2 measures for every mb_input within -127..126.
#include <immintrin.h>

#include <cstddef>

#include "encoder/measure.h"

namespace zok::avx2 {

int32_t field_measure(const int16_t* mb_input) {
  // Values within -127..126 pack to bytes unchanged; flipping the top bit adds 128, so each
  // line becomes 16 unsigned bytes whose differences are those of the samples. pair[k] holds
  // line 2k in its low half and line 2k + 1 in its high half.
  const __m256i bias = _mm256_set1_epi8(int8_t(-128));
  __m256i pair[8];
  for (int k = 0; k < 8; ++k) {
    const auto* even = reinterpret_cast<const __m256i*>(mb_input + 64 * k);
    const auto* odd = reinterpret_cast<const __m256i*>(mb_input + 64 * k + 32);
    // The pack interleaves the 64-bit quarters (even 0-7, odd 0-7, even 8-15, odd 8-15).
    const __m256i packed = _mm256_packs_epi16(_mm256_loadu_si256(even), _mm256_loadu_si256(odd));
    pair[k] = _mm256_xor_si256(_mm256_permute4x64_epi64(packed, 0xD8), bias);
  }
  // Each sum stays below 2^16 in its 64-bit lane.
  __m256i neighbours = _mm256_setzero_si256(), same_field = _mm256_setzero_si256();
  for (int k = 0; k < 7; ++k) {
    // Lines 2k + 1 and 2k + 2: against pair[k], the line pairs (2k, 2k + 1), (2k + 1, 2k + 2).
    const __m256i shifted = _mm256_permute2x128_si256(pair[k], pair[k + 1], 0x21);
    neighbours = _mm256_add_epi64(neighbours, _mm256_sad_epu8(pair[k], shifted));
    // Lines (2k, 2k + 2) and (2k + 1, 2k + 3).
    same_field = _mm256_add_epi64(same_field, _mm256_sad_epu8(pair[k], pair[k + 1]));
  }
  // Lines 14 and 15.
  const __m128i last =
      _mm_sad_epu8(_mm256_castsi256_si128(pair[7]), _mm256_extracti128_si256(pair[7], 1));
  const __m256i difference = _mm256_sub_epi64(neighbours, same_field);
  const __m128i halves = _mm_add_epi64(
      _mm_add_epi64(_mm256_castsi256_si128(difference), _mm256_extracti128_si256(difference, 1)),
      last);
  // The low 32 bits of each 64-bit lane, as the result fits in 32 bits.
  return _mm_cvtsi128_si32(halves) + _mm_cvtsi128_si32(_mm_unpackhi_epi64(halves, halves));
}

int32_t chroma_red_test(const int16_t* source, int32_t pitch) {
  const __m256i minus_seven = _mm256_set1_epi16(-7);
  const __m256i six = _mm256_set1_epi16(6);
  __m256i red = _mm256_setzero_si256();
  // A row's eight Cr and eight Cb values fill one register; two rows give one register of Cr
  // and one of Cb. Cr + 2 Cb lies within -381..378 and cannot wrap.
  for (int i = 0; i < 8; i += 2) {
    const __m256i upper =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + ptrdiff_t{i} * pitch));
    const __m256i lower =
        _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + ptrdiff_t{i + 1} * pitch));
    const __m256i cr = _mm256_permute2x128_si256(upper, lower, 0x20);
    const __m256i cb = _mm256_permute2x128_si256(upper, lower, 0x31);
    const __m256i blue_low = _mm256_cmpgt_epi16(minus_seven, cb);  // Cb <= -8
    const __m256i red_enough =
        _mm256_cmpgt_epi16(_mm256_add_epi16(cr, _mm256_add_epi16(cb, cb)), six);
    red = _mm256_or_si256(red, _mm256_and_si256(blue_low, red_enough));
  }
  return _mm256_testz_si256(red, red) ? 0 : 1;
}

}  // namespace zok::avx2
