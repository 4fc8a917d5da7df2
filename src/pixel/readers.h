// SPDX-License-Identifier: BSD-2-Clause
// Encoder pixel readers: 16 x rows pixels of the caller's picture to mb_input (level-shifted
// int16_t, 16 rows of 32 values). The RGB readers come in two chroma arithmetics that give
// different bytes: plain:: rounds the whole sum once (processor level 2), per_product:: rounds
// every product on its own (levels 0 and 1).
//
// Every reader has one contract. It reads exactly 16 pixels of each of rows rows (1..16), row r
// at source + r * stride (stride may be negative), at any alignment, and nothing else. It fills
// rows 0..rows-1 of destination completely, row r at destination + 32 r: values 0-15 Y', 16-23
// Cr', 24-31 Cb', each the 8-bit sample minus 128, limited to -127..126, chroma sample k from
// pixels 2k and 2k+1; rows rows..15 are not touched. width is always 16 and is not read.
// Nothing is checked.
#pragma once

#include <cstdint>

#define ZOK_READER_ARGS \
  const void *source, int32_t stride, int16_t *destination, int32_t width, int32_t rows

namespace zok::plain {
void read_yuy2(ZOK_READER_ARGS);
void read_bgrx_601_studio(ZOK_READER_ARGS);
void read_bgr_601_studio(ZOK_READER_ARGS);
void read_bgrx_601_full(ZOK_READER_ARGS);
void read_bgr_601_full(ZOK_READER_ARGS);
void read_bgrx_709_studio(ZOK_READER_ARGS);
void read_bgr_709_studio(ZOK_READER_ARGS);
void read_bgrx_709_full(ZOK_READER_ARGS);
void read_bgr_709_full(ZOK_READER_ARGS);
void read_yuv422_10bit(ZOK_READER_ARGS);
}  // namespace zok::plain

namespace zok::per_product {
void read_bgrx_601_studio(ZOK_READER_ARGS);
void read_bgr_601_studio(ZOK_READER_ARGS);
void read_bgrx_601_full(ZOK_READER_ARGS);
void read_bgr_601_full(ZOK_READER_ARGS);
void read_bgrx_709_studio(ZOK_READER_ARGS);
void read_bgr_709_studio(ZOK_READER_ARGS);
void read_bgrx_709_full(ZOK_READER_ARGS);
void read_bgr_709_full(ZOK_READER_ARGS);
}  // namespace zok::per_product

#if ZOK_HAVE_X86_SIMD
// The same values as the plain (whole-sum) readers for every input; a whole row per step.
namespace zok::sse2 {
void read_yuy2(ZOK_READER_ARGS);
void read_bgrx_601_studio(ZOK_READER_ARGS);
void read_bgr_601_studio(ZOK_READER_ARGS);
void read_bgrx_601_full(ZOK_READER_ARGS);
void read_bgr_601_full(ZOK_READER_ARGS);
void read_bgrx_709_studio(ZOK_READER_ARGS);
void read_bgr_709_studio(ZOK_READER_ARGS);
void read_bgrx_709_full(ZOK_READER_ARGS);
void read_bgr_709_full(ZOK_READER_ARGS);
void read_yuv422_10bit(ZOK_READER_ARGS);
}  // namespace zok::sse2

// The AVX2 generation where wider lanes pay: the same values again.
namespace zok::avx2 {
void read_yuy2(ZOK_READER_ARGS);
}  // namespace zok::avx2
#endif

#undef ZOK_READER_ARGS
