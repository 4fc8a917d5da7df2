// SPDX-License-Identifier: BSD-2-Clause
// The full-size inverse transform on eight 16-bit lanes: the steps of the plain kernel, with
// pass 1 run on all eight vertical frequencies at once and pass 2 on all eight columns.
#include <emmintrin.h>

#include "reconstruct/idct_full.h"
#include "reconstruct/idct_sse2_steps.h"

namespace zok::sse2 {
namespace {

using namespace idct;

template <int Pitch>
inline void idct_full(const int16_t* block, uint8_t* destination) {
  const constants k = load_constants();
  __m128i x[8], columns[8], w[8], r[8];
  for (int i = 0; i < 8; ++i)  // row i of the block: horizontal frequency i
    x[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  horizontal8(x, columns, k);  // pass 1: x[k] holds horizontal frequency k in lane v
  transpose8x8(columns, w);
  vertical8(w, r, k);  // pass 2: w[k] holds vertical frequency k in lane c
  for (int y = 0; y < 8; ++y) {
    // The saturating narrowing is the clamp to 0..255.
    const __m128i shifted = _mm_srai_epi16(r[y], 6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + y * Pitch),
                     _mm_packus_epi16(shifted, shifted));
  }
}

}  // namespace

void idct_full_frame(int16_t* block, uint8_t* destination) { idct_full<32>(block, destination); }
void idct_full_field(int16_t* block, uint8_t* destination) { idct_full<64>(block, destination); }

}  // namespace zok::sse2
