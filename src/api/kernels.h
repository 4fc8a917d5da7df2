// SPDX-License-Identifier: BSD-2-Clause
// Processor detection and the choice of kernel row. Each subsystem keeps its own kernel table
// (pixel/pixel_kernels.h, reconstruct/idct_kernels.h, decoder/decoder_kernels.h,
// encoder/encoder_kernels.h); this is the only place that knows processor levels, and the
// selection only copies one row of every table into its live slots.
#pragma once

#include "format/kernel_rows.h"

namespace zok {

inline constexpr int cpu_level_count = 3;

// -1 (no CPUID or no MMX, or not x86), 0 (MMX), 1 (SSE), 2 (SSE2).
int detect_cpu_level();
// Whether the processor and the operating system let programs use AVX2, together with the
// BMI1, BMI2, LZCNT and MOVBE instructions that the AVX2 kernels are also built with.
bool cpu_has_avx2();
// Whether cpu_has_avx2 holds and the processor and the operating system also let programs use
// the 512-bit registers with AVX-512 F, BW, VL, DQ and VBMI, which the AVX-512 kernels are
// built with.
bool cpu_has_avx512();
// Whether the processor has the PREFETCHW instruction.
bool cpu_has_prefetchw();

// The row for a processor level on this processor: levels 0 and 1 their own rows, level 2 the
// AVX-512 row where the processor has AVX-512 (cpu_has_avx512), else the AVX2 row where it has
// the AVX2 generation and the SSE2 row elsewhere, any other
// level the portable row, so that every machine writes the same frames as a current x86-64 one.
int kernel_row_for_level(int level);
// Whether this processor can execute the kernels of `row`.
bool kernel_row_runs_here(int row);

// Fills the live slots of every table from kernel_row_for_level(level). Internal (not
// exported from the shared library): tests use it to run the library at every level.
void select_kernels(int level);
// Fills the live slots of every table from `row`, which must run here.
void select_kernel_row(int row);
// The row the live slots were last filled from.
int selected_kernel_row();

}  // namespace zok
