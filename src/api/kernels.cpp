// SPDX-License-Identifier: BSD-2-Clause
// Processor detection and the selection that copies one kernel row of every subsystem's table
// into its live slots.
#include "api/kernels.h"

#include "decoder/decoder_kernels.h"
#include "encoder/encoder_kernels.h"
#include "pixel/pixel_kernels.h"
#include "reconstruct/idct_kernels.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zok {
namespace {
int live_row = -1;  // no row selected yet
}  // namespace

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

int kernel_row_for_level(int level) {
  if (level == 2 && cpu_has_avx512()) return avx512_row;
  if (level == 2 && cpu_has_avx2()) return avx2_row;
  if (level >= 0 && level < cpu_level_count) return level;
  return portable_row;
}

bool kernel_row_runs_here(int row) {
  switch (row) {
    case level0_row:
    case level1_row:
    case sse2_row: return detect_cpu_level() >= row;
    case avx2_row: return detect_cpu_level() >= 2 && cpu_has_avx2();
    case portable_row: return true;
    case avx512_row: return detect_cpu_level() >= 2 && cpu_has_avx512();
    default: return false;
  }
}

void select_kernels(int level) { select_kernel_row(kernel_row_for_level(level)); }

void select_kernel_row(int row) {
  for (int i = 0; i < ZOK_LAYOUT_COUNT; ++i) {
    pixel_writer_slots[i] = pixel_writer_rows[row][i];
    pixel_reader_slots[i] = pixel_reader_rows[row][i];
  }
  idct_slots = idct_rows[row];
  decoder_slots = decoder_rows[row];
  encoder_slots = encoder_rows[row];
  prefetch_for_write = cpu_has_prefetchw();
  live_row = row;
}

bool cpu_has_avx2() {
#if defined(__i386__) || defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & (1u << 27)) || !(ecx & (1u << 28))) return false;  // OSXSAVE, AVX
  unsigned xcr0_low = 0, xcr0_high = 0;
  asm volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  if ((xcr0_low & 6u) != 6u) return false;  // the system saves XMM and YMM state
  if (!(ecx & (1u << 22))) return false;    // MOVBE
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned leaf7 = (1u << 3) | (1u << 5) | (1u << 8);  // BMI1, AVX2, BMI2
  if ((ebx & leaf7) != leaf7) return false;
  if (!__get_cpuid(0x80000001u, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & (1u << 5)) != 0;  // LZCNT
#else
  return false;
#endif
}

bool cpu_has_avx512() {
#if defined(__i386__) || defined(__x86_64__)
  if (!cpu_has_avx2()) return false;  // which also found OSXSAVE
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  unsigned xcr0_low = 0, xcr0_high = 0;
  asm volatile("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
  // The system saves the mask registers and both halves of the 32 ZMM registers (bits 5-7).
  if ((xcr0_low & 0xE6u) != 0xE6u) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  const unsigned leaf7 = (1u << 16) | (1u << 17) | (1u << 30) | (1u << 31);  // F, DQ, BW, VL
  if ((ebx & leaf7) != leaf7) return false;
  return (ecx & (1u << 1)) != 0;  // VBMI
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

int selected_kernel_row() { return live_row; }

}  // namespace zok
