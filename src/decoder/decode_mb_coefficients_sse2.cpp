// The fast coefficient decoder with SSE2: all eight blocks are cleared with aligned 16-byte
// stores before any is filled, then the shared wide kernel fills them.
#include <emmintrin.h>

#include "decoder/decode_mb_coefficients.h"
#include "decoder/decode_mb_coefficients_wide.h"

namespace zok::sse2 {

int decode_mb_coefficients(mb_work* work) {
  __m128i* const area = reinterpret_cast<__m128i*>(&work->blocks[0][0]);
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < int(sizeof(work->blocks) / sizeof(__m128i)); i += 4) {
    _mm_store_si128(area + i, zero);
    _mm_store_si128(area + i + 1, zero);
    _mm_store_si128(area + i + 2, zero);
    _mm_store_si128(area + i + 3, zero);
  }
  return wide::decode(work);
}

}  // namespace zok::sse2
