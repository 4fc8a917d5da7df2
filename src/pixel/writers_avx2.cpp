// AVX2 pixel writers for the RGB layouts: two rows per step, row r in the low 128-bit half of
// each register and row r + 1 in the high half. Every step works within the halves, so each row
// comes out exactly as the SSE2 writers (and the plain ones) give it; an odd last row is
// converted beside a copy of itself and only the low half stored.
#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "pixel/colour_constants.h"
#include "pixel/writers.h"

namespace zok::avx2 {
namespace {

constexpr int sample_area_pitch = 32;

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}
inline __m256i halves(__m128i low, __m128i high) {
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Stores the first bytes of one row held in Count vectors, and not one byte more.
template <int Count>
inline void store_row(uint8_t* destination, const __m128i (&chunks)[Count], int32_t bytes) {
  if (bytes == 16 * Count) {
    for (int i = 0; i < Count; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + 16 * i), chunks[i]);
    return;
  }
  int i = 0;
  for (; bytes >= 16; bytes -= 16, ++i, destination += 16)
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination), chunks[i]);
  if (bytes == 8) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination), chunks[i]);
  } else if (bytes > 0) {
    alignas(16) uint8_t tail[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(tail), chunks[i]);
    std::memcpy(destination, tail, size_t(bytes));
  }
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

// (c - 128) * 256 for the eight 8-bit samples in the low quarter of each half of c8.
inline __m256i centred_256(__m256i c8) {
  return _mm256_xor_si256(_mm256_unpacklo_epi8(_mm256_setzero_si256(), c8),
                          _mm256_set1_epi16(-32768));
}

struct bgr_rows {
  __m256i b, g, r;  // 16 pixels of 8-bit values in each half
};

template <const colour::writer_constants& K>
inline bgr_rows convert_rows(const uint8_t* s, const uint8_t* t) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i y8 = halves(load16(s), load16(t));
  const __m256i u = centred_256(halves(load8(s + 24), load8(t + 24)));     // Cb
  const __m256i v256 = centred_256(halves(load8(s + 16), load8(t + 16)));  // Cr
  __m256i b, g, r;                                                         // per chroma sample
  if constexpr (!K.full_range) {
    const __m256i half = _mm256_set1_epi16(32);
    b = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(u, _mm256_set1_epi16(K.kb)), half),
                          6);
    g = _mm256_srai_epi16(
        _mm256_sub_epi16(half, _mm256_add_epi16(_mm256_mulhi_epi16(v256, _mm256_set1_epi16(K.kgr)),
                                                _mm256_mulhi_epi16(u, _mm256_set1_epi16(K.kgb)))),
        6);
    r = _mm256_srai_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(v256, _mm256_set1_epi16(K.kr)), half),
                          6);
  } else {
    const __m256i bias = _mm256_set1_epi16(colour::writer_full_bias);
    const __m256i v = _mm256_srai_epi16(v256, 1);  // (Cr - 128) * 128, exactly
    b = _mm256_sub_epi16(_mm256_mulhi_epi16(u, _mm256_set1_epi16(K.kb)), bias);
    r = _mm256_sub_epi16(_mm256_mulhi_epi16(v, _mm256_set1_epi16(K.kr)), bias);
    g = _mm256_add_epi16(_mm256_add_epi16(_mm256_mulhi_epi16(u, _mm256_set1_epi16(K.kgb)),
                                          _mm256_mulhi_epi16(v, _mm256_set1_epi16(K.kgr))),
                         bias);
  }
  // Each chroma term serves two pixels.
  const __m256i b_lo = _mm256_unpacklo_epi16(b, b), b_hi = _mm256_unpackhi_epi16(b, b);
  const __m256i g_lo = _mm256_unpacklo_epi16(g, g), g_hi = _mm256_unpackhi_epi16(g, g);
  const __m256i r_lo = _mm256_unpacklo_epi16(r, r), r_hi = _mm256_unpackhi_epi16(r, r);
  __m256i y_lo = _mm256_unpacklo_epi8(y8, zero), y_hi = _mm256_unpackhi_epi8(y8, zero);
  if constexpr (!K.full_range) {
    // Y + term stays within -232..485: no lane wraps before the pack.
    return {_mm256_packus_epi16(_mm256_add_epi16(y_lo, b_lo), _mm256_add_epi16(y_hi, b_hi)),
            _mm256_packus_epi16(_mm256_add_epi16(y_lo, g_lo), _mm256_add_epi16(y_hi, g_hi)),
            _mm256_packus_epi16(_mm256_add_epi16(y_lo, r_lo), _mm256_add_epi16(y_hi, r_hi))};
  } else {
    const __m256i ky = _mm256_set1_epi16(K.ky);
    y_lo = _mm256_mulhi_epi16(_mm256_slli_epi16(y_lo, 7), ky);
    y_hi = _mm256_mulhi_epi16(_mm256_slli_epi16(y_hi, 7), ky);
    return {_mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(y_lo, b_lo), 5),
                                _mm256_srai_epi16(_mm256_add_epi16(y_hi, b_hi), 5)),
            _mm256_packus_epi16(_mm256_srai_epi16(_mm256_sub_epi16(y_lo, g_lo), 5),
                                _mm256_srai_epi16(_mm256_sub_epi16(y_hi, g_hi), 5)),
            _mm256_packus_epi16(_mm256_srai_epi16(_mm256_add_epi16(y_lo, r_lo), 5),
                                _mm256_srai_epi16(_mm256_add_epi16(y_hi, r_hi), 5))};
  }
}

// B, G, R, R for pixels 4i..4i+3 in chunk i (of each half).
inline void interleave_bgrx(const bgr_rows& p, __m256i (&chunks)[4]) {
  const __m256i bg_lo = _mm256_unpacklo_epi8(p.b, p.g), bg_hi = _mm256_unpackhi_epi8(p.b, p.g);
  const __m256i rr_lo = _mm256_unpacklo_epi8(p.r, p.r), rr_hi = _mm256_unpackhi_epi8(p.r, p.r);
  chunks[0] = _mm256_unpacklo_epi16(bg_lo, rr_lo);
  chunks[1] = _mm256_unpackhi_epi16(bg_lo, rr_lo);
  chunks[2] = _mm256_unpacklo_epi16(bg_hi, rr_hi);
  chunks[3] = _mm256_unpackhi_epi16(bg_hi, rr_hi);
}

// Four 4-byte pixels to their 12 bytes of B, G, R, in the low 12 bytes of each half.
inline __m256i drop_fourth_bytes(__m256i c) {
  // Within each 64-bit quarter: pixel 0 stays in bits 0..23, pixel 1 moves down to 24..47.
  const __m256i t = _mm256_or_si256(
      _mm256_and_si256(c, _mm256_set1_epi64x(0x0000000000FFFFFFll)),
      _mm256_and_si256(_mm256_srli_epi64(c, 8), _mm256_set1_epi64x(0x0000FFFFFF000000ll)));
  // In each half the upper quarter's 6 bytes follow the lower quarter's 6.
  const __m256i lower = _mm256_and_si256(t, _mm256_set_epi64x(0, -1, 0, -1));
  return _mm256_or_si256(lower, _mm256_slli_si256(_mm256_srli_si256(t, 8), 6));
}

inline void interleave_bgr(const bgr_rows& p, __m256i (&chunks)[3]) {
  __m256i quads[4];
  interleave_bgrx(p, quads);
  const __m256i q0 = drop_fourth_bytes(quads[0]), q1 = drop_fourth_bytes(quads[1]);
  const __m256i q2 = drop_fourth_bytes(quads[2]), q3 = drop_fourth_bytes(quads[3]);
  chunks[0] = _mm256_or_si256(q0, _mm256_slli_si256(q1, 12));
  chunks[1] = _mm256_or_si256(_mm256_srli_si256(q1, 4), _mm256_slli_si256(q2, 8));
  chunks[2] = _mm256_or_si256(_mm256_srli_si256(q2, 8), _mm256_slli_si256(q3, 4));
}

// Width 0 stands for any width, given in `width`; 16 and 8, the decoder's, are fixed when
// compiling, so their stores carry no tests.
template <const colour::writer_constants& K, int BytesPerPixel, int32_t Width>
inline void write_rgb_rows(uint8_t* picture, int32_t stride, const uint8_t* source, int32_t width,
                           int32_t rows) {
  const int32_t bytes = (Width != 0 ? Width : width) * BytesPerPixel;
  for (int32_t row = 0; row < rows; row += 2) {
    const bool both = row + 1 < rows;
    // A negative stride stores a bottom-up picture: the rows then go upwards in memory.
    uint8_t* const line = picture + ptrdiff_t{row} * stride;
    const uint8_t* const s = source + row * sample_area_pitch;
    const bgr_rows p = convert_rows<K>(s, both ? s + sample_area_pitch : s);
    if constexpr (BytesPerPixel == 4) {
      __m256i chunks[4];
      interleave_bgrx(p, chunks);
      store_rows(line, line + stride, chunks, bytes, both);
    } else {
      __m256i chunks[3];
      interleave_bgr(p, chunks);
      store_rows(line, line + stride, chunks, bytes, both);
    }
  }
}

template <const colour::writer_constants& K, int BytesPerPixel>
void write_rgb(void* destination, int32_t stride, const uint8_t* source, int32_t width,
               int32_t rows) {
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  if (width == 16) return write_rgb_rows<K, BytesPerPixel, 16>(picture, stride, source, 16, rows);
  if (width == 8) return write_rgb_rows<K, BytesPerPixel, 8>(picture, stride, source, 8, rows);
  write_rgb_rows<K, BytesPerPixel, 0>(picture, stride, source, width, rows);
}

}  // namespace

ZOK_RGB_WRITERS(ZOK_DEFINE_RGB_WRITER)

}  // namespace zok::avx2
