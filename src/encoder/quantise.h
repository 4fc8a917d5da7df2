// SPDX-License-Identifier: BSD-2-Clause
// Quantisation of weighted coefficients by table look-up, building each block's run/level list
// and counting the exact bits its codes take.
#pragma once

#include <cstdint>

#include "encoder/records.h"

namespace zok {

inline constexpr int matrix_level_count = 39;
inline constexpr int level_lut_entries = 4096;
// Entry c + level_lut_offset of a table holds the level of weighted coefficient c
// (-2048..2047).
inline constexpr int level_lut_offset = 2048;
inline constexpr int coarsest_matrix_level = 38;

struct level_lut_tables {
  // level_lut[L][c + 2048] = sign(c) x n, n the largest with S^2 (2n^2 - 2n + 1) < 2c^2 for
  // the step multiplier S of matrix level L (0 when n = 1 already fails).
  int16_t level_lut[matrix_level_count][level_lut_entries];
};
extern const level_lut_tables level_luts;

inline const int16_t* level_lut(int matrix_level) { return level_luts.level_lut[matrix_level]; }

// Quantises the block's 63 AC coefficients in scan order with level_lut (a table of
// level_luts), rewrites its run_level_list (terminated by run 64), stores the bit count of the
// run/level codes as ac_bits and returns it. DC, class and end-of-block are not counted.
// Coefficients outside the table and levels beyond +-255, which no picture reaches through a
// reader that keeps to -127..126, are limited to the table's and the code's range.
int32_t quantise_block(block_record& block, const int16_t* level_lut);

// Quantises blocks 0..7 at quant_index with the tables of each block's class and returns the
// sum of their ac_bits; stores neither the sum nor quant_index in the record.
int32_t mb_ac_bits(mb_record& record, int32_t quant_index);

#if ZOK_HAVE_X86_SIMD
// The same built for SSE2 and with the AVX2 generation: the same lists, counts and sum.
namespace sse2 {
int32_t mb_ac_bits(mb_record& record, int32_t quant_index);
}  // namespace sse2
namespace avx2 {
int32_t mb_ac_bits(mb_record& record, int32_t quant_index);
}  // namespace avx2
// With AVX-512: the limited coefficients moved into scan order by two permutes, so that the
// walk reads them without the scan table.
namespace avx512 {
int32_t mb_ac_bits(mb_record& record, int32_t quant_index);
}  // namespace avx512
#endif

}  // namespace zok
