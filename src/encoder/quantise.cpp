// The 39 level look-up tables, derived at compile time from the step multipliers, and the
// block quantiser that rate control runs for every trial.
#include "encoder/quantise.h"

#include <array>
#include <bit>
#include <cstddef>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "format/stream_tables.h"

namespace zok {
namespace {

// The step multipliers of the matrix levels: steps of 1 up to 8, 2 up to 24, 4 up to 56,
// 8 up to 112, 16 up to 224, then 416. The same ladder as the stream's step_multiplier.
constexpr int32_t steps[matrix_level_count] = {
    1,  2,  3,  4,  5,  6,  7,  8,                 // levels 0-7
    10, 12, 14, 16, 18, 20, 22, 24,                // levels 8-15
    28, 32, 36, 40, 44, 48, 52, 56,                // levels 16-23
    64, 72, 80, 88, 96, 104, 112,                  // levels 24-30
    128, 144, 160, 176, 192, 208, 224,             // levels 31-37
    416};                                          // level 38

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
      if (magnitude < level_lut_offset) t.level_lut[level][level_lut_offset + magnitude] = int16_t(n);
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

static_assert(entry(level_luts, 2, 2) == 0 && entry(level_luts, 2, 3) == 1);       // S = 3
static_assert(entry(level_luts, 2, 5) == 2 && entry(level_luts, 2, 8) == 3);
static_assert(entry(level_luts, 3, 6) == 1 && entry(level_luts, 3, 7) == 2);       // S = 4
static_assert(entry(level_luts, 38, 294) == 0 && entry(level_luts, 38, 295) == 1);  // S = 416
static_assert(entry(level_luts, 38, -658) == -2 && entry(level_luts, 0, -2048) == -2048);

namespace {

// For each table: the smallest magnitude it takes to a non-zero level (every smaller one gives
// 0, every larger one a non-zero level, as the levels only grow with |c|), and the range of
// coefficients beyond which its levels pass +-255 or the table ends. Levels step by one, so a
// coefficient limited to that range looks up exactly the limited level.
struct table_limits {
  int16_t first_nonzero;
  int16_t low, high;
};
constexpr std::array<table_limits, matrix_level_count> build_limits() {
  std::array<table_limits, matrix_level_count> limits{};
  for (int level = 0; level < matrix_level_count; ++level) {
    table_limits& t = limits[size_t(level)];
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
constexpr std::array<table_limits, matrix_level_count> limits = build_limits();
static_assert(limits[0].first_nonzero == 1 && limits[2].first_nonzero == 3 &&
              limits[38].first_nonzero == 295);
static_assert(limits[0].low == -255 && limits[0].high == 255 && limits[38].low == -2048 &&
              limits[38].high == 2047);
static_assert(entry(level_luts, 1, limits[1].high) == 255 && entry(level_luts, 1, limits[1].low) == -255);

// The scan positions of a mask of elements, eight elements (one byte of the mask) at a time:
// scan_bits[j][b] has bit inverse_scan[8j + i] set for every bit i of b.
struct scan_bit_tables {
  uint64_t bits[8][256];
};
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
constexpr scan_bit_tables scan_bits = build_scan_bits();
static_assert(scan_bits.bits[0][2] == 4 && scan_bits.bits[1][1] == 2 && scan_bits.bits[7][128] == uint64_t{1} << 63);

uint64_t to_scan_order(uint64_t elements) {
  uint64_t positions = 0;
  for (int j = 0; j < 8; ++j) positions |= scan_bits.bits[j][(elements >> (8 * j)) & 0xFF];
  return positions;
}

// Limits every coefficient to the table's range into `limited` and returns the mask of the AC
// elements (element order) that reach its first non-zero level.
uint64_t limit_and_find(const int16_t* coefficients, const table_limits& t, int16_t* limited) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i low = _mm_set1_epi16(t.low), high = _mm_set1_epi16(t.high);
  const __m128i below = _mm_set1_epi16(int16_t(t.first_nonzero - 1));
  const __m128i above = _mm_set1_epi16(int16_t(1 - t.first_nonzero));
  for (int i = 0; i < 4; ++i) {
    const auto* source = reinterpret_cast<const __m128i*>(coefficients + 16 * i);
    auto* target = reinterpret_cast<__m128i*>(limited + 16 * i);
    const __m128i a = _mm_min_epi16(_mm_max_epi16(_mm_load_si128(source), low), high);
    const __m128i b = _mm_min_epi16(_mm_max_epi16(_mm_load_si128(source + 1), low), high);
    _mm_store_si128(target, a);
    _mm_store_si128(target + 1, b);
    const __m128i ma = _mm_or_si128(_mm_cmpgt_epi16(a, below), _mm_cmplt_epi16(a, above));
    const __m128i mb = _mm_or_si128(_mm_cmpgt_epi16(b, below), _mm_cmplt_epi16(b, above));
    mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(ma, mb)))) << (16 * i);
  }
#else
  for (int e = 0; e < 64; ++e) {
    int32_t c = coefficients[e];
    c = c < t.low ? t.low : c > t.high ? t.high : c;
    limited[e] = int16_t(c);
    mask |= uint64_t{c >= t.first_nonzero || c <= -t.first_nonzero} << e;
  }
#endif
  return mask & ~uint64_t{1};  // the DC is never quantised
}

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
    *entry_out++ = run_level{int16_t(run), int16_t(level)};
    bits += run_level_lengths[code_index(run, level)];
    previous = k;
  }
  *entry_out = run_level{64, 0};
  block.ac_bits = bits;
  return bits;
}

// One of the 39 tables, `matrix_level`. The coefficients that reach the table's first non-zero
// level are found with one comparison per element; their mask, moved to scan order, is walked
// one set bit at a time, and only those are looked up. Below that threshold every level is 0
// and above it none is, so each set bit is one list entry. Nothing branches on a
// coefficient's value, which keeps the many trials of rate control free of mispredicted
// branches.
// The walk over a block's non-zero positions (in scan order) that builds its list and counts
// its bits, given the limited coefficients and their mask.
[[gnu::always_inline]] inline int32_t walk(block_record& block, int32_t matrix_level,
                                           uint64_t nonzero, const int16_t* limited) {
  const int16_t* const centre = level_luts.level_lut[matrix_level] + level_lut_offset;
  // Row 0 of the lengths at its level 0: entry run x 512 + level.
  const uint8_t* const lengths = run_level_lengths + code_index(0, 0);
  run_level* entry_out = block.run_level_list;
  size_t next = 1;  // the scan position after the last entry's (the DC's at first)
  int32_t bits = 0;
  while (nonzero != 0) {
    // Unsigned positions and pointer offsets: nothing to widen between the look-ups.
    const size_t k = size_t(std::countr_zero(nonzero));
    nonzero &= nonzero - 1;
    const ptrdiff_t level = centre[limited[scan_order[k]]];
    const size_t run = k - next;
    entry_out->run = int16_t(run);
    entry_out->level = int16_t(level);
    ++entry_out;
    bits += lengths[ptrdiff_t(run * 512) + level];
    next = k + 1;
  }
  entry_out->run = 64;
  entry_out->level = 0;
  block.ac_bits = bits;
  return bits;
}

// One of the 39 tables, `matrix_level`. The coefficients that reach the table's first non-zero
// level are found with one comparison per element; their mask, moved to scan order, is walked
// one set bit at a time, and only those are looked up. Below that threshold every level is 0
// and above it none is, so each set bit is one list entry. Nothing branches on a
// coefficient's value, which keeps the many trials of rate control free of mispredicted
// branches.
[[gnu::always_inline]] inline int32_t quantise_at(block_record& block, int32_t matrix_level) {
  alignas(16) int16_t limited[64];
  const uint64_t nonzero = to_scan_order(
      limit_and_find(block.coefficients, limits[size_t(matrix_level)], limited));
  return walk(block, matrix_level, nonzero, limited);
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
  // All eight masks first, then the eight walks: the end of each walk is a branch the
  // processor cannot foresee, and this way the work it throws away there is never the next
  // block's mask.
  alignas(16) int16_t limited[8][64];
  uint64_t nonzero[8];
  int32_t levels[8];
  for (int b = 0; b < 8; ++b) {
    levels[b] = matrix_level[quant_index][record.blocks[b].block_class];
    nonzero[b] = to_scan_order(
        limit_and_find(record.blocks[b].coefficients, limits[size_t(levels[b])], limited[b]));
  }
  int32_t sum = 0;
  for (int b = 0; b < 8; ++b) sum += walk(record.blocks[b], levels[b], nonzero[b], limited[b]);
  return sum;
}

}  // namespace zok
