// SPDX-License-Identifier: BSD-2-Clause
// The full-size inverse transform for two blocks whose samples lie side by side: each 256-bit
// register holds a row of both blocks, the left block in its low half and the right block in
// its high half. The passes are lane-wise and the transpose and the narrowing work within each
// half, so both blocks come out exactly as the eight-lane kernel gives them.
#include <immintrin.h>

#include "reconstruct/idct_avx2_steps.h"
#include "reconstruct/idct_butterflies.h"
#include "reconstruct/idct_full.h"

namespace zok::avx2 {
namespace {

template <int Pitch>
inline void idct_full_pair(const int16_t* left, const int16_t* right, uint8_t* destination) {
  const constants k = load_constants();
  __m256i x[8], columns[8], w[8], r[8];
  // Row i of each block: horizontal frequency i.
  for (int i = 0; i < 8; ++i) x[i] = load_rows(left, right, i);
  idct_butterflies::horizontal8<lanes>(x, columns, k);
  transpose8x8(columns, w);
  idct_butterflies::vertical8<lanes>(w, r, k);
  for (int y = 0; y < 8; y += 2) {
    // The saturating narrowing is the clamp to 0..255. Within each half it gives rows y and
    // y + 1 of one block; the permutation puts row y of both blocks in the low half.
    const __m256i samples =
        _mm256_packus_epi16(_mm256_srai_epi16(r[y], 6), _mm256_srai_epi16(r[y + 1], 6));
    const __m256i rows = _mm256_permute4x64_epi64(samples, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + y * Pitch),
                     _mm256_castsi256_si128(rows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + (y + 1) * Pitch),
                     _mm256_extracti128_si256(rows, 1));
  }
}

}  // namespace

void idct_full_frame_pair(int16_t* left, int16_t* right, uint8_t* destination) {
  idct_full_pair<32>(left, right, destination);
}
void idct_full_field_pair(int16_t* left, int16_t* right, uint8_t* destination) {
  idct_full_pair<64>(left, right, destination);
}

}  // namespace zok::avx2
