// The pixel writer and reader rows and their live slots.
#include "pixel/pixel_kernels.h"

#include "pixel/readers.h"
#include "pixel/writers.h"

namespace zok {

#define ZOK_WRITER_ROW(space)                                                               \
  {space::write_yuy2,           space::write_bgrx_601_studio, space::write_bgr_601_studio,  \
   space::write_bgrx_601_full,  space::write_bgr_601_full,    space::write_bgrx_709_studio, \
   space::write_bgr_709_studio, space::write_bgrx_709_full,   space::write_bgr_709_full,    \
   space::write_yuv422_10bit}
#if ZOK_HAVE_X86_SIMD
#define ZOK_SSE2_WRITERS ZOK_WRITER_ROW(sse2)
#else
#define ZOK_SSE2_WRITERS ZOK_WRITER_ROW(plain)
#endif
const zok_pixel_writer pixel_writer_rows[kernel_row_count][ZOK_LAYOUT_COUNT] = {
    ZOK_WRITER_ROW(plain),  // level0_row
    ZOK_WRITER_ROW(plain),  // level1_row
    ZOK_SSE2_WRITERS,       // sse2_row
    ZOK_SSE2_WRITERS,       // avx2_row
    ZOK_WRITER_ROW(plain),  // portable_row
};
#undef ZOK_SSE2_WRITERS
#undef ZOK_WRITER_ROW

// The first two rows round each chroma product on its own, the others the whole chroma sum
// once: the frames differ, so both arithmetics stay.
#define ZOK_READER_ROW(edge, rgb)                                                   \
  {edge::read_yuy2,          rgb::read_bgrx_601_studio, rgb::read_bgr_601_studio,  \
   rgb::read_bgrx_601_full,  rgb::read_bgr_601_full,    rgb::read_bgrx_709_studio, \
   rgb::read_bgr_709_studio, rgb::read_bgrx_709_full,   rgb::read_bgr_709_full,    \
   edge::read_yuv422_10bit}
#if ZOK_HAVE_X86_SIMD
#define ZOK_SSE2_READERS ZOK_READER_ROW(sse2, sse2)
#else
#define ZOK_SSE2_READERS ZOK_READER_ROW(plain, plain)
#endif
const zok_pixel_reader pixel_reader_rows[kernel_row_count][ZOK_LAYOUT_COUNT] = {
    ZOK_READER_ROW(plain, per_product),  // level0_row
    ZOK_READER_ROW(plain, per_product),  // level1_row
    ZOK_SSE2_READERS,                    // sse2_row
    ZOK_SSE2_READERS,                    // avx2_row
    ZOK_READER_ROW(plain, plain),        // portable_row
};
#undef ZOK_SSE2_READERS
#undef ZOK_READER_ROW

zok_pixel_writer pixel_writer_slots[ZOK_LAYOUT_COUNT];
zok_pixel_reader pixel_reader_slots[ZOK_LAYOUT_COUNT];

}  // namespace zok
