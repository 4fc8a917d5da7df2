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
const zok_pixel_writer pixel_writer_rows[kernel_row_count][ZOK_LAYOUT_COUNT] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- decoder kernels ----
const decoder_kernels decoder_rows[kernel_row_count] = {
    {plain::decode_mb_coefficients, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {plain::decode_mb_coefficients, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {plain::decode_mb_coefficients, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {plain::decode_mb_coefficients, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- pixel readers ----
const zok_pixel_reader pixel_reader_rows[kernel_row_count][ZOK_LAYOUT_COUNT] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- encoder kernels ----
const encoder_kernels encoder_rows[kernel_row_count] = {
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- live slots ----
zok_pixel_writer pixel_writer_slots[ZOK_LAYOUT_COUNT];
decoder_kernels decoder_slots;
zok_pixel_reader pixel_reader_slots[ZOK_LAYOUT_COUNT];
encoder_kernels encoder_slots;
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
  live_level = row;
}

int selected_kernel_row() { return live_level; }

}  // namespace zok
