// The field/frame measure of macroblock analysis with AVX2: two luma lines per register, so
// that one sum of absolute differences covers two line pairs. The same result as the plain
// and SSE2 measures for every mb_input within -127..126.
#include <immintrin.h>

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

}  // namespace zok::avx2
