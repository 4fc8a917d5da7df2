// SPDX-License-Identifier: BSD-2-Clause
// The fast coefficient decoder for the AVX2 generation of processors: the blocks are cleared
// with aligned 32-byte stores, and the shared wide kernel is built with the bit-manipulation
// instructions that come with it (shifts by any register, byte-swapping loads). The AVX-512 row
// takes the same kernels, with the owed full-size transforms a band at a time.
#include <immintrin.h>

#include "decoder/decode_mb_coefficients.h"
#include "decoder/decode_mb_coefficients_wide.h"

namespace zok::avx2 {
namespace {

void clear_block(int16_t* block) {
  __m256i* const area = reinterpret_cast<__m256i*>(block);
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < 4; ++i) _mm256_store_si256(area + i, zero);
}

}  // namespace

int decode_mb_coefficients(mb_work* work) { return wide::decode_after_clearing<clear_block>(work); }

int decode_mb_coefficients_after(mb_work* work, const owed_transforms* owed) {
  return wide::decode_finishing<clear_block>(work, owed);
}

int decode_mb_coefficients_after_reduced(mb_work* work, const owed_reduced_transforms* owed) {
  return wide::decode_finishing_reduced<clear_block>(work, owed);
}

int decode_mb_coefficients_after_quads(mb_work* work, const owed_transforms* owed) {
  return wide::decode_finishing_quads<clear_block>(work, owed);
}

}  // namespace zok::avx2
