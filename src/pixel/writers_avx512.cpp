// SPDX-License-Identifier: BSD-2-Clause
// The YUY2 writer for the AVX-512 processors: the sample area's rows lie 32 bytes apart, so one
// 64-byte load holds two of them, and one byte permutation across the whole register puts
// each row's luma and chroma in YUY2 order, two picture rows per step. It only moves bytes, so
// it gives the plain writer's bytes for every input.
#include "format/avx512_intrinsics.h"

#include <cstddef>
#include <cstdint>

#include "pixel/writer_rows.h"
#include "pixel/writers.h"

namespace zok::avx512 {
namespace {

using writer_rows::sample_area_pitch;

// Byte j of the permuted register: of row j / 32, pixel pair k = (j % 32) / 4 as Y[2k], Cb[k],
// Y[2k + 1], Cr[k] (Cr at bytes 16-23 of a row, Cb at 24-31).
struct permutation {
  alignas(64) uint8_t index[64];
};
constexpr permutation build_yuy2_order() {
  permutation p{};
  for (int j = 0; j < 64; ++j) {
    const int row = j / 32, k = (j % 32) / 4;
    const int from[4] = {2 * k, 24 + k, 2 * k + 1, 16 + k};
    p.index[j] = uint8_t(32 * row + from[j % 4]);
  }
  return p;
}
constexpr permutation yuy2_order = build_yuy2_order();

// Rows 0..rows-1, two per step; `store` writes one picture row from 32 bytes.
template <typename Store>
inline void for_row_pairs(uint8_t* picture, int32_t stride, const uint8_t* source, int32_t rows,
                          Store&& store) {
  const __m512i order = _mm512_load_si512(yuy2_order.index);
  int32_t r = 0;
  for (; r + 2 <= rows; r += 2) {
    const __m512i pixels =
        _mm512_permutexvar_epi8(order, _mm512_loadu_si512(source + r * sample_area_pitch));
    store(picture + ptrdiff_t{r} * stride, _mm512_castsi512_si256(pixels));
    store(picture + ptrdiff_t{r + 1} * stride, _mm512_extracti64x4_epi64(pixels, 1));
  }
  if (r < rows) {  // the last row alone: the masked load reads nothing past it
    const __m512i pixels = _mm512_permutexvar_epi8(
        order, _mm512_maskz_loadu_epi8(0xFFFFFFFFu, source + r * sample_area_pitch));
    store(picture + ptrdiff_t{r} * stride, _mm512_castsi512_si256(pixels));
  }
}

}  // namespace

void write_yuy2(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                int32_t rows) {
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  if (width == 16) {
    for_row_pairs(picture, stride, source, rows, [](uint8_t* line, __m256i bytes) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), bytes);
    });
    return;
  }
  // Half width, which the reduced sizes write: plain 16-byte stores, not masked ones
  // (docs/design-notes.md).
  if (width == 8) {
    for_row_pairs(picture, stride, source, rows, [](uint8_t* line, __m256i bytes) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(line), _mm256_castsi256_si128(bytes));
    });
    return;
  }
  // Other widths: 2 bytes a pixel, the others of the 32 masked off.
  const __mmask32 kept = (__mmask32{1} << (2 * width)) - 1;
  for_row_pairs(picture, stride, source, rows, [kept](uint8_t* line, __m256i bytes) {
    _mm256_mask_storeu_epi8(line, kept, bytes);
  });
}

}  // namespace zok::avx512
