// SPDX-License-Identifier: BSD-2-Clause
// AVX2 pixel readers: a whole 16-pixel YUY2 row (32 bytes) in one register, the same values
// as the plain readers. The samples are limited as bytes, grouped by one shuffle and one
// permute into Y'[0..15] and Cr'[0..7], Cb'[0..7], and sign-extended as two halves. Sources
// may have any alignment, and mb_input rows are written with unaligned stores.
#include <immintrin.h>

#include <cstddef>

#include "pixel/readers.h"

namespace zok::avx2 {

void read_yuy2(const void* source, int32_t stride, int16_t* destination, int32_t, int32_t rows) {
  const uint8_t* const picture = static_cast<const uint8_t*>(source);
  const __m256i low = _mm256_set1_epi8(1), high = _mm256_set1_epi8(int8_t(254));
  const __m256i sign = _mm256_set1_epi8(-128);
  // Within each 128-bit half (pixels 0-7, then 8-15): bytes Y0 Cb0 Y1 Cr0 ... become four
  // Y', then four Y', four Cr', four Cb' (32-bit groups 0..3).
  const __m256i group = _mm256_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, 3, 7, 11, 15, 1, 5, 9, 13, 0, 2,
                                         4, 6, 8, 10, 12, 14, 3, 7, 11, 15, 1, 5, 9, 13);
  // The eight groups in row order: Y' 0-7, Y' 8-15, Cr' 0-3, Cr' 4-7, Cb' 0-3, Cb' 4-7.
  const __m256i order = _mm256_setr_epi32(0, 1, 4, 5, 2, 6, 3, 7);
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* const line = picture + ptrdiff_t{row} * stride;
    if (row + 1 < rows) _mm_prefetch(reinterpret_cast<const char*>(line + stride), _MM_HINT_T0);
    __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(line));
    // clamp(x, 1, 254), then minus 128 as a signed byte.
    v = _mm256_xor_si256(_mm256_min_epu8(_mm256_max_epu8(v, low), high), sign);
    v = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(v, group), order);
    int16_t* const out = destination + ptrdiff_t{row} * 32;
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        _mm256_cvtepi8_epi16(_mm256_castsi256_si128(v)));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16),
                        _mm256_cvtepi8_epi16(_mm256_extracti128_si256(v, 1)));
  }
}

}  // namespace zok::avx2
