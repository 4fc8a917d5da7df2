// SPDX-License-Identifier: BSD-2-Clause
// The fast coefficient decoder with SSE2: the blocks are cleared with aligned 16-byte stores,
// then the shared wide kernel fills them.
#include <emmintrin.h>

#include "decoder/decode_mb_coefficients.h"
#include "decoder/decode_mb_coefficients_wide.h"

namespace zok::sse2 {
namespace {

void clear_block(int16_t* block) {
  __m128i* const area = reinterpret_cast<__m128i*>(block);
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < 8; ++i) _mm_store_si128(area + i, zero);
}

}  // namespace

int decode_mb_coefficients(mb_work* work) { return wide::decode_after_clearing<clear_block>(work); }

int decode_mb_coefficients_after(mb_work* work, const owed_transforms* owed) {
  return wide::decode_finishing<clear_block>(work, owed);
}

int decode_mb_coefficients_after_reduced(mb_work* work, const owed_reduced_transforms* owed) {
  return wide::decode_finishing_reduced<clear_block>(work, owed);
}

}  // namespace zok::sse2
