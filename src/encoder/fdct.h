// SPDX-License-Identifier: BSD-2-Clause
// Forward transforms of one 8 x 8 block of mb_input into weighted coefficients; each returns
// the block's activity (largest |AC|). Frame kernels step 32 values between rows, field ones
// 64. plain:: is the 16-bit arithmetic (processor levels 1 and 2), scalar32:: the 32-bit one
// (level 0); the two differ by 1 in some coefficients.
#pragma once

#include <cstdint>

namespace zok::plain {
int32_t fdct_luma_frame(const int16_t* source, int16_t* coefficients);
int32_t fdct_luma_field(const int16_t* source, int16_t* coefficients);
int32_t fdct_chroma_frame(const int16_t* source, int16_t* coefficients);
int32_t fdct_chroma_field(const int16_t* source, int16_t* coefficients);
}  // namespace zok::plain

namespace zok::scalar32 {
int32_t fdct_luma_frame(const int16_t* source, int16_t* coefficients);
int32_t fdct_luma_field(const int16_t* source, int16_t* coefficients);
int32_t fdct_chroma_frame(const int16_t* source, int16_t* coefficients);
int32_t fdct_chroma_field(const int16_t* source, int16_t* coefficients);
}  // namespace zok::scalar32

namespace zok {
// The activities of two blocks transformed together.
struct fdct_activities {
  int32_t left, right;
};
// The activities of four blocks transformed together: two pairs, in the order of the outputs.
struct fdct_quad_activities {
  int32_t block[4];
};
}  // namespace zok

#if ZOK_HAVE_X86_SIMD
// The 16-bit arithmetic eight columns at a time: the same coefficients and activity as
// plain:: for every input within -127..126. Source and output must be 16-byte aligned.
namespace zok::sse2 {
int32_t fdct_luma_frame(const int16_t* source, int16_t* coefficients);
int32_t fdct_luma_field(const int16_t* source, int16_t* coefficients);
int32_t fdct_chroma_frame(const int16_t* source, int16_t* coefficients);
int32_t fdct_chroma_field(const int16_t* source, int16_t* coefficients);
}  // namespace zok::sse2
#endif

#if ZOK_HAVE_X86_SIMD
// The 16-bit arithmetic for two blocks side by side, the left one's columns at source and the
// right one's eight values further on: the same coefficients and activities as two calls of
// the sse2:: kernel at source and source + 8. Outputs must be 16-byte aligned. Needs AVX2.
namespace zok::avx2 {
fdct_activities fdct_luma_frame_pair(const int16_t* source, int16_t* left, int16_t* right);
fdct_activities fdct_luma_field_pair(const int16_t* source, int16_t* left, int16_t* right);
fdct_activities fdct_chroma_frame_pair(const int16_t* source, int16_t* left, int16_t* right);
fdct_activities fdct_chroma_field_pair(const int16_t* source, int16_t* left, int16_t* right);
}  // namespace zok::avx2

// Two such pairs at once, the first at `first` into a and b, the second at `second` into c
// and d: the same coefficients and activities as the avx2:: pair at each. Needs AVX-512.
namespace zok::avx512 {
fdct_quad_activities fdct_luma_frame_quad(const int16_t* first, const int16_t* second, int16_t* a,
                                          int16_t* b, int16_t* c, int16_t* d);
fdct_quad_activities fdct_luma_field_quad(const int16_t* first, const int16_t* second, int16_t* a,
                                          int16_t* b, int16_t* c, int16_t* d);
fdct_quad_activities fdct_chroma_frame_quad(const int16_t* first, const int16_t* second, int16_t* a,
                                            int16_t* b, int16_t* c, int16_t* d);
fdct_quad_activities fdct_chroma_field_quad(const int16_t* first, const int16_t* second, int16_t* a,
                                            int16_t* b, int16_t* c, int16_t* d);
}  // namespace zok::avx512
#endif
