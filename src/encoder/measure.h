// SPDX-License-Identifier: BSD-2-Clause
// The two measuring kernels of macroblock analysis.
#pragma once

#include <cstdint>

namespace zok::plain {
// S1 - S2: line differences between neighbouring lines minus those within a field.
int32_t field_measure(const int16_t* mb_input);
// 1 if any (Cr, Cb) pair of the 8 x 8 Cr block at source (Cb 8 values on) is strongly red.
// pitch is the distance between the block's rows in int16_t values (32 frame, 64 field).
int32_t chroma_red_test(const int16_t* source, int32_t pitch);
}  // namespace zok::plain

#if ZOK_HAVE_X86_SIMD
// The same results as plain:: for every mb_input within -127..126; mb_input and source must
// be 16-byte aligned.
namespace zok::sse2 {
int32_t field_measure(const int16_t* mb_input);
int32_t chroma_red_test(const int16_t* source, int32_t pitch);
}  // namespace zok::sse2
// The same with two lines or rows per register (the AVX2 generation).
namespace zok::avx2 {
int32_t field_measure(const int16_t* mb_input);
int32_t chroma_red_test(const int16_t* source, int32_t pitch);
}  // namespace zok::avx2
#endif
