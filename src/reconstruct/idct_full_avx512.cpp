// SPDX-License-Identifier: BSD-2-Clause
// The full-size inverse transform for the four blocks of one band: each 512-bit register holds
// a row of all four blocks, one block per 128-bit lane, in the order first, second, third,
// fourth. The passes are lane-wise and the transpose and the narrowing work within each
// 128-bit lane, exactly as the two-block AVX2 kernel does within each half, so every block
// comes out as the eight-lane kernel gives it; only the loads and the stores cross the lanes.
#include <immintrin.h>

#include "reconstruct/idct_avx512_steps.h"
#include "reconstruct/idct_butterflies.h"
#include "reconstruct/idct_full.h"

namespace zok::avx512 {
namespace {

template <int Pitch>
inline void idct_full_quad(const int16_t* first, const int16_t* second, const int16_t* third,
                           const int16_t* fourth, uint8_t* destination) {
  const constants k = load_constants();
  __m512i x[8], columns[8], w[8], r[8];
  // Row i of each block: horizontal frequency i.
  load_all_rows(first, second, third, fourth, x);
  idct_butterflies::horizontal8<lanes>(x, columns, k);
  transpose8x8(columns, w);
  idct_butterflies::vertical8<lanes>(w, r, k);
  // Within each 128-bit lane the saturating narrowing (the clamp to 0..255) gives rows y and
  // y + 1 of one block, 8 bytes each; the permutation gathers row y of the four blocks, in
  // order, in the low 32 bytes and row y + 1 in the high 32.
  const __m512i by_row = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  for (int y = 0; y < 8; y += 2) {
    const __m512i samples =
        _mm512_packus_epi16(_mm512_srai_epi16(r[y], 6), _mm512_srai_epi16(r[y + 1], 6));
    const __m512i rows = _mm512_permutexvar_epi64(by_row, samples);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + y * Pitch),
                        _mm512_castsi512_si256(rows));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + (y + 1) * Pitch),
                        _mm512_extracti64x4_epi64(rows, 1));
  }
}

}  // namespace

void idct_full_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination) {
  idct_full_quad<32>(first, second, third, fourth, destination);
}
void idct_full_field_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination) {
  idct_full_quad<64>(first, second, third, fourth, destination);
}

}  // namespace zok::avx512
