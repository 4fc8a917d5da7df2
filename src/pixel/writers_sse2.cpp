// SPDX-License-Identifier: BSD-2-Clause
// SSE2 pixel writers: a whole 16-pixel row per step (two 8-pixel rows side by side at the
// reduced sizes' width of 8), byte-identical to the plain writers. The chroma terms are computed
// once per chroma sample in 16-bit lanes and added to both luma samples of the pair; a
// saturating pack limits the results to 0..255 (rgb_writer_steps.h, shared with the AVX2
// writers).
#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "pixel/colour_constants.h"
#include "pixel/rgb_writer_steps.h"
#include "pixel/writer_rows.h"
#include "pixel/writers.h"

namespace zok::sse2 {
namespace {

using writer_rows::load16;
using writer_rows::load8;
using writer_rows::sample_area_pitch;
using writer_rows::store_row;

// A width known when compiling, of a type of this file's own (a library type would bring a
// shared out-of-line copy of its conversion).
template <int32_t Width>
struct fixed_width {
  constexpr operator int32_t() const { return Width; }
};

// Runs row(r, width) for rows 0..rows-1 with the width a compile-time constant for the two
// widths the decoder uses, so their stores are fixed and the row loop carries no tests; the
// reduced sizes' short rows of 8 are unrolled too, so that the loop's own steps do not cost
// nearly as much as a row's.
template <typename Row>
inline void for_each_row(int32_t width, int32_t rows, Row&& row) {
  if (width == 16) {
    for (int32_t r = 0; r < rows; ++r) row(r, fixed_width<16>{});
  } else if (width == 8) {
#pragma GCC unroll 8
    for (int32_t r = 0; r < rows; ++r) row(r, fixed_width<8>{});
  } else {
    for (int32_t r = 0; r < rows; ++r) row(r, width);
  }
}

// Sixteen pixels of one row in 128 bits, as the lane of the shared conversion steps.
struct lanes {
  using lane = __m128i;
  static __m128i zero() { return _mm_setzero_si128(); }
  static __m128i set16(int16_t v) { return _mm_set1_epi16(v); }
  static __m128i set64(long long v) { return _mm_set1_epi64x(v); }
  static __m128i add(__m128i a, __m128i b) { return _mm_add_epi16(a, b); }
  static __m128i sub(__m128i a, __m128i b) { return _mm_sub_epi16(a, b); }
  static __m128i mulhi(__m128i a, __m128i b) { return _mm_mulhi_epi16(a, b); }
  template <int Bits>
  static __m128i sar(__m128i a) {
    return _mm_srai_epi16(a, Bits);
  }
  template <int Bits>
  static __m128i shl(__m128i a) {
    return _mm_slli_epi16(a, Bits);
  }
  static __m128i unpacklo8(__m128i a, __m128i b) { return _mm_unpacklo_epi8(a, b); }
  static __m128i unpackhi8(__m128i a, __m128i b) { return _mm_unpackhi_epi8(a, b); }
  static __m128i unpacklo16(__m128i a, __m128i b) { return _mm_unpacklo_epi16(a, b); }
  static __m128i unpackhi16(__m128i a, __m128i b) { return _mm_unpackhi_epi16(a, b); }
  static __m128i pack(__m128i a, __m128i b) { return _mm_packus_epi16(a, b); }
  static __m128i bit_xor(__m128i a, __m128i b) { return _mm_xor_si128(a, b); }
  static __m128i bit_and(__m128i a, __m128i b) { return _mm_and_si128(a, b); }
  static __m128i bit_or(__m128i a, __m128i b) { return _mm_or_si128(a, b); }
  template <int Bits>
  static __m128i shr64(__m128i a) {
    return _mm_srli_epi64(a, Bits);
  }
  template <int Bytes>
  static __m128i bytes_up(__m128i a) {
    return _mm_slli_si128(a, Bytes);
  }
  template <int Bytes>
  static __m128i bytes_down(__m128i a) {
    return _mm_srli_si128(a, Bytes);
  }
  static __m128i low64(__m128i a) { return _mm_move_epi64(a); }
};

// The reduced sizes' width 8: two rows side by side in one 16-pixel conversion
// (load_luma_pair); an odd last row is converted beside a copy of itself and stored alone.
template <const colour::writer_constants& K, int BytesPerPixel>
inline void write_rgb_width8(uint8_t* picture, int32_t stride, const uint8_t* source,
                             int32_t rows) {
  for (int32_t row = 0; row < rows; row += 2) {
    const bool both = row + 1 < rows;
    const uint8_t* const s = source + row * sample_area_pitch;
    const uint8_t* const t = both ? s + sample_area_pitch : s;
    __m128i chunks[BytesPerPixel];
    rgb_writer_steps::rgb_chunks<lanes, K, BytesPerPixel>(
        writer_rows::load_luma_pair(s, t), writer_rows::load_chroma_pair(s + 24, t + 24),
        writer_rows::load_chroma_pair(s + 16, t + 16), chunks);
    // A negative stride stores a bottom-up picture: the rows then go upwards in memory.
    uint8_t* const line = picture + ptrdiff_t{row} * stride;
    writer_rows::store_row_pair(line, line + stride, chunks, both);
  }
}

template <const colour::writer_constants& K, int BytesPerPixel>
void write_rgb(void* destination, int32_t stride, const uint8_t* source, int32_t width,
               int32_t rows) {
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  if (width == 8) return write_rgb_width8<K, BytesPerPixel>(picture, stride, source, rows);
  for_each_row(width, rows, [&](int32_t row, auto row_width) {
    // A negative stride stores a bottom-up picture: the rows then go upwards in memory.
    uint8_t* const line = picture + ptrdiff_t{row} * stride;
    const uint8_t* const s = source + row * sample_area_pitch;
    __m128i chunks[BytesPerPixel];
    rgb_writer_steps::rgb_chunks<lanes, K, BytesPerPixel>(load16(s), load8(s + 24), load8(s + 16),
                                                          chunks);
    store_row(line, chunks, row_width * BytesPerPixel);
  });
}

// Y[2k], Cb[k], Y[2k+1], Cr[k] for pixels 0-7 and 8-15.
inline void interleave_yuy2(const uint8_t* s, __m128i (&chunks)[2]) {
  const __m128i y8 = load16(s);
  const __m128i cbcr = _mm_unpacklo_epi8(load8(s + 24), load8(s + 16));
  chunks[0] = _mm_unpacklo_epi8(y8, cbcr);
  chunks[1] = _mm_unpackhi_epi8(y8, cbcr);
}

}  // namespace

void write_yuy2(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                int32_t rows) {
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  for_each_row(width, rows, [&](int32_t row, auto row_width) {
    __m128i chunks[2];
    interleave_yuy2(source + row * sample_area_pitch, chunks);
    store_row(picture + ptrdiff_t{row} * stride, chunks, row_width * 2);
  });
}

void write_yuv422_10bit(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                        int32_t rows) {
  const __m128i zero = _mm_setzero_si128();
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  for_each_row(width, rows, [&](int32_t row, auto row_width) {
    __m128i packed[2];
    interleave_yuy2(source + row * sample_area_pitch, packed);
    // Each 8-bit sample times 4 in a little-endian 16-bit word.
    __m128i chunks[4] = {_mm_slli_epi16(_mm_unpacklo_epi8(packed[0], zero), 2),
                         _mm_slli_epi16(_mm_unpackhi_epi8(packed[0], zero), 2),
                         _mm_slli_epi16(_mm_unpacklo_epi8(packed[1], zero), 2),
                         _mm_slli_epi16(_mm_unpackhi_epi8(packed[1], zero), 2)};
    store_row(picture + ptrdiff_t{row} * stride, chunks, row_width * 4);
  });
}

#include "pixel/rgb_writer_definitions.h"

}  // namespace zok::sse2
