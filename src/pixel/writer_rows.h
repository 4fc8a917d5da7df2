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

}  // namespace writer_rows
}  // namespace
}  // namespace zok
