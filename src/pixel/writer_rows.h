// SPDX-License-Identifier: BSD-2-Clause
// Loads from the decoder's sample area and the store of one picture row from 128-bit chunks,
// shared by the vector writers (each file that includes it builds them for its own
// instruction set; internal linkage keeps the copies apart).
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zok {
namespace {
namespace writer_rows {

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

// Eight pixels of each of two rows side by side, as the 16 pixels of one row of the conversion
// steps: the luma samples of rows a and b (8 bytes each from `a` and `b`), and the 4 samples of
// one chroma of each (from `a` and `b`) in the low 8 bytes. Every pixel pair keeps its own
// chroma sample, so the pixels come out as each row's own conversion gives them.
// (Only the unaligned 8-byte loads and stores: the picture and its rows have any alignment.)
inline __m128i load_luma_pair(const uint8_t* a, const uint8_t* b) {
  return _mm_unpacklo_epi64(load8(a), load8(b));
}
inline __m128i load4(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, sizeof v);
  return _mm_cvtsi32_si128(v);
}
inline __m128i load_chroma_pair(const uint8_t* a, const uint8_t* b) {
  return _mm_unpacklo_epi32(load4(a), load4(b));
}

// Stores the 16 pixels of a row pair (as load_luma_pair puts them) in BytesPerPixel (3 or 4)
// bytes each: the first 8 to row `a`, the other 8 to row `b` when `both`.
template <int BytesPerPixel>
inline void store_row_pair(uint8_t* a, uint8_t* b, const __m128i (&chunks)[BytesPerPixel],
                           bool both) {
  const auto store16 = [](uint8_t* d, __m128i v) {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
  };
  if constexpr (BytesPerPixel == 4) {
    store16(a, chunks[0]);
    store16(a + 16, chunks[1]);
    if (!both) return;
    store16(b, chunks[2]);
    store16(b + 16, chunks[3]);
  } else {
    store16(a, chunks[0]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(a + 16), chunks[1]);
    if (!both) return;
    _mm_storel_epi64(reinterpret_cast<__m128i*>(b), _mm_unpackhi_epi64(chunks[1], chunks[1]));
    store16(b + 8, chunks[2]);
  }
}

}  // namespace writer_rows
}  // namespace
}  // namespace zok
