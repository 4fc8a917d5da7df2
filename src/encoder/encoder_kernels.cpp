// SPDX-License-Identifier: BSD-2-Clause
// The encoder kernel rows and their live slots.
#include "encoder/encoder_kernels.h"

#include "encoder/measure.h"
#include "encoder/quantise.h"

namespace zok {
namespace {

// The two single calls a pair stands for, for rows without a faster pair.
template <encoder_kernels::fdct Single>
fdct_activities two_blocks(const int16_t* source, int16_t* left, int16_t* right) {
  const int32_t left_activity = Single(source, left);
  return {left_activity, Single(source + 8, right)};
}

// The two pair calls a quad stands for, for rows without a faster quad.
template <encoder_kernels::fdct_pair Pair>
fdct_quad_activities two_pairs(const int16_t* first, const int16_t* second, int16_t* a, int16_t* b,
                               int16_t* c, int16_t* d) {
  const fdct_activities one = Pair(first, a, b);
  const fdct_activities other = Pair(second, c, d);
  return {{one.left, one.right, other.left, other.right}};
}

#define ZOK_FDCT_SINGLES(space) \
  space::fdct_luma_frame, space::fdct_luma_field, space::fdct_chroma_frame, space::fdct_chroma_field
#define ZOK_FDCT_WRAPPED_PAIRS(space)                                     \
  two_blocks<space::fdct_luma_frame>, two_blocks<space::fdct_luma_field>, \
      two_blocks<space::fdct_chroma_frame>, two_blocks<space::fdct_chroma_field>
// Quads of the pairs that a row holds.
#define ZOK_FDCT_WRAPPED_QUADS(luma_frame, luma_field, chroma_frame, chroma_field) \
  two_pairs<luma_frame>, two_pairs<luma_field>, two_pairs<chroma_frame>, two_pairs<chroma_field>
#define ZOK_FDCT_QUADS_OF_WRAPPED_PAIRS(space)                                                   \
  ZOK_FDCT_WRAPPED_QUADS(two_blocks<space::fdct_luma_frame>, two_blocks<space::fdct_luma_field>, \
                         two_blocks<space::fdct_chroma_frame>,                                   \
                         two_blocks<space::fdct_chroma_field>)

// The 16-bit arithmetic in plain code.
constexpr encoder_kernels plain_row = {ZOK_FDCT_SINGLES(plain),
                                       ZOK_FDCT_WRAPPED_PAIRS(plain),
                                       ZOK_FDCT_QUADS_OF_WRAPPED_PAIRS(plain),
                                       plain::field_measure,
                                       plain::chroma_red_test,
                                       mb_ac_bits,
                                       write_group};

#if ZOK_HAVE_X86_SIMD
// The AVX2 row's singles (SSE2) and pairs, which the AVX-512 row holds too.
#define ZOK_FDCT_AVX2_SINGLES_AND_PAIRS                                           \
  ZOK_FDCT_SINGLES(sse2), avx2::fdct_luma_frame_pair, avx2::fdct_luma_field_pair, \
      avx2::fdct_chroma_frame_pair, avx2::fdct_chroma_field_pair
constexpr encoder_kernels avx2_kernels = {
    ZOK_FDCT_AVX2_SINGLES_AND_PAIRS,
    ZOK_FDCT_WRAPPED_QUADS(avx2::fdct_luma_frame_pair, avx2::fdct_luma_field_pair,
                           avx2::fdct_chroma_frame_pair, avx2::fdct_chroma_field_pair),
    avx2::field_measure,
    avx2::chroma_red_test,
    avx2::mb_ac_bits,
    avx2::write_group};
// The AVX2 row's kernels with the AVX-512 quads and quantiser.
constexpr encoder_kernels avx512_kernels = {ZOK_FDCT_AVX2_SINGLES_AND_PAIRS,
                                            avx512::fdct_luma_frame_quad,
                                            avx512::fdct_luma_field_quad,
                                            avx512::fdct_chroma_frame_quad,
                                            avx512::fdct_chroma_field_quad,
                                            avx2::field_measure,
                                            avx2::chroma_red_test,
                                            avx512::mb_ac_bits,
                                            avx2::write_group};
#undef ZOK_FDCT_AVX2_SINGLES_AND_PAIRS
#endif

}  // namespace

const encoder_kernels encoder_rows[kernel_row_count] = {
    // level0_row: the 32-bit arithmetic.
    {ZOK_FDCT_SINGLES(scalar32), ZOK_FDCT_WRAPPED_PAIRS(scalar32),
     ZOK_FDCT_QUADS_OF_WRAPPED_PAIRS(scalar32), plain::field_measure, plain::chroma_red_test,
     mb_ac_bits, write_group},
    plain_row,  // level1_row
#if ZOK_HAVE_X86_SIMD
    // sse2_row
    {ZOK_FDCT_SINGLES(sse2), ZOK_FDCT_WRAPPED_PAIRS(sse2), ZOK_FDCT_QUADS_OF_WRAPPED_PAIRS(sse2),
     sse2::field_measure, sse2::chroma_red_test, sse2::mb_ac_bits, sse2::write_group},
    avx2_kernels,  // avx2_row
#else
    plain_row,
    plain_row,
#endif
    plain_row,  // portable_row
#if ZOK_HAVE_X86_SIMD
    avx512_kernels,  // avx512_row
#else
    plain_row,
#endif
};

#undef ZOK_FDCT_QUADS_OF_WRAPPED_PAIRS
#undef ZOK_FDCT_WRAPPED_QUADS
#undef ZOK_FDCT_WRAPPED_PAIRS
#undef ZOK_FDCT_SINGLES

encoder_kernels encoder_slots;

}  // namespace zok
