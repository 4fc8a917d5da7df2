// SPDX-License-Identifier: BSD-2-Clause
// The coefficient decoder rows and their live slots.
#include "decoder/decoder_kernels.h"

namespace zok {

#define ZOK_DECODER_ROW(space)                                          \
  {                                                                     \
    space::decode_mb_coefficients, space::decode_mb_coefficients_after, \
        space::decode_mb_coefficients_after_reduced                     \
  }
const decoder_kernels decoder_rows[kernel_row_count] = {
    ZOK_DECODER_ROW(plain),  // level0_row
    ZOK_DECODER_ROW(plain),  // level1_row
#if ZOK_HAVE_X86_SIMD
    ZOK_DECODER_ROW(sse2),  // sse2_row
    ZOK_DECODER_ROW(avx2),  // avx2_row
#else
    ZOK_DECODER_ROW(plain), ZOK_DECODER_ROW(plain),
#endif
    ZOK_DECODER_ROW(plain),  // portable_row
#if ZOK_HAVE_X86_SIMD
    // avx512_row: the AVX2 kernels, the owed full-size transforms a band at a time
    {avx2::decode_mb_coefficients, avx2::decode_mb_coefficients_after_quads,
     avx2::decode_mb_coefficients_after_reduced},
#else
    ZOK_DECODER_ROW(plain),
#endif
};
#undef ZOK_DECODER_ROW

decoder_kernels decoder_slots;
bool prefetch_for_write = false;

}  // namespace zok
