// SPDX-License-Identifier: BSD-2-Clause
// AVX2 pixel writers for the RGB layouts: two rows per step, row r in the low 128-bit half of
// each register and row r + 1 in the high half. Every step works within the halves, so each row
// comes out exactly as the SSE2 writers (and the plain ones) give it; an odd last row is
// converted beside a copy of itself and only the low half stored. At the reduced sizes' width
// of 8 pixels each half holds two rows side by side instead, four rows per step.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "pixel/colour_constants.h"
#include "pixel/rgb_writer_steps.h"
#include "pixel/writer_rows.h"
#include "pixel/writers.h"

namespace zok::avx2 {
namespace {

using writer_rows::load16;
using writer_rows::load8;
using writer_rows::sample_area_pitch;
using writer_rows::store_row;

inline __m256i halves(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// The low halves to one row and, when `both`, the high halves to the next.
template <int Count>
inline void store_rows(uint8_t* first, uint8_t* second, const __m256i (&chunks)[Count],
                       int32_t bytes, bool both) {
  __m128i low[Count], high[Count];
  for (int i = 0; i < Count; ++i) {
    low[i] = _mm256_castsi256_si128(chunks[i]);
    high[i] = _mm256_extracti128_si256(chunks[i], 1);
  }
  store_row(first, low, bytes);
  if (both) store_row(second, high, bytes);
}

// Sixteen pixels of each of two rows in 256 bits, one row per 128-bit half, as the lane of the
// shared conversion steps (every operation stays within the halves).
struct lanes {
  using lane = __m256i;
  static __m256i zero() { return _mm256_setzero_si256(); }
  static __m256i set16(int16_t v) { return _mm256_set1_epi16(v); }
  static __m256i set64(long long v) { return _mm256_set1_epi64x(v); }
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  static __m256i mulhi(__m256i a, __m256i b) { return _mm256_mulhi_epi16(a, b); }
  template <int Bits>
  static __m256i sar(__m256i a) {
    return _mm256_srai_epi16(a, Bits);
  }
  template <int Bits>
  static __m256i shl(__m256i a) {
    return _mm256_slli_epi16(a, Bits);
  }
  static __m256i unpacklo8(__m256i a, __m256i b) { return _mm256_unpacklo_epi8(a, b); }
  static __m256i unpackhi8(__m256i a, __m256i b) { return _mm256_unpackhi_epi8(a, b); }
  static __m256i unpacklo16(__m256i a, __m256i b) { return _mm256_unpacklo_epi16(a, b); }
  static __m256i unpackhi16(__m256i a, __m256i b) { return _mm256_unpackhi_epi16(a, b); }
  static __m256i pack(__m256i a, __m256i b) { return _mm256_packus_epi16(a, b); }
  static __m256i bit_xor(__m256i a, __m256i b) { return _mm256_xor_si256(a, b); }
  static __m256i bit_and(__m256i a, __m256i b) { return _mm256_and_si256(a, b); }
  static __m256i bit_or(__m256i a, __m256i b) { return _mm256_or_si256(a, b); }
  template <int Bits>
  static __m256i shr64(__m256i a) {
    return _mm256_srli_epi64(a, Bits);
  }
  template <int Bytes>
  static __m256i bytes_up(__m256i a) {
    return _mm256_slli_si256(a, Bytes);
  }
  template <int Bytes>
  static __m256i bytes_down(__m256i a) {
    return _mm256_srli_si256(a, Bytes);
  }
  static __m256i low64(__m256i a) { return _mm256_and_si256(a, _mm256_set_epi64x(0, -1, 0, -1)); }
};

// Width 0 stands for any width, given in `width`; 16, the full size's, is fixed when compiling,
// so its stores carry no tests (the reduced sizes' 8 has write_rgb_width8 below).
template <const colour::writer_constants& K, int BytesPerPixel, int32_t Width>
inline void write_rgb_rows(uint8_t* picture, int32_t stride, const uint8_t* source, int32_t width,
                           int32_t rows) {
  const int32_t bytes = (Width != 0 ? Width : width) * BytesPerPixel;
  for (int32_t row = 0; row < rows; row += 2) {
    const bool both = row + 1 < rows;
    // A negative stride stores a bottom-up picture: the rows then go upwards in memory.
    uint8_t* const line = picture + ptrdiff_t{row} * stride;
    const uint8_t* const s = source + row * sample_area_pitch;
    const uint8_t* const t = both ? s + sample_area_pitch : s;
    __m256i chunks[BytesPerPixel];
    rgb_writer_steps::rgb_chunks<lanes, K, BytesPerPixel>(
        halves(load16(s), load16(t)), halves(load8(s + 24), load8(t + 24)),
        halves(load8(s + 16), load8(t + 16)), chunks);
    store_rows(line, line + stride, chunks, bytes, both);
  }
}

// The byte shuffles that interleave 16 pixels' B, G and R bytes (of each half) into their 48
// bytes: byte i of chunk k comes from component j % 3 of pixel j / 3, j = 16k + i; every other
// source byte of the chunk is zeroed (index 0x80), so the three shuffles of a chunk are ORed.
struct bgr_shuffles {
  alignas(32) uint8_t index[3][3][32];  // by chunk, then by component (B, G, R)
};
constexpr bgr_shuffles build_bgr_shuffles() {
  bgr_shuffles s{};
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < 3; ++c)
      for (int i = 0; i < 32; ++i) {
        const int j = 16 * k + i % 16;
        s.index[k][c][i] = uint8_t(j % 3 == c ? j / 3 : 0x80);
      }
  return s;
}
constexpr bgr_shuffles bgr_shuffle = build_bgr_shuffles();

// The same chunks as rgb_writer_steps::interleave_bgr, by nine shuffles.
inline void interleave_bgr_shuffled(const rgb_writer_steps::bgr<lanes>& p, __m256i (&chunks)[3]) {
  const auto index = [](int k, int c) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(bgr_shuffle.index[k][c]));
  };
  for (int k = 0; k < 3; ++k) {
    chunks[k] = _mm256_or_si256(_mm256_or_si256(_mm256_shuffle_epi8(p.b, index(k, 0)),
                                                _mm256_shuffle_epi8(p.g, index(k, 1))),
                                _mm256_shuffle_epi8(p.r, index(k, 2)));
  }
}

// The reduced sizes' width 8: each 128-bit half holds two rows side by side (load_luma_pair),
// so that one conversion serves four rows, rows r and r + 1 in the low half and r + 2 and r + 3
// in the high half. The last rows of a count that is not a multiple of four are converted
// beside copies of the last of them and only they are stored; no row past `rows` is read.
template <const colour::writer_constants& K, int BytesPerPixel>
inline void write_rgb_width8(uint8_t* picture, int32_t stride, const uint8_t* source,
                             int32_t rows) {
  using writer_rows::load_chroma_pair;
  using writer_rows::load_luma_pair;
  using writer_rows::store_row_pair;
  for (int32_t row = 0; row < rows; row += 4) {
    const int32_t left = rows - row;  // 1..4 of them are converted now
    const uint8_t* s[4];
    for (int32_t i = 0; i < 4; ++i)
      s[i] = source + (row + (i < left ? i : left - 1)) * sample_area_pitch;
    const rgb_writer_steps::bgr<lanes> pixels = rgb_writer_steps::convert<lanes, K>(
        halves(load_luma_pair(s[0], s[1]), load_luma_pair(s[2], s[3])),
        halves(load_chroma_pair(s[0] + 24, s[1] + 24), load_chroma_pair(s[2] + 24, s[3] + 24)),
        halves(load_chroma_pair(s[0] + 16, s[1] + 16), load_chroma_pair(s[2] + 16, s[3] + 16)));
    __m256i chunks[BytesPerPixel];
    if constexpr (BytesPerPixel == 4)
      rgb_writer_steps::interleave_bgrx<lanes>(pixels, chunks);
    else
      interleave_bgr_shuffled(pixels, chunks);
    __m128i low[BytesPerPixel], high[BytesPerPixel];
    for (int i = 0; i < BytesPerPixel; ++i) {
      low[i] = _mm256_castsi256_si128(chunks[i]);
      high[i] = _mm256_extracti128_si256(chunks[i], 1);
    }
    // A negative stride stores a bottom-up picture: the rows then go upwards in memory.
    uint8_t* const line = picture + ptrdiff_t{row} * stride;
    store_row_pair(line, line + stride, low, left > 1);
    if (left > 2)
      store_row_pair(line + 2 * ptrdiff_t{stride}, line + 3 * ptrdiff_t{stride}, high, left > 3);
  }
}

template <const colour::writer_constants& K, int BytesPerPixel>
void write_rgb(void* destination, int32_t stride, const uint8_t* source, int32_t width,
               int32_t rows) {
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  if (width == 16) return write_rgb_rows<K, BytesPerPixel, 16>(picture, stride, source, 16, rows);
  if (width == 8) return write_rgb_width8<K, BytesPerPixel>(picture, stride, source, rows);
  write_rgb_rows<K, BytesPerPixel, 0>(picture, stride, source, width, rows);
}

}  // namespace

#include "pixel/rgb_writer_definitions.h"

// A whole row of 16 pixels per step: the row's 32 sample bytes in one register (Y 0-15, Cr 0-7,
// Cb 0-7 by dwords), Y 0-7 with Cr 0-3 and Cb 0-3 gathered into the low half and the rest into
// the high half, then each half put in Y Cb Y Cr order. Narrower macroblocks take the SSE2 rows.
void write_yuy2(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                int32_t rows) {
  if (width != 16) return sse2::write_yuy2(destination, stride, source, width, rows);
  const __m256i gather = _mm256_setr_epi32(0, 1, 4, 6, 2, 3, 5, 7);
  const __m256i order = _mm256_setr_epi8(0, 12, 1, 8, 2, 13, 3, 9, 4, 14, 5, 10, 6, 15, 7, 11,  //
                                         0, 12, 1, 8, 2, 13, 3, 9, 4, 14, 5, 10, 6, 15, 7, 11);
  uint8_t* line = static_cast<uint8_t*>(destination);
  for (int32_t row = 0; row < rows; ++row, line += stride, source += sample_area_pitch) {
    const __m256i samples = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source));
    const __m256i pixels = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(samples, gather), order);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(line), pixels);
  }
}

}  // namespace zok::avx2
