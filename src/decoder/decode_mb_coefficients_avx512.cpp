// The fast coefficient decoder for the AVX-512 processors: the AVX2 variant's shared wide
// kernel and 32-byte clears, built with the AVX-512 instructions too, and with the full-size
// transforms owed to the macroblock before run four blocks per call (owed_quads).
#include <immintrin.h>

#include "decoder/decode_mb_coefficients.h"
#include "decoder/decode_mb_coefficients_wide.h"

namespace zok::avx512 {
namespace {

void clear_block(int16_t* block) {
  __m256i* const area = reinterpret_cast<__m256i*>(block);
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < 4; ++i) _mm256_store_si256(area + i, zero);
}

}  // namespace

int decode_mb_coefficients(mb_work* work) { return wide::decode_after_clearing<clear_block>(work); }

int decode_mb_coefficients_after(mb_work* work, const owed_transforms* owed) {
  return wide::decode_finishing_quads<clear_block>(work, owed);
}

int decode_mb_coefficients_after_reduced(mb_work* work, const owed_reduced_transforms* owed) {
  return wide::decode_finishing_reduced<clear_block>(work, owed);
}

}  // namespace zok::avx512
