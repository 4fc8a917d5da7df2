// SPDX-License-Identifier: BSD-2-Clause
// Reduced-size inverse transforms for half-width, quarter and single-field decoding: four
// samples per row, rows 32 or 64 bytes apart. The block is scratch and undefined afterwards.
// The SSE2 variants give the same bytes for every block and need it on a 16-byte boundary.
#pragma once

#include <cstdint>

namespace zok::plain {
void idct_half_frame(int16_t* block, uint8_t* destination);
void idct_half_field(int16_t* block, uint8_t* destination);
void idct_quarter_frame(int16_t* block, uint8_t* destination);
void idct_quarter_field_top(int16_t* block, uint8_t* destination);
void idct_quarter_field_bottom(int16_t* block, uint8_t* destination);
void idct_quarter_top_lines(int16_t* block, uint8_t* destination);
void idct_quarter_bottom_lines(int16_t* block, uint8_t* destination);
}  // namespace zok::plain

#if ZOK_HAVE_X86_SIMD
namespace zok::sse2 {
void idct_half_frame(int16_t* block, uint8_t* destination);
void idct_half_field(int16_t* block, uint8_t* destination);
void idct_quarter_frame(int16_t* block, uint8_t* destination);
void idct_quarter_field_top(int16_t* block, uint8_t* destination);
void idct_quarter_field_bottom(int16_t* block, uint8_t* destination);
void idct_quarter_top_lines(int16_t* block, uint8_t* destination);
void idct_quarter_bottom_lines(int16_t* block, uint8_t* destination);

// Two blocks per call, each to its own destination: the same bytes as a call of the kernel
// above for each.
void idct_half_frame_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                          uint8_t* second_destination);
void idct_half_field_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                          uint8_t* second_destination);
void idct_quarter_frame_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                             uint8_t* second_destination);
void idct_quarter_field_top_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                                 uint8_t* second_destination);
void idct_quarter_field_bottom_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                                    uint8_t* second_destination);
void idct_quarter_top_lines_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                                 uint8_t* second_destination);
void idct_quarter_bottom_lines_pair(int16_t* first, int16_t* second, uint8_t* first_destination,
                                    uint8_t* second_destination);
}  // namespace zok::sse2

// Four blocks of one band of the reduced layout per call: the first's samples at destination,
// the second's 4 bytes on, the third's 16 and the fourth's 24 (luma 0 and 1, Cr, Cb); the same
// bytes as a call of the single kernel for each. The AVX2 ones need AVX2 (the AVX2 row only),
// the AVX-512 ones the processors of the AVX-512 row.
namespace zok::avx2 {
void idct_half_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination);
void idct_half_field_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination);
void idct_quarter_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                             uint8_t* destination);
void idct_quarter_field_top_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                                 uint8_t* destination);
void idct_quarter_field_bottom_quad(int16_t* first, int16_t* second, int16_t* third,
                                    int16_t* fourth, uint8_t* destination);
void idct_quarter_top_lines_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                                 uint8_t* destination);
void idct_quarter_bottom_lines_quad(int16_t* first, int16_t* second, int16_t* third,
                                    int16_t* fourth, uint8_t* destination);
}  // namespace zok::avx2
namespace zok::avx512 {
void idct_half_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination);
void idct_half_field_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination);
void idct_quarter_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                             uint8_t* destination);
void idct_quarter_field_top_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                                 uint8_t* destination);
void idct_quarter_field_bottom_quad(int16_t* first, int16_t* second, int16_t* third,
                                    int16_t* fourth, uint8_t* destination);
void idct_quarter_top_lines_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                                 uint8_t* destination);
void idct_quarter_bottom_lines_quad(int16_t* first, int16_t* second, int16_t* third,
                                    int16_t* fourth, uint8_t* destination);
}  // namespace zok::avx512
#endif
