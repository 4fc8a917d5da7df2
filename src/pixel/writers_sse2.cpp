// SSE2 pixel writers: a whole 16-pixel row per step, byte-identical to the plain writers. The
// chroma terms are computed once per chroma sample in 16-bit lanes and added to both luma
// samples of the pair; a saturating pack limits the results to 0..255.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>
#include <type_traits>

#include "pixel/colour_constants.h"
#include "pixel/writers.h"

namespace zok::sse2 {
namespace {

constexpr int sample_area_pitch = 32;

inline __m128i load16(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
inline __m128i load8(const uint8_t* p) {
  return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
}

// Stores the first bytes of the row held in Count vectors. A full row takes whole unaligned
// stores; a narrower one stores what it covers and not one byte more.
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

// A width known when compiling, of a type of this file's own (a library type would bring a
// shared out-of-line copy of its conversion).
template <int32_t Width>
struct fixed_width {
  constexpr operator int32_t() const { return Width; }
};

// Runs row(r, width) for rows 0..rows-1 with the width a compile-time constant for the two
// widths the decoder uses, so their stores are fixed and the row loop carries no tests.
template <typename Row>
inline void for_each_row(int32_t width, int32_t rows, Row&& row) {
  if (width == 16) {
    for (int32_t r = 0; r < rows; ++r) row(r, fixed_width<16>{});
  } else if (width == 8) {
    for (int32_t r = 0; r < rows; ++r) row(r, fixed_width<8>{});
  } else {
    for (int32_t r = 0; r < rows; ++r) row(r, width);
  }
}

// (c - 128) * 256 for the eight 8-bit samples in the low half of c8: c in the high byte of a
// 16-bit lane, with its top bit flipped.
inline __m128i centred_256(__m128i c8) {
  return _mm_xor_si128(_mm_unpacklo_epi8(_mm_setzero_si128(), c8), _mm_set1_epi16(-32768));
}

struct bgr_row {
  __m128i b, g, r;  // 16 pixels of 8-bit values each
};

template <const colour::writer_constants& K>
inline bgr_row convert_row(const uint8_t* s) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i y8 = load16(s);
  const __m128i u = centred_256(load8(s + 24));     // Cb
  const __m128i v256 = centred_256(load8(s + 16));  // Cr
  __m128i b, g, r;                                  // per chroma sample
  if constexpr (!K.full_range) {
    const __m128i half = _mm_set1_epi16(32);
    b = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(u, _mm_set1_epi16(K.kb)), half), 6);
    g = _mm_srai_epi16(
        _mm_sub_epi16(half, _mm_add_epi16(_mm_mulhi_epi16(v256, _mm_set1_epi16(K.kgr)),
                                          _mm_mulhi_epi16(u, _mm_set1_epi16(K.kgb)))),
        6);
    r = _mm_srai_epi16(_mm_add_epi16(_mm_mulhi_epi16(v256, _mm_set1_epi16(K.kr)), half), 6);
  } else {
    const __m128i bias = _mm_set1_epi16(colour::writer_full_bias);
    const __m128i v = _mm_srai_epi16(v256, 1);  // (Cr - 128) * 128, exactly
    b = _mm_sub_epi16(_mm_mulhi_epi16(u, _mm_set1_epi16(K.kb)), bias);
    r = _mm_sub_epi16(_mm_mulhi_epi16(v, _mm_set1_epi16(K.kr)), bias);
    g = _mm_add_epi16(_mm_add_epi16(_mm_mulhi_epi16(u, _mm_set1_epi16(K.kgb)),
                                    _mm_mulhi_epi16(v, _mm_set1_epi16(K.kgr))),
                      bias);
  }
  // Each chroma term serves two pixels.
  const __m128i b_lo = _mm_unpacklo_epi16(b, b), b_hi = _mm_unpackhi_epi16(b, b);
  const __m128i g_lo = _mm_unpacklo_epi16(g, g), g_hi = _mm_unpackhi_epi16(g, g);
  const __m128i r_lo = _mm_unpacklo_epi16(r, r), r_hi = _mm_unpackhi_epi16(r, r);
  __m128i y_lo = _mm_unpacklo_epi8(y8, zero), y_hi = _mm_unpackhi_epi8(y8, zero);
  if constexpr (!K.full_range) {
    // Y + term stays within -232..485: no lane wraps before the pack.
    return {_mm_packus_epi16(_mm_add_epi16(y_lo, b_lo), _mm_add_epi16(y_hi, b_hi)),
            _mm_packus_epi16(_mm_add_epi16(y_lo, g_lo), _mm_add_epi16(y_hi, g_hi)),
            _mm_packus_epi16(_mm_add_epi16(y_lo, r_lo), _mm_add_epi16(y_hi, r_hi))};
  } else {
    const __m128i ky = _mm_set1_epi16(K.ky);
    y_lo = _mm_mulhi_epi16(_mm_slli_epi16(y_lo, 7), ky);
    y_hi = _mm_mulhi_epi16(_mm_slli_epi16(y_hi, 7), ky);
    return {_mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(y_lo, b_lo), 5),
                             _mm_srai_epi16(_mm_add_epi16(y_hi, b_hi), 5)),
            _mm_packus_epi16(_mm_srai_epi16(_mm_sub_epi16(y_lo, g_lo), 5),
                             _mm_srai_epi16(_mm_sub_epi16(y_hi, g_hi), 5)),
            _mm_packus_epi16(_mm_srai_epi16(_mm_add_epi16(y_lo, r_lo), 5),
                             _mm_srai_epi16(_mm_add_epi16(y_hi, r_hi), 5))};
  }
}

// B, G, R, R for pixels 4i..4i+3 in chunk i.
inline void interleave_bgrx(const bgr_row& p, __m128i (&chunks)[4]) {
  const __m128i bg_lo = _mm_unpacklo_epi8(p.b, p.g), bg_hi = _mm_unpackhi_epi8(p.b, p.g);
  const __m128i rr_lo = _mm_unpacklo_epi8(p.r, p.r), rr_hi = _mm_unpackhi_epi8(p.r, p.r);
  chunks[0] = _mm_unpacklo_epi16(bg_lo, rr_lo);
  chunks[1] = _mm_unpackhi_epi16(bg_lo, rr_lo);
  chunks[2] = _mm_unpacklo_epi16(bg_hi, rr_hi);
  chunks[3] = _mm_unpackhi_epi16(bg_hi, rr_hi);
}

// Four 4-byte pixels to their 12 bytes of B, G, R, in the low 12 bytes (the rest zero).
inline __m128i drop_fourth_bytes(__m128i c) {
  // Within each 64-bit half: pixel 0 stays in bits 0..23, pixel 1 moves down to bits 24..47.
  const __m128i t =
      _mm_or_si128(_mm_and_si128(c, _mm_set1_epi64x(0x0000000000FFFFFFll)),
                   _mm_and_si128(_mm_srli_epi64(c, 8), _mm_set1_epi64x(0x0000FFFFFF000000ll)));
  // The upper half's 6 bytes follow the lower half's 6.
  return _mm_or_si128(_mm_move_epi64(t), _mm_slli_si128(_mm_srli_si128(t, 8), 6));
}

inline void interleave_bgr(const bgr_row& p, __m128i (&chunks)[3]) {
  __m128i quads[4];
  interleave_bgrx(p, quads);
  const __m128i q0 = drop_fourth_bytes(quads[0]), q1 = drop_fourth_bytes(quads[1]);
  const __m128i q2 = drop_fourth_bytes(quads[2]), q3 = drop_fourth_bytes(quads[3]);
  chunks[0] = _mm_or_si128(q0, _mm_slli_si128(q1, 12));
  chunks[1] = _mm_or_si128(_mm_srli_si128(q1, 4), _mm_slli_si128(q2, 8));
  chunks[2] = _mm_or_si128(_mm_srli_si128(q2, 8), _mm_slli_si128(q3, 4));
}

template <const colour::writer_constants& K, int BytesPerPixel>
void write_rgb(void* destination, int32_t stride, const uint8_t* source, int32_t width,
               int32_t rows) {
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  for_each_row(width, rows, [&](int32_t row, auto row_width) {
    // A negative stride stores a bottom-up picture: the rows then go upwards in memory.
    uint8_t* const line = picture + ptrdiff_t{row} * stride;
    const bgr_row p = convert_row<K>(source + row * sample_area_pitch);
    if constexpr (BytesPerPixel == 4) {
      __m128i chunks[4];
      interleave_bgrx(p, chunks);
      store_row(line, chunks, row_width * 4);
    } else {
      __m128i chunks[3];
      interleave_bgr(p, chunks);
      store_row(line, chunks, row_width * 3);
    }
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

ZOK_RGB_WRITERS(ZOK_DEFINE_RGB_WRITER)

}  // namespace zok::sse2
