// SPDX-License-Identifier: BSD-2-Clause
// Reduced-size inverse transforms for half-width, quarter and single-field decoding: four
// samples per row, rows 32 or 64 bytes apart. The block is scratch and undefined afterwards.
// The SSE2 variants give the same bytes for every block and need it on a 16-byte boundary.
#pragma once

#include <cstdint>

// The reduced-size kernels by name, vertical stage and sample pitch, for the files that define
// them (each in its own namespace, with its own stages): X(name, stage, pitch).
#define ZOK_REDUCED_KERNELS(X)                \
  X(idct_half_frame, all_rows, 32)            \
  X(idct_half_field, all_rows, 64)            \
  X(idct_quarter_frame, frame_quarter, 32)    \
  X(idct_quarter_field_top, even_rows, 64)    \
  X(idct_quarter_field_bottom, row_pairs, 64) \
  X(idct_quarter_top_lines, even_rows, 32)    \
  X(idct_quarter_bottom_lines, odd_rows, 32)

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
#define ZOK_PAIR(name)                                                          \
  void name##_pair(int16_t* first, int16_t* second, uint8_t* first_destination, \
                   uint8_t* second_destination);
ZOK_PAIR(idct_half_frame)
ZOK_PAIR(idct_half_field)
ZOK_PAIR(idct_quarter_frame)
ZOK_PAIR(idct_quarter_field_top)
ZOK_PAIR(idct_quarter_field_bottom)
ZOK_PAIR(idct_quarter_top_lines)
ZOK_PAIR(idct_quarter_bottom_lines)
#undef ZOK_PAIR
}  // namespace zok::sse2

// Four blocks of one band of the reduced layout per call: the first's samples at destination,
// the second's 4 bytes on, the third's 16 and the fourth's 24 (luma 0 and 1, Cr, Cb); the same
// bytes as a call of the single kernel for each. The AVX2 ones need AVX2 (the AVX2 row only),
// the AVX-512 ones the processors of the AVX-512 row.
#define ZOK_QUAD(name)                                                               \
  void name##_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth, \
                   uint8_t* destination);
#define ZOK_QUADS                     \
  ZOK_QUAD(idct_half_frame)           \
  ZOK_QUAD(idct_half_field)           \
  ZOK_QUAD(idct_quarter_frame)        \
  ZOK_QUAD(idct_quarter_field_top)    \
  ZOK_QUAD(idct_quarter_field_bottom) \
  ZOK_QUAD(idct_quarter_top_lines) ZOK_QUAD(idct_quarter_bottom_lines)
namespace zok::avx2 {
ZOK_QUADS
}  // namespace zok::avx2
namespace zok::avx512 {
ZOK_QUADS
}  // namespace zok::avx512
#undef ZOK_QUADS
#undef ZOK_QUAD
#endif
