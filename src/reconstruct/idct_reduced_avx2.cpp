// SPDX-License-Identifier: BSD-2-Clause
// The reduced-size inverse transforms for four blocks of one band of the reduced layout at once
// (luma blocks at 0 and 4, Cr at 16, Cb at 24). The horizontal stage runs on two blocks per
// 256-bit register (the first and second in one, the third and fourth in the other, each block
// in its own 128-bit half); the in-half transpose then leaves the four output columns of the
// first and third blocks in the low half and those of the second and fourth in the high half,
// so the vertical stage runs once on all sixteen columns. The lanes never mix, and each stage
// is the shared butterfly, so every block comes out exactly as the plain kernel gives it.
#include <immintrin.h>

#include <cstring>

#include "reconstruct/idct_avx2_steps.h"
#include "reconstruct/idct_butterflies.h"
#include "reconstruct/idct_reduced.h"

namespace zok::avx2 {
namespace {

inline void store4(uint8_t* destination, int32_t bytes) { std::memcpy(destination, &bytes, 4); }

// Two rows of the band from r0 and r1 (lanes: first block's columns, third's | second's,
// fourth's), shifted and clamped by the saturating narrowing: each row's samples of the first
// and second block as 8 bytes at the row's start, the third's at 16 and the fourth's at 24.
inline void store_two_rows(uint8_t* row0, uint8_t* row1, __m256i r0, __m256i r1) {
  const __m256i samples = _mm256_packus_epi16(_mm256_srai_epi16(r0, 6), _mm256_srai_epi16(r1, 6));
  // Low half: first, third (row 0), first, third (row 1); high half: second, fourth likewise.
  const __m128i low = _mm256_castsi256_si128(samples);
  const __m128i high = _mm256_extracti128_si256(samples, 1);
  const __m128i upper = _mm_unpacklo_epi32(low, high);  // first, second, third, fourth of row 0
  const __m128i lower = _mm_unpackhi_epi32(low, high);  // the same of row 1
  _mm_storel_epi64(reinterpret_cast<__m128i*>(row0), upper);
  store4(row0 + 16, _mm_extract_epi32(upper, 2));
  store4(row0 + 24, _mm_extract_epi32(upper, 3));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(row1), lower);
  store4(row1 + 16, _mm_extract_epi32(lower, 2));
  store4(row1 + 24, _mm_extract_epi32(lower, 3));
}

template <vertical_stage Stage, int Pitch>
inline void idct_reduced_quad(const int16_t* first, const int16_t* second, const int16_t* third,
                              const int16_t* fourth, uint8_t* destination) {
  const constants k = load_constants();
  __m256i x[8], q[8], w[8];
  for (int i = 0; i < 8; ++i) x[i] = load_rows(first, second, i);  // horizontal frequency i
  idct_butterflies::horizontal4<lanes>(x, q, k);
  for (int i = 0; i < 8; ++i) x[i] = load_rows(third, fourth, i);
  idct_butterflies::horizontal4<lanes>(x, q + 4, k);
  transpose8x8(q, w);
  reduced_vertical_stage<Stage, Pitch>(w, k, destination, store_two_rows);
}

}  // namespace

void idct_half_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination) {
  idct_reduced_quad<vertical_stage::all_rows, 32>(first, second, third, fourth, destination);
}
void idct_half_field_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination) {
  idct_reduced_quad<vertical_stage::all_rows, 64>(first, second, third, fourth, destination);
}
void idct_quarter_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                             uint8_t* destination) {
  idct_reduced_quad<vertical_stage::frame_quarter, 32>(first, second, third, fourth, destination);
}
void idct_quarter_field_top_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                                 uint8_t* destination) {
  idct_reduced_quad<vertical_stage::even_rows, 64>(first, second, third, fourth, destination);
}
void idct_quarter_field_bottom_quad(int16_t* first, int16_t* second, int16_t* third,
                                    int16_t* fourth, uint8_t* destination) {
  idct_reduced_quad<vertical_stage::row_pairs, 64>(first, second, third, fourth, destination);
}
void idct_quarter_top_lines_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                                 uint8_t* destination) {
  idct_reduced_quad<vertical_stage::even_rows, 32>(first, second, third, fourth, destination);
}
void idct_quarter_bottom_lines_quad(int16_t* first, int16_t* second, int16_t* third,
                                    int16_t* fourth, uint8_t* destination) {
  idct_reduced_quad<vertical_stage::odd_rows, 32>(first, second, third, fourth, destination);
}

}  // namespace zok::avx2
