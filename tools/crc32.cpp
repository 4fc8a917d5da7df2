// SPDX-License-Identifier: BSD-2-Clause
// CRC-32 by folding 64 bytes at a time with PCLMULQDQ (four 128-bit lanes multiplied by
// x^(512+-64) mod P, then folded into one lane, reduced to 64 and 32 bits and finished by a
// Barrett reduction), the tail and processors without the instruction through zlib.
#include "crc32.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define ZOK_CRC32_FOLDING 1
#endif

namespace zok_tool {
namespace {

uint32_t crc32_zlib(uint32_t crc, const uint8_t* data, size_t size) {
  uLong c = crc;
  while (size > 0) {
    const uInt n = uInt(size < (1u << 30) ? size : (1u << 30));
    c = ::crc32(c, data, n);
    data += n;
    size -= n;
  }
  return uint32_t(c);
}

#if ZOK_CRC32_FOLDING

// The folding constants of the reflected polynomial 0xEDB88320: x^(4*128+32) and x^(4*128-32)
// mod P for four lanes, x^(128+32) and x^(128-32) for one, x^64 mod P, and the Barrett
// constants mu and P.
constexpr uint64_t k1 = 0x154442bd4, k2 = 0x1c6e41596, k3 = 0x1751997d0, k4 = 0x0ccaa009e,
                   k5 = 0x163cd6124, mu = 0x1F7011641, poly = 0x1DB710641;

// One lane folded forward by the distance whose constants k holds, with the next 16 bytes.
__attribute__((target("pclmul,sse4.1"), always_inline)) inline __m128i step(__m128i x, __m128i k,
                                                                            __m128i next) {
  const __m128i lo = _mm_clmulepi64_si128(x, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(x, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(lo, hi), next);
}

// The raw (not inverted) state over size bytes, size a multiple of 16 and at least 64.
__attribute__((target("pclmul,sse4.1"))) uint32_t fold(uint32_t state, const uint8_t* p,
                                                       size_t size) {
  const auto load = [](const uint8_t* q) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q));
  };
  __m128i x1 = load(p), x2 = load(p + 16), x3 = load(p + 32), x4 = load(p + 48);
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(int(state)));
  p += 64;
  size -= 64;
  const __m128i k12 = _mm_set_epi64x(int64_t(k2), int64_t(k1));
  while (size >= 64) {
    x1 = step(x1, k12, load(p));
    x2 = step(x2, k12, load(p + 16));
    x3 = step(x3, k12, load(p + 32));
    x4 = step(x4, k12, load(p + 48));
    p += 64;
    size -= 64;
  }
  const __m128i k34 = _mm_set_epi64x(int64_t(k4), int64_t(k3));
  x1 = step(x1, k34, x2);
  x1 = step(x1, k34, x3);
  x1 = step(x1, k34, x4);
  while (size >= 16) {
    x1 = step(x1, k34, load(p));
    p += 16;
    size -= 16;
  }
  // 128 to 64 bits, adding 32 zero bits.
  __m128i t = _mm_clmulepi64_si128(x1, k34, 0x10);  // low half times k4
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), t);
  // 64 to 32 bits.
  const __m128i mask32 = _mm_set_epi32(0, 0, 0, -1);
  t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), _mm_set_epi64x(0, int64_t(k5)), 0x00);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 4), t);
  // Barrett reduction.
  const __m128i barrett = _mm_set_epi64x(int64_t(mu), int64_t(poly));
  t = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), barrett, 0x10);
  t = _mm_clmulepi64_si128(_mm_and_si128(t, mask32), barrett, 0x00);
  x1 = _mm_xor_si128(x1, t);
  return uint32_t(_mm_extract_epi32(x1, 1));
}

bool have_folding() {
  static const bool yes = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return yes;
}

#endif

}  // namespace

uint32_t crc32(uint32_t crc, const uint8_t* data, size_t size) {
#if ZOK_CRC32_FOLDING
  if (size >= 64 && have_folding()) {
    const size_t folded = size & ~size_t(15);
    crc = ~fold(~crc, data, folded);
    data += folded;
    size -= folded;
  }
#endif
  return crc32_zlib(crc, data, size);
}

}  // namespace zok_tool
