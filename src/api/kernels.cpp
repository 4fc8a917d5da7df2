// The constant kernel rows by processor level, the live slots and their selection.
// Each block of rows belongs to one subsystem; a slot without an implementation yet is null.
#include "api/kernels.h"

#include "decoder/decode_mb_coefficients.h"
#include "encoder/fdct.h"
#include "encoder/measure.h"
#include "pixel/readers.h"
#include "pixel/writers.h"
#include "reconstruct/idct_full.h"
#include "reconstruct/idct_reduced.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zok {

// ---- pixel writers ----
#define ZOK_WRITER_ROW(space)                                                                \
  {space::write_yuy2,           space::write_bgrx_601_studio, space::write_bgr_601_studio,   \
   space::write_bgrx_601_full,  space::write_bgr_601_full,    space::write_bgrx_709_studio,  \
   space::write_bgr_709_studio, space::write_bgrx_709_full,   space::write_bgr_709_full,     \
   space::write_yuv422_10bit}
const zok_pixel_writer pixel_writer_rows[kernel_row_count][ZOK_LAYOUT_COUNT] = {
    ZOK_WRITER_ROW(plain),
    ZOK_WRITER_ROW(plain),
#if ZOK_HAVE_X86_SIMD
    ZOK_WRITER_ROW(sse2),
#else
    ZOK_WRITER_ROW(plain),
#endif
    ZOK_WRITER_ROW(plain),
};
#undef ZOK_WRITER_ROW

// ---- decoder kernels ----
const decoder_kernels decoder_rows[kernel_row_count] = {
    {plain::decode_mb_coefficients, plain::idct_full_frame, plain::idct_full_field, plain::idct_half_frame,
     plain::idct_half_field, plain::idct_quarter_frame, plain::idct_quarter_field_top,
     plain::idct_quarter_field_bottom, plain::idct_quarter_top_lines,
     plain::idct_quarter_bottom_lines, plain::decode_mb_coefficients_after},
    {plain::decode_mb_coefficients, plain::idct_full_frame, plain::idct_full_field, plain::idct_half_frame,
     plain::idct_half_field, plain::idct_quarter_frame, plain::idct_quarter_field_top,
     plain::idct_quarter_field_bottom, plain::idct_quarter_top_lines,
     plain::idct_quarter_bottom_lines, plain::decode_mb_coefficients_after},
#if ZOK_HAVE_X86_SIMD
    {sse2::decode_mb_coefficients, sse2::idct_full_frame, sse2::idct_full_field, sse2::idct_half_frame,
     sse2::idct_half_field, sse2::idct_quarter_frame, sse2::idct_quarter_field_top,
     sse2::idct_quarter_field_bottom, sse2::idct_quarter_top_lines,
     sse2::idct_quarter_bottom_lines, sse2::decode_mb_coefficients_after},
#else
    {plain::decode_mb_coefficients, plain::idct_full_frame, plain::idct_full_field, plain::idct_half_frame,
     plain::idct_half_field, plain::idct_quarter_frame, plain::idct_quarter_field_top,
     plain::idct_quarter_field_bottom, plain::idct_quarter_top_lines,
     plain::idct_quarter_bottom_lines, plain::decode_mb_coefficients_after},
#endif
    {plain::decode_mb_coefficients, plain::idct_full_frame, plain::idct_full_field, plain::idct_half_frame,
     plain::idct_half_field, plain::idct_quarter_frame, plain::idct_quarter_field_top,
     plain::idct_quarter_field_bottom, plain::idct_quarter_top_lines,
     plain::idct_quarter_bottom_lines, plain::decode_mb_coefficients_after},
};

// ---- pixel readers ----
// Levels 0 and 1 round each chroma product on its own, level 2 and the portable row round the
// whole chroma sum once: the frames differ, so both arithmetics stay.
#define ZOK_READER_ROW(edge, rgb)                                                         \
  {edge::read_yuy2,          rgb::read_bgrx_601_studio, rgb::read_bgr_601_studio,       \
   rgb::read_bgrx_601_full,  rgb::read_bgr_601_full,    rgb::read_bgrx_709_studio,      \
   rgb::read_bgr_709_studio, rgb::read_bgrx_709_full,   rgb::read_bgr_709_full,         \
   edge::read_yuv422_10bit}
const zok_pixel_reader pixel_reader_rows[kernel_row_count][ZOK_LAYOUT_COUNT] = {
    ZOK_READER_ROW(plain, per_product),
    ZOK_READER_ROW(plain, per_product),
#if ZOK_HAVE_X86_SIMD
    ZOK_READER_ROW(sse2, sse2),
#else
    ZOK_READER_ROW(plain, plain),
#endif
    ZOK_READER_ROW(plain, plain),
};
#undef ZOK_READER_ROW

// ---- encoder kernels ----
// Level 0 transforms in the 32-bit arithmetic, every other row in the 16-bit one.
const encoder_kernels encoder_rows[kernel_row_count] = {
    {scalar32::fdct_luma_frame, scalar32::fdct_luma_field, scalar32::fdct_chroma_frame,
     scalar32::fdct_chroma_field, plain::field_measure, plain::chroma_red_test},
    {plain::fdct_luma_frame, plain::fdct_luma_field, plain::fdct_chroma_frame,
     plain::fdct_chroma_field, plain::field_measure, plain::chroma_red_test},
#if ZOK_HAVE_X86_SIMD
    {sse2::fdct_luma_frame, sse2::fdct_luma_field, sse2::fdct_chroma_frame,
     sse2::fdct_chroma_field, sse2::field_measure, sse2::chroma_red_test},
#else
    {plain::fdct_luma_frame, plain::fdct_luma_field, plain::fdct_chroma_frame,
     plain::fdct_chroma_field, plain::field_measure, plain::chroma_red_test},
#endif
    {plain::fdct_luma_frame, plain::fdct_luma_field, plain::fdct_chroma_frame,
     plain::fdct_chroma_field, plain::field_measure, plain::chroma_red_test},
};

// ---- live slots ----
zok_pixel_writer pixel_writer_slots[ZOK_LAYOUT_COUNT];
decoder_kernels decoder_slots;
zok_pixel_reader pixel_reader_slots[ZOK_LAYOUT_COUNT];
encoder_kernels encoder_slots;
encoder_pair_kernels encoder_pair_slots;
decoder_pair_kernels decoder_pair_slots;
bool prefetch_for_write = false;
namespace {
int live_level = -1;  // no row selected yet
}

int detect_cpu_level() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  // __get_cpuid checks that CPUID exists (the flags-register bit 21 test on 32-bit x86).
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return -1;
  if (!(edx & (1u << 23))) return -1;  // MMX
  if (!(edx & (1u << 25))) return 0;   // SSE
  if (!(edx & (1u << 26))) return 1;   // SSE2
  return 2;
#else
  return -1;
#endif
}

void select_kernels(int level) {
  // Without MMX, or off x86, the level-2 arithmetic runs on plain kernels, so every machine
  // writes the same frames as a current x86-64 one.
  const int row = (level >= 0 && level < cpu_level_count) ? level : portable_row;
  for (int i = 0; i < ZOK_LAYOUT_COUNT; ++i) {
    pixel_writer_slots[i] = pixel_writer_rows[row][i];
    pixel_reader_slots[i] = pixel_reader_rows[row][i];
  }
  decoder_slots = decoder_rows[row];
  encoder_slots = encoder_rows[row];
  prefetch_for_write = cpu_has_prefetchw();  // a hint only: no row's results depend on it
  encoder_pair_slots = encoder_pair_kernels{};
  decoder_pair_slots = decoder_pair_kernels{};
#if ZOK_HAVE_X86_SIMD
  // The pair transforms give the level-2 row's results, so they go only beside that row.
  if (row == 2) {
    decoder_pair_slots = {nullptr,
                          nullptr,
                          sse2::idct_half_frame_pair,
                          sse2::idct_half_field_pair,
                          sse2::idct_quarter_frame_pair,
                          sse2::idct_quarter_field_top_pair,
                          sse2::idct_quarter_field_bottom_pair,
                          sse2::idct_quarter_top_lines_pair,
                          sse2::idct_quarter_bottom_lines_pair,
                          decoder_rows[2]};
  }
  if (row == 2 && cpu_has_avx2()) {
    encoder_pair_slots = {avx2::fdct_luma_frame_pair, avx2::fdct_luma_field_pair,
                          avx2::fdct_chroma_frame_pair, avx2::fdct_chroma_field_pair,
                          encoder_rows[2]};
    decoder_pair_slots.idct_full_frame = avx2::idct_full_frame_pair;
    decoder_pair_slots.idct_full_field = avx2::idct_full_field_pair;
    // Identical blocks, pixels and reader states, so they stand in the row's own slots.
    decoder_slots.decode_mb_coefficients = avx2::decode_mb_coefficients;
    decoder_slots.decode_mb_coefficients_after = avx2::decode_mb_coefficients_after;
  }
#endif
  live_level = row;
}

bool cpu_has_avx2() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & (1u << 27)) || !(ecx & (1u << 28))) return false;  // OSXSAVE, AVX
  unsigned xcr0_low = 0, xcr0_high = 0;
  asm volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6u) != 6u) return false;  // the system saves XMM and YMM state
  if (!(ecx & (1u << 22))) return false;  // MOVBE
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned leaf7 = (1u << 3) | (1u << 5) | (1u << 8);  // BMI1, AVX2, BMI2
  if ((ebx & leaf7) != leaf7) return false;
  if (!__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 5)) != 0;  // LZCNT
#else
  return false;
#endif
}

bool cpu_has_prefetchw() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 8)) != 0;  // PRFCHW
#else
  return false;
#endif
}

int selected_kernel_row() { return live_level; }

}  // namespace zok
