// SPDX-License-Identifier: BSD-2-Clause
// The kernel rows. Every subsystem keeps a table of its kernels with one constant row per
// index below, beside the kernels themselves, and a set of live slots that the library fills
// from one row at load time (src/api chooses the row for the processor). A row holds every
// slot: none is ever empty.
#pragma once

namespace zok {

enum kernel_row : int {
  level0_row = 0,    // plain code: the 32-bit forward transforms, RGB chroma rounded per product
  level1_row = 1,    // plain code: the 16-bit forward transforms, RGB chroma rounded per product
  sse2_row = 2,      // SSE2 kernels: the 16-bit transforms, RGB chroma rounded once per sum
  avx2_row = 3,      // the SSE2 row with the kernels of the AVX2 generation where it has them
  portable_row = 4,  // plain code with the arithmetic of the SSE2 row, for every machine
  avx512_row = 5,    // the AVX2 row with the kernels of the AVX-512 processors where it has them
};
inline constexpr int kernel_row_count = 6;

// The rows' names, as tests and benchmarks print them.
inline constexpr const char* kernel_row_names[kernel_row_count] = {"level0", "level1",   "sse2",
                                                                   "avx2",   "portable", "avx512"};

// The row of plain code whose results a row's kernels equal byte for byte: a row of plain code
// is its own reference, the vector rows have the portable row's arithmetic.
constexpr int reference_row_of(int row) {
  return row == sse2_row || row == avx2_row || row == avx512_row ? int(portable_row) : row;
}

}  // namespace zok
