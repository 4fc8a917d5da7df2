// SPDX-License-Identifier: BSD-2-Clause
// SSE2 pixel readers: a whole 16-pixel row per step, the same values as the plain readers. The
// RGB chroma sums are formed with 16 x 16 to 32-bit multiply-adds, which round the whole sum
// once (the plain:: arithmetic); every limit to -127..126 uses saturating arithmetic. Sources
// may have any alignment, and mb_input rows are written with unaligned stores.
#include <emmintrin.h>

#include <cstddef>

#include "pixel/colour_constants.h"
#include "pixel/readers.h"

namespace zok::sse2 {
namespace {

constexpr int input_pitch = 32;  // int16_t values per mb_input row

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Stores Y'[0..15], Cr'[0..7], Cb'[0..7] as one mb_input row.
inline void store_input_row(int16_t* out, __m128i y_lo, __m128i y_hi, __m128i cr, __m128i cb) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out), y_lo);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), y_hi);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16), cr);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 24), cb);
}

// min(max(x, -127), 126) per 16-bit lane: the saturating step past the limit and back.
inline __m128i limit_s(__m128i x) {
  const __m128i to_top = _mm_set1_epi16(32767 - 126), to_bottom = _mm_set1_epi16(32768 - 127);
  x = _mm_subs_epi16(_mm_adds_epi16(x, to_top), to_top);
  return _mm_adds_epi16(_mm_subs_epi16(x, to_bottom), to_bottom);
}

// The low and the high 16-bit half of every 32-bit lane, sign-extended, of a and b packed
// together: even and odd words of the pair, in order.
inline __m128i even_words(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(a, 16), 16),
                         _mm_srai_epi32(_mm_slli_epi32(b, 16), 16));
}
inline __m128i odd_words(__m128i a, __m128i b) {
  return _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
}

struct rgb_words {
  __m128i r, g, b;  // 8 pixels of 16-bit values 0..255
};

// Two vectors of four 4-byte pixels (B, G, R, anything) to their R, G, B.
inline rgb_words split_pixels(__m128i c0, __m128i c1) {
  const __m128i low_byte = _mm_set1_epi16(0x00FF);
  const __m128i bg = even_words(c0, c1), rx = odd_words(c0, c1);
  return {_mm_and_si128(rx, low_byte), _mm_srli_epi16(bg, 8), _mm_and_si128(bg, low_byte)};
}

// Four 3-byte pixels in the low 12 bytes of q to four 4-byte pixels (fourth byte zero).
inline __m128i widen_pixels(__m128i q) {
  // Pixels 0, 1 in the lower 64 bits, pixels 2, 3 (from byte 6 on) in the upper.
  const __m128i t = _mm_unpacklo_epi64(q, _mm_srli_si128(q, 6));
  return _mm_or_si128(_mm_and_si128(t, _mm_set1_epi64x(0x0000000000FFFFFFll)),
                      _mm_and_si128(_mm_slli_epi64(t, 8), _mm_set1_epi64x(0x00FFFFFF00000000ll)));
}

template <int BytesPerPixel>
inline void load_row(const uint8_t* line, rgb_words& lo, rgb_words& hi) {
  __m128i c[4];
  if constexpr (BytesPerPixel == 4) {
    for (int i = 0; i < 4; ++i) c[i] = load16(line + 16 * i);
  } else {
    // 48 bytes, exactly the row: pixels 4i..4i+3 start at byte 12i.
    const __m128i a = load16(line), b = load16(line + 16), d = load16(line + 32);
    c[0] = widen_pixels(a);
    c[1] = widen_pixels(_mm_or_si128(_mm_srli_si128(a, 12), _mm_slli_si128(b, 4)));
    c[2] = widen_pixels(_mm_or_si128(_mm_srli_si128(b, 8), _mm_slli_si128(d, 8)));
    c[3] = widen_pixels(_mm_srli_si128(d, 4));
  }
  lo = split_pixels(c[0], c[1]);
  hi = split_pixels(c[2], c[3]);
}

template <const colour::reader_constants& K>
inline __m128i luma(const rgb_words& p) {
  // mulhi(c * 128, k) = floor(c * k / 512); the sum stays within 16 bits.
  const __m128i t =
      _mm_add_epi16(_mm_sub_epi16(_mm_mulhi_epi16(_mm_slli_epi16(p.r, 7), _mm_set1_epi16(K.kyr)),
                                  _mm_set1_epi16(K.yoff)),
                    _mm_add_epi16(_mm_mulhi_epi16(_mm_slli_epi16(p.g, 7), _mm_set1_epi16(K.kyg)),
                                  _mm_mulhi_epi16(_mm_slli_epi16(p.b, 7), _mm_set1_epi16(K.kyb))));
  return limit_s(_mm_srai_epi16(t, 6));
}

// One chroma component for the four pairs of p: plus_k times the pair sum of plus, less the
// two others, each pair summed by the multiply-add itself. floor(floor(s / 1024) + 32) / 64)
// is floor((s + 32768) / 65536), so one 32-bit shift does both divisions.
inline __m128i chroma_sums(__m128i plus, int16_t plus_k, __m128i minus1, int16_t minus1_k,
                           __m128i minus2, int16_t minus2_k) {
  const __m128i s =
      _mm_add_epi32(_mm_add_epi32(_mm_madd_epi16(plus, _mm_set1_epi16(plus_k)),
                                  _mm_madd_epi16(minus1, _mm_set1_epi16(int16_t(-minus1_k)))),
                    _mm_add_epi32(_mm_madd_epi16(minus2, _mm_set1_epi16(int16_t(-minus2_k))),
                                  _mm_set1_epi32(32768)));
  return _mm_srai_epi32(s, 16);  // |s| < 2^24: -131..131 after the shift
}

template <const colour::reader_constants& K, int BytesPerPixel>
void read_rgb(const void* source, int32_t stride, int16_t* destination, int32_t rows) {
  const uint8_t* const picture = static_cast<const uint8_t*>(source);
  for (int32_t row = 0; row < rows; ++row) {
    rgb_words lo, hi;
    load_row<BytesPerPixel>(picture + ptrdiff_t{row} * stride, lo, hi);
    const __m128i cb = _mm_packs_epi32(chroma_sums(lo.b, K.kbb, lo.r, K.krb, lo.g, K.kgb),
                                       chroma_sums(hi.b, K.kbb, hi.r, K.krb, hi.g, K.kgb));
    const __m128i cr = _mm_packs_epi32(chroma_sums(lo.r, K.krr, lo.g, K.kgr, lo.b, K.kbr),
                                       chroma_sums(hi.r, K.krr, hi.g, K.kgr, hi.b, K.kbr));
    store_input_row(destination + row * input_pitch, luma<K>(lo), luma<K>(hi), limit_s(cr),
                    limit_s(cb));
  }
}

}  // namespace

void read_yuy2(const void* source, int32_t stride, int16_t* destination, int32_t, int32_t rows) {
  const uint8_t* const picture = static_cast<const uint8_t*>(source);
  const __m128i one = _mm_set1_epi8(1), sign = _mm_set1_epi8(-128);
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* const line = picture + ptrdiff_t{row} * stride;
    if (row + 1 < rows) _mm_prefetch(reinterpret_cast<const char*>(line + stride), _MM_HINT_T0);
    __m128i v[2] = {load16(line), load16(line + 16)};
    for (auto& x : v) {
      // clamp(x, 1, 254) by saturating steps, then minus 128 as a signed byte.
      x = _mm_adds_epu8(_mm_subs_epu8(x, one), one);
      x = _mm_subs_epu8(_mm_adds_epu8(x, one), one);
      x = _mm_xor_si128(x, sign);
    }
    // Even bytes are Y, odd bytes Cb, Cr alternately; each sign-extended to 16 bits.
    const __m128i y_lo = _mm_srai_epi16(_mm_slli_epi16(v[0], 8), 8);
    const __m128i y_hi = _mm_srai_epi16(_mm_slli_epi16(v[1], 8), 8);
    const __m128i c_lo = _mm_srai_epi16(v[0], 8), c_hi = _mm_srai_epi16(v[1], 8);
    store_input_row(destination + row * input_pitch, y_lo, y_hi, odd_words(c_lo, c_hi),
                    even_words(c_lo, c_hi));
  }
}

void read_yuv422_10bit(const void* source, int32_t stride, int16_t* destination, int32_t,
                       int32_t rows) {
  const uint8_t* const picture = static_cast<const uint8_t*>(source);
  const __m128i two = _mm_set1_epi16(2), level = _mm_set1_epi16(128);
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* const line = picture + ptrdiff_t{row} * stride;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      // Rounded half up to 8 bits; the saturating add keeps the largest words from wrapping
      // and still gives 126 after the limit. 0..16383 - 128 fits a signed lane.
      const __m128i rounded = _mm_srli_epi16(_mm_adds_epu16(load16(line + 16 * i), two), 2);
      w[i] = limit_s(_mm_sub_epi16(rounded, level));
    }
    // Words Y, Cb, Y, Cr repeat: even words are Y; the odd ones, Cb and Cr, alternate.
    const __m128i c_lo = odd_words(w[0], w[1]), c_hi = odd_words(w[2], w[3]);
    store_input_row(destination + row * input_pitch, even_words(w[0], w[1]), even_words(w[2], w[3]),
                    odd_words(c_lo, c_hi), even_words(c_lo, c_hi));
  }
}

void read_bgrx_601_studio(const void* source, int32_t stride, int16_t* destination, int32_t,
                          int32_t rows) {
  read_rgb<colour::reader_601_studio, 4>(source, stride, destination, rows);
}
void read_bgr_601_studio(const void* source, int32_t stride, int16_t* destination, int32_t,
                         int32_t rows) {
  read_rgb<colour::reader_601_studio, 3>(source, stride, destination, rows);
}
void read_bgrx_601_full(const void* source, int32_t stride, int16_t* destination, int32_t,
                        int32_t rows) {
  read_rgb<colour::reader_601_full, 4>(source, stride, destination, rows);
}
void read_bgr_601_full(const void* source, int32_t stride, int16_t* destination, int32_t,
                       int32_t rows) {
  read_rgb<colour::reader_601_full, 3>(source, stride, destination, rows);
}
void read_bgrx_709_studio(const void* source, int32_t stride, int16_t* destination, int32_t,
                          int32_t rows) {
  read_rgb<colour::reader_709_studio, 4>(source, stride, destination, rows);
}
void read_bgr_709_studio(const void* source, int32_t stride, int16_t* destination, int32_t,
                         int32_t rows) {
  read_rgb<colour::reader_709_studio, 3>(source, stride, destination, rows);
}
void read_bgrx_709_full(const void* source, int32_t stride, int16_t* destination, int32_t,
                        int32_t rows) {
  read_rgb<colour::reader_709_full, 4>(source, stride, destination, rows);
}
void read_bgr_709_full(const void* source, int32_t stride, int16_t* destination, int32_t,
                       int32_t rows) {
  read_rgb<colour::reader_709_full, 3>(source, stride, destination, rows);
}

}  // namespace zok::sse2
