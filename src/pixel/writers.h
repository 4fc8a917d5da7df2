// SPDX-License-Identifier: BSD-2-Clause
// Decoder pixel writers: the macroblock sample area to the caller's picture, in ten layouts.
//
// Every writer has one contract. source is the 16-row sample area, rows 32 bytes apart: bytes
// 0-15 luma, 16-23 Cr, 24-31 Cb; chroma sample k serves luma samples 2k and 2k+1. The writer
// stores exactly rows x width pixels, row r at destination + r * stride (stride < 0 stores a
// bottom-up picture) and pixel x of a row at x * bytes-per-pixel; every other byte of the
// picture stays untouched, and only the samples of the first rows rows and width pixels are
// read. width may be any even number 2..16 (the decoder passes 16 or 8), rows 1..16. Nothing
// is checked, and neither the sample area nor the picture needs any alignment.
#pragma once

#include <cstdint>

#define ZOK_WRITER_ARGS \
  void *destination, int32_t stride, const uint8_t *source, int32_t width, int32_t rows

namespace zok::plain {
void write_yuy2(ZOK_WRITER_ARGS);
#include "pixel/rgb_writer_declarations.h"  // IWYU pragma: export
void write_yuv422_10bit(ZOK_WRITER_ARGS);
}  // namespace zok::plain

#if ZOK_HAVE_X86_SIMD
// The same bytes as the plain writers for every input; a whole 16-pixel row per step.
namespace zok::sse2 {
void write_yuy2(ZOK_WRITER_ARGS);
#include "pixel/rgb_writer_declarations.h"  // IWYU pragma: export
void write_yuv422_10bit(ZOK_WRITER_ARGS);
}  // namespace zok::sse2

// The writers for the AVX2 generation: RGB two rows per step, YUY2 a whole row per step; the
// same bytes again (10-bit stays with the SSE2 writer).
namespace zok::avx2 {
void write_yuy2(ZOK_WRITER_ARGS);
#include "pixel/rgb_writer_declarations.h"  // IWYU pragma: export
}  // namespace zok::avx2

// The YUY2 writer for the AVX-512 processors (with VBMI's byte permutation): two rows per
// step, the same bytes again.
namespace zok::avx512 {
void write_yuy2(ZOK_WRITER_ARGS);
}  // namespace zok::avx512
#endif

#undef ZOK_DECLARE_WRITER
#undef ZOK_WRITER_ARGS
