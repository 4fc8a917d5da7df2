// SPDX-License-Identifier: BSD-2-Clause
// The reduced-size inverse transforms for the four blocks of one band of the reduced layout on
// the AVX-512 processors (luma blocks at 0 and 4, Cr at 16, Cb at 24). The horizontal stage
// runs once on a row of all four blocks per 512-bit register, one block per 128-bit lane; a
// transpose within each lane followed by a gather of 64-bit pieces leaves each vertical
// frequency's sixteen columns (four per block, in block order) in one 256-bit register, where
// the vertical stage runs as in the AVX2 kernel; each pair of rows is then narrowed, placed by
// one permutation and stored through a byte mask. The lanes never mix, and each stage is the
// shared butterfly, so every block comes out exactly as the plain kernel gives it.
#include <immintrin.h>

#include "reconstruct/idct_avx2_steps.h"
#include "reconstruct/idct_avx512_steps.h"
#include "reconstruct/idct_butterflies.h"
#include "reconstruct/idct_reduced.h"

namespace zok::avx512 {
namespace {

// The bytes of a band's row: the first and second block's 4 samples each at 0, the third's at
// 16 and the fourth's at 24.
constexpr __mmask32 band_bytes = 0x0F0F00FFu;

// Two rows of the band from r0 and r1 (lanes: the four blocks' columns in order), shifted and
// clamped by the saturating narrowing, each row's 4-byte pieces moved to their places.
inline void store_two_rows(uint8_t* row0, uint8_t* row1, __m256i r0, __m256i r1) {
  // 32-bit pieces: row 0 of the first, second block, row 1 of them, then the same of the third
  // and fourth.
  const __m256i samples = _mm256_packus_epi16(_mm256_srai_epi16(r0, 6), _mm256_srai_epi16(r1, 6));
  const __m256i upper =
      _mm256_permutevar8x32_epi32(samples, _mm256_setr_epi32(0, 1, 0, 0, 4, 0, 5, 0));
  const __m256i lower =
      _mm256_permutevar8x32_epi32(samples, _mm256_setr_epi32(2, 3, 0, 0, 6, 0, 7, 0));
  _mm256_mask_storeu_epi8(row0, band_bytes, upper);
  _mm256_mask_storeu_epi8(row1, band_bytes, lower);
}

// w[v] for v = 0..7 from the horizontal stage's q[0..3] (q[c] lane v of each block: column c,
// vertical frequency v): w[v] holds column c of block j in lane 4j + c.
inline void gather_columns(const __m512i* q, __m256i* w) {
  const __m512i a0 = _mm512_unpacklo_epi16(q[0], q[1]);
  const __m512i a1 = _mm512_unpackhi_epi16(q[0], q[1]);
  const __m512i a2 = _mm512_unpacklo_epi16(q[2], q[3]);
  const __m512i a3 = _mm512_unpackhi_epi16(q[2], q[3]);
  // Within each block's lane: columns 0-3 of frequency 2i, then of 2i + 1.
  const __m512i b[4] = {_mm512_unpacklo_epi32(a0, a2), _mm512_unpackhi_epi32(a0, a2),
                        _mm512_unpacklo_epi32(a1, a3), _mm512_unpackhi_epi32(a1, a3)};
  const __m512i by_frequency = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  for (int i = 0; i < 4; ++i) {
    const __m512i both = _mm512_permutexvar_epi64(by_frequency, b[i]);
    w[2 * i] = _mm512_castsi512_si256(both);
    w[2 * i + 1] = _mm512_extracti64x4_epi64(both, 1);
  }
}

template <avx2::vertical_stage Stage, int Pitch>
inline void idct_reduced_quad(const int16_t* first, const int16_t* second, const int16_t* third,
                              const int16_t* fourth, uint8_t* destination) {
  __m512i x[8], q[4];
  load_all_rows(first, second, third, fourth, x);  // horizontal frequency i in x[i]
  idct_butterflies::horizontal4<lanes>(x, q, load_constants());
  __m256i w[8];
  gather_columns(q, w);
  avx2::reduced_vertical_stage<Stage, Pitch>(w, avx2::load_constants(), destination,
                                             store_two_rows);
}

}  // namespace

void idct_half_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination) {
  idct_reduced_quad<avx2::vertical_stage::all_rows, 32>(first, second, third, fourth, destination);
}
void idct_half_field_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination) {
  idct_reduced_quad<avx2::vertical_stage::all_rows, 64>(first, second, third, fourth, destination);
}
void idct_quarter_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                             uint8_t* destination) {
  idct_reduced_quad<avx2::vertical_stage::frame_quarter, 32>(first, second, third, fourth,
                                                             destination);
}
void idct_quarter_field_top_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                                 uint8_t* destination) {
  idct_reduced_quad<avx2::vertical_stage::even_rows, 64>(first, second, third, fourth, destination);
}
void idct_quarter_field_bottom_quad(int16_t* first, int16_t* second, int16_t* third,
                                    int16_t* fourth, uint8_t* destination) {
  idct_reduced_quad<avx2::vertical_stage::row_pairs, 64>(first, second, third, fourth, destination);
}
void idct_quarter_top_lines_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                                 uint8_t* destination) {
  idct_reduced_quad<avx2::vertical_stage::even_rows, 32>(first, second, third, fourth, destination);
}
void idct_quarter_bottom_lines_quad(int16_t* first, int16_t* second, int16_t* third,
                                    int16_t* fourth, uint8_t* destination) {
  idct_reduced_quad<avx2::vertical_stage::odd_rows, 32>(first, second, third, fourth, destination);
}

}  // namespace zok::avx512
