// SPDX-License-Identifier: BSD-2-Clause
// The pixel writer and reader rows and their live slots.
#include "pixel/pixel_kernels.h"

#include "pixel/readers.h"
#include "pixel/writers.h"

namespace zok {

#define ZOK_WRITER_ROW(space)                                                                \
  {                                                                                          \
    space::write_yuy2, space::write_bgrx_601_studio, space::write_bgr_601_studio,            \
        space::write_bgrx_601_full, space::write_bgr_601_full, space::write_bgrx_709_studio, \
        space::write_bgr_709_studio, space::write_bgrx_709_full, space::write_bgr_709_full,  \
        space::write_yuv422_10bit                                                            \
  }
// The AVX2 row, by layout, with its YUY2 writer (the AVX-512 row has its own).
#define ZOK_AVX2_WRITER_ROW(yuy2)                                                             \
  {                                                                                           \
    yuy2, avx2::write_bgrx_601_studio, avx2::write_bgr_601_studio, avx2::write_bgrx_601_full, \
        avx2::write_bgr_601_full, avx2::write_bgrx_709_studio, avx2::write_bgr_709_studio,    \
        avx2::write_bgrx_709_full, avx2::write_bgr_709_full, sse2::write_yuv422_10bit         \
  }
const zok_pixel_writer pixel_writer_rows[kernel_row_count][ZOK_LAYOUT_COUNT] = {
    ZOK_WRITER_ROW(plain),  // level0_row
    ZOK_WRITER_ROW(plain),  // level1_row
#if ZOK_HAVE_X86_SIMD
    ZOK_WRITER_ROW(sse2),                   // sse2_row
    ZOK_AVX2_WRITER_ROW(avx2::write_yuy2),  // avx2_row
#else
    ZOK_WRITER_ROW(plain), ZOK_WRITER_ROW(plain),
#endif
    ZOK_WRITER_ROW(plain),  // portable_row
#if ZOK_HAVE_X86_SIMD
    ZOK_AVX2_WRITER_ROW(avx512::write_yuy2),  // avx512_row
#else
    ZOK_WRITER_ROW(plain),
#endif
};
#undef ZOK_AVX2_WRITER_ROW
#undef ZOK_WRITER_ROW

// The first two rows round each chroma product on its own, the others the whole chroma sum
// once: the frames differ, so both arithmetics stay.
#define ZOK_READER_ROW(edge, rgb)                                                                  \
  {                                                                                                \
    edge::read_yuy2, rgb::read_bgrx_601_studio, rgb::read_bgr_601_studio, rgb::read_bgrx_601_full, \
        rgb::read_bgr_601_full, rgb::read_bgrx_709_studio, rgb::read_bgr_709_studio,               \
        rgb::read_bgrx_709_full, rgb::read_bgr_709_full, edge::read_yuv422_10bit                   \
  }
// The AVX2 row, by layout.
#define ZOK_AVX2_READER_ROW                                                            \
  {                                                                                    \
    avx2::read_yuy2, sse2::read_bgrx_601_studio, sse2::read_bgr_601_studio,            \
        sse2::read_bgrx_601_full, sse2::read_bgr_601_full, sse2::read_bgrx_709_studio, \
        sse2::read_bgr_709_studio, sse2::read_bgrx_709_full, sse2::read_bgr_709_full,  \
        sse2::read_yuv422_10bit                                                        \
  }
const zok_pixel_reader pixel_reader_rows[kernel_row_count][ZOK_LAYOUT_COUNT] = {
    ZOK_READER_ROW(plain, per_product),  // level0_row
    ZOK_READER_ROW(plain, per_product),  // level1_row
#if ZOK_HAVE_X86_SIMD
    ZOK_READER_ROW(sse2, sse2),  // sse2_row
    ZOK_AVX2_READER_ROW,         // avx2_row
#else
    ZOK_READER_ROW(plain, plain),       ZOK_READER_ROW(plain, plain),
#endif
    ZOK_READER_ROW(plain, plain),  // portable_row
#if ZOK_HAVE_X86_SIMD
    ZOK_AVX2_READER_ROW,  // avx512_row: the AVX2 row's readers
#else
    ZOK_READER_ROW(plain, plain),
#endif
};
#undef ZOK_AVX2_READER_ROW
#undef ZOK_READER_ROW

zok_pixel_writer pixel_writer_slots[ZOK_LAYOUT_COUNT];
zok_pixel_reader pixel_reader_slots[ZOK_LAYOUT_COUNT];

}  // namespace zok
