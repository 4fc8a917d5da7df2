// SPDX-License-Identifier: BSD-2-Clause
// Full-size inverse transforms: one coefficient block to 8 x 8 samples, rows 32 (frame) or
// 64 (field) bytes apart. The block is scratch and undefined afterwards. The SSE2 variants give
// the same bytes for every block and need it on a 16-byte boundary.
#pragma once

#include <cstdint>

namespace zok::plain {
void idct_full_frame(int16_t* block, uint8_t* destination);
void idct_full_field(int16_t* block, uint8_t* destination);
}  // namespace zok::plain

#if ZOK_HAVE_X86_SIMD
namespace zok::sse2 {
void idct_full_frame(int16_t* block, uint8_t* destination);
void idct_full_field(int16_t* block, uint8_t* destination);
}  // namespace zok::sse2

// Two blocks whose samples lie side by side, the right one 8 bytes after the left: the same
// bytes as two calls of the eight-lane kernels, for processors with AVX2. Both blocks are
// scratch and need a 16-byte boundary.
namespace zok::avx2 {
void idct_full_frame_pair(int16_t* left, int16_t* right, uint8_t* destination);
void idct_full_field_pair(int16_t* left, int16_t* right, uint8_t* destination);
}  // namespace zok::avx2

// Four blocks of one band, the first's samples at destination and the others' 8, 16 and 24
// bytes on: the same bytes as two calls of the pair kernels above (at destination and 16 bytes
// on), for the processors of the AVX-512 row. The blocks are scratch and need a
// 16-byte boundary.
namespace zok::avx512 {
void idct_full_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination);
void idct_full_field_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination);
}  // namespace zok::avx512
#endif
