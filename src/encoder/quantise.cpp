// SPDX-License-Identifier: BSD-2-Clause
// The 39 level look-up tables, derived at compile time from the step multipliers, and the
// block quantiser that rate control runs for every trial.
#include "encoder/quantise.h"

#include <array>
#include <bit>
#include <cstddef>

#include "encoder/quantise_mb.h"
#include "format/stream_tables.h"

namespace zok {
namespace {

// The step multipliers of the matrix levels: steps of 1 up to 8, 2 up to 24, 4 up to 56,
// 8 up to 112, 16 up to 224, then 416. The same ladder as the stream's step_multiplier.
constexpr int32_t steps[matrix_level_count] = {
    1,   2,   3,   4,   5,   6,   7,   8,   // levels 0-7
    10,  12,  14,  16,  18,  20,  22,  24,  // levels 8-15
    28,  32,  36,  40,  44,  48,  52,  56,  // levels 16-23
    64,  72,  80,  88,  96,  104, 112,      // levels 24-30
    128, 144, 160, 176, 192, 208, 224,      // levels 31-37
    416};                                   // level 38

// |c| goes to the multiple n S whose square is nearest to c^2: the boundary between n - 1 and
// n is where S^2 (2n^2 - 2n + 1) = 2c^2, which no whole c meets, so there is no tie. n only
// grows with |c|, so one pass per table finds every entry.
constexpr level_lut_tables build_level_luts() {
  level_lut_tables t{};
  for (int level = 0; level < matrix_level_count; ++level) {
    const int64_t s2 = int64_t{steps[level]} * steps[level];
    int64_t n = 0;
    for (int64_t magnitude = 0; magnitude <= level_lut_offset; ++magnitude) {
      while (s2 * (2 * (n + 1) * (n + 1) - 2 * (n + 1) + 1) < 2 * magnitude * magnitude) ++n;
      if (magnitude < level_lut_offset)
        t.level_lut[level][level_lut_offset + magnitude] = int16_t(n);
      t.level_lut[level][level_lut_offset - magnitude] = int16_t(-n);
    }
  }
  return t;
}

constexpr int16_t entry(const level_lut_tables& t, int level, int c) {
  return t.level_lut[level][level_lut_offset + c];
}

}  // namespace

constexpr level_lut_tables level_luts = build_level_luts();

static_assert(entry(level_luts, 2, 2) == 0 && entry(level_luts, 2, 3) == 1);  // S = 3
static_assert(entry(level_luts, 2, 5) == 2 && entry(level_luts, 2, 8) == 3);
static_assert(entry(level_luts, 3, 6) == 1 && entry(level_luts, 3, 7) == 2);        // S = 4
static_assert(entry(level_luts, 38, 294) == 0 && entry(level_luts, 38, 295) == 1);  // S = 416
static_assert(entry(level_luts, 38, -658) == -2 && entry(level_luts, 0, -2048) == -2048);

namespace {

constexpr table_limit_set build_limits() {
  table_limit_set limits{};
  for (int level = 0; level < matrix_level_count; ++level) {
    table_limits& t = limits.level[level];
    int c = 1;
    while (entry(level_luts, level, c) == 0) ++c;
    t.first_nonzero = int16_t(c);
    c = level_lut_offset - 1;
    while (entry(level_luts, level, c) > 255) --c;
    t.high = int16_t(c);
    c = -level_lut_offset;
    while (entry(level_luts, level, c) < -255) ++c;
    t.low = int16_t(c);
  }
  return limits;
}
}  // namespace

constexpr table_limit_set level_limits = build_limits();
constexpr auto& limits = level_limits.level;
static_assert(limits[0].first_nonzero == 1 && limits[2].first_nonzero == 3 &&
              limits[38].first_nonzero == 295);
static_assert(limits[0].low == -255 && limits[0].high == 255 && limits[38].low == -2048 &&
              limits[38].high == 2047);
static_assert(entry(level_luts, 1, limits[1].high) == 255 &&
              entry(level_luts, 1, limits[1].low) == -255);

namespace {
constexpr scan_bit_tables build_scan_bits() {
  uint8_t position[64] = {};
  for (int k = 0; k < 64; ++k) position[scan_order[k]] = uint8_t(k);
  scan_bit_tables t{};
  for (int j = 0; j < 8; ++j)
    for (int b = 0; b < 256; ++b)
      for (int i = 0; i < 8; ++i)
        if (b & (1 << i)) t.bits[j][b] |= uint64_t{1} << position[8 * j + i];
  return t;
}
}  // namespace

constexpr scan_bit_tables scan_bits = build_scan_bits();
static_assert(scan_bits.bits[0][2] == 4 && scan_bits.bits[1][1] == 2 &&
              scan_bits.bits[7][128] == uint64_t{1} << 63);

namespace {

// Any table: every AC coefficient looked up in scan order.
int32_t quantise_any(block_record& block, const int16_t* lut) {
  run_level* entry_out = block.run_level_list;
  int32_t previous = 0;
  int32_t bits = 0;
  for (int32_t k = 1; k < 64; ++k) {
    int32_t c = block.coefficients[scan_order[k]];
    c = c < -level_lut_offset ? -level_lut_offset : c;
    c = c > level_lut_offset - 1 ? level_lut_offset - 1 : c;
    int32_t level = lut[c + level_lut_offset];
    if (level == 0) continue;
    level = level < -255 ? -255 : level > 255 ? 255 : level;
    const int32_t run = k - previous - 1;
    *entry_out++ = run_level{run, level};
    bits += run_level_lengths[code_index(run, level)];
    previous = k;
  }
  *entry_out = run_level{64, 0};
  block.ac_bits = bits;
  return bits;
}

// One of the 39 tables, `matrix_level`, through the shared walk.
[[gnu::always_inline]] inline int32_t quantise_at(block_record& block, int32_t matrix_level) {
  alignas(32) int16_t limited[64];
  const uint64_t nonzero = to_scan_order(
      plain_masks::limit_and_find(block.coefficients, level_limits.level[matrix_level], limited));
  byte_writer unused{0, 0, nullptr};
  return walk<false>(block, matrix_level, nonzero, limited, unused);
}

}  // namespace

int32_t quantise_block(block_record& block, const int16_t* lut) {
  const uintptr_t offset = uintptr_t(lut) - uintptr_t(&level_luts.level_lut[0][0]);
  const uintptr_t table_bytes = sizeof level_luts.level_lut[0];
  if (offset % table_bytes == 0 && offset / table_bytes < matrix_level_count)
    return quantise_at(block, int32_t(offset / table_bytes));
  return quantise_any(block, lut);
}

int32_t mb_ac_bits(mb_record& record, int32_t quant_index) {
  return quantise_mb<plain_masks>(record, quant_index);
}

}  // namespace zok
