// SPDX-License-Identifier: BSD-2-Clause
// Rate-distortion optimised quantisation: a shortest-path search over the block's candidate
// positions in scan order. A state is "the last coded coefficient is at position k with level
// l"; moving from one state to the next costs the squared error of the zeros skipped, of the
// new level, and lambda times the code of (run, level). Ending after a state costs the error
// of the zeros after it and nothing in bits (the end-of-block code is always written).
#include "encoder/rdo_quant.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cstdlib>

#include "encoder/quantise.h"
#include "encoder/quantise_mb.h"
#include "format/stream_tables.h"

namespace zok {
namespace {

// Weight^2 by scan position, luma and chroma: a weighted coefficient X stands for X x Wt / 64
// of the orthonormal transform, so (X - level x step)^2 x Wt^2 is 4096 times the squared
// error in samples.
struct weight_tables {
  int32_t squared[2][64];
};
constexpr weight_tables build_weights() {
  weight_tables t{};
  for (int c = 0; c < 2; ++c)
    for (int k = 0; k < 64; ++k) {
      const int e = scan_order[k];
      const int32_t w = weight_matrix[c][e / 8][e % 8];
      t.squared[c][k] = w * w;
    }
  return t;
}
constexpr weight_tables weights = build_weights();

// The same by element.
constexpr weight_tables build_element_weights() {
  weight_tables t{};
  for (int c = 0; c < 2; ++c)
    for (int e = 0; e < 64; ++e) {
      const int32_t w = weight_matrix[c][e / 8][e % 8];
      t.squared[c][e] = w * w;
    }
  return t;
}
constexpr weight_tables element_weights = build_element_weights();

constexpr int32_t largest_level = 255;

}  // namespace

int64_t rdo_lambda(const rdo_settings& settings, int32_t quant_index) {
  const int64_t step = step_multiplier[matrix_level[quant_index][1]];
  return settings.lambda_scale * step * step * 16;
}

int32_t rdo_quantise_block(block_record& block, int32_t level_index, bool chroma, int64_t lambda,
                           int64_t& cost) {
  const int32_t step = step_multiplier[level_index];
  const int32_t* const w2 = weights.squared[chroma ? 1 : 0];

  // Per scan position: magnitude, sign, and the error of coding it as 0, summed from the start.
  int32_t magnitude[64];
  bool negative[64];
  int64_t zero_sum[64];  // zero_sum[k]: error of positions 1..k all 0
  int32_t candidate[64];
  int32_t candidates = 0;
  zero_sum[0] = 0;
  for (int k = 1; k < 64; ++k) {
    int32_t c = block.coefficients[scan_order[k]];
    negative[k] = c < 0;
    const int32_t m = std::abs(c);
    magnitude[k] = m;
    zero_sum[k] = zero_sum[k - 1] + int64_t(m) * m * w2[k];
    if (2 * m >= step) candidate[candidates++] = k;  // rounds to at least 1
  }

  // States: 0 is the start (position 0); state i + 1 is candidate i coded with its best level.
  int64_t best[65];
  int16_t from[65];
  int16_t chosen[65];
  best[0] = 0;
  for (int i = 0; i < candidates; ++i) {
    const int32_t k = candidate[i];
    const int32_t m = magnitude[k];
    int32_t nearest = (2 * m + step) / (2 * step);
    if (nearest > largest_level) nearest = largest_level;
    int64_t state_cost = INT64_MAX;
    int16_t state_from = 0;
    int16_t state_level = 0;
    for (int32_t level = nearest; level >= 1 && level >= nearest - 1; --level) {
      const int64_t e = int64_t(m) - int64_t(level) * step;
      const int64_t error = e * e * w2[k];
      const int signed_level = negative[k] ? -level : level;
      for (int p = 0; p <= i; ++p) {
        const int32_t previous = p == 0 ? 0 : candidate[p - 1];
        if (best[p] == INT64_MAX) continue;
        const int32_t run = k - previous - 1;
        const int64_t c = best[p] + (zero_sum[k - 1] - zero_sum[previous]) + error +
                          lambda * run_level_lengths[code_index(run, signed_level)];
        if (c < state_cost) {
          state_cost = c;
          state_from = int16_t(p);
          state_level = int16_t(signed_level);
        }
      }
    }
    best[i + 1] = state_cost;
    from[i + 1] = state_from;
    chosen[i + 1] = state_level;
  }

  // The best place to end.
  int end_state = 0;
  int64_t end_cost = zero_sum[63];
  for (int i = 1; i <= candidates; ++i) {
    const int64_t c = best[i] + (zero_sum[63] - zero_sum[candidate[i - 1]]);
    if (c < end_cost) {
      end_cost = c;
      end_state = i;
    }
  }

  // Back along the path, then the list in scan order.
  int16_t path[64];
  int n = 0;
  for (int s = end_state; s != 0; s = from[s]) path[n++] = int16_t(s);
  int32_t previous = 0;
  int32_t bits = 0;
  run_level* out = block.run_level_list;
  for (int j = n - 1; j >= 0; --j) {
    const int s = path[j];
    const int32_t k = candidate[s - 1];
    const int32_t run = k - previous - 1;
    *out++ = run_level{int16_t(run), chosen[s]};
    bits += run_level_lengths[code_index(run, chosen[s])];
    previous = k;
  }
  *out = run_level{64, 0};
  block.ac_bits = bits;
  cost = end_cost;
  return bits;
}

int64_t rdo_block_lambda(const rdo_settings& settings, const block_record& block, int b,
                         int32_t quant_index) {
  const int64_t lambda = rdo_lambda(settings, quant_index);
  // A block whose error counts w times sees lambda / w instead, which compares the same
  // costs.
  if (b >= 6) return lambda * 16 / settings.cb_weight;
  if (b >= 4) return lambda * 16 / settings.cr_weight;
  if (settings.quiet_weight <= 0) return lambda;
  // weight (64 + 4 w) / 64 with w = quiet_weight x 16 / (16 + activity), in 64ths
  const int64_t w = 64 + int64_t(settings.quiet_weight) * 64 / (16 + block.block_activity) * 4;
  return lambda * 64 / w;
}

namespace {

// The largest activity whose levels stay within +-255 at each quant_index and class.
struct class_ceilings {
  int32_t of[16][4];
};
constexpr class_ceilings build_class_ceilings() {
  class_ceilings t{};
  for (int q = 0; q < 16; ++q)
    for (int c = 0; c < 4; ++c) {
      const int32_t step = step_multiplier[matrix_level[q][c]];
      t.of[q][c] = largest_level * step + step / 2;
    }
  return t;
}
constexpr class_ceilings class_ceiling = build_class_ceilings();

// The finest class at quant_index q whose step keeps every level of a block of this activity
// within +-255 (the ceilings grow along each row).
int finest_allowed_class(int32_t activity, int q) {
  const int32_t* const ceiling = class_ceiling.of[q];
  return (activity > ceiling[0]) + (activity > ceiling[1]) + (activity > ceiling[2]);
}

// The mask of the AC elements whose magnitude reaches first_nonzero (1..2047).
uint64_t coded_elements(const int16_t* coefficients, int32_t first_nonzero) {
  uint64_t mask = 0;
#if defined(__SSE2__)
  const __m128i below = _mm_set1_epi16(int16_t(first_nonzero - 1));
  const __m128i above = _mm_set1_epi16(int16_t(1 - first_nonzero));
  for (int i = 0; i < 4; ++i) {
    const auto* source = reinterpret_cast<const __m128i*>(coefficients + 16 * i);
    const __m128i a = _mm_load_si128(source), b = _mm_load_si128(source + 1);
    const __m128i ma = _mm_or_si128(_mm_cmpgt_epi16(a, below), _mm_cmplt_epi16(a, above));
    const __m128i mb = _mm_or_si128(_mm_cmpgt_epi16(b, below), _mm_cmplt_epi16(b, above));
    mask |= uint64_t(uint32_t(_mm_movemask_epi8(_mm_packs_epi16(ma, mb)))) << (16 * i);
  }
#else
  for (int e = 0; e < 64; ++e)
    mask |= uint64_t{coefficients[e] >= first_nonzero || coefficients[e] <= -first_nonzero} << e;
#endif
  return mask & ~uint64_t{1};  // the DC is never quantised
}

// The scan position of each element.
struct scan_positions {
  uint8_t of[64];
};
constexpr scan_positions build_scan_positions() {
  scan_positions t{};
  for (int k = 0; k < 64; ++k) t.of[scan_order[k]] = uint8_t(k);
  return t;
}
constexpr scan_positions scan_position = build_scan_positions();

// The costs of coding the block at matrix levels `finer` and `coarser` (finer < coarser) with
// the default quantiser, less that of coding every AC coefficient as 0 (which all classes
// share): each coded level adds the error it changes, and lambda times the bits of its code;
// 0 where nothing is coded. One walk over the finer level's coded positions: the coarser
// level codes a subset of them, as its smallest non-zero magnitude is larger.
struct class_costs {
  int64_t finer, coarser;
};
class_costs two_class_costs(const block_record& block, int finer, int coarser, const int32_t* w2,
                            int64_t lambda) {
  const table_limits& limits = level_limits.level[finer];
  if (block.block_activity < limits.first_nonzero) return {0, 0};
  // The positions the finer level codes, in scan order. A chroma block codes a few
  // coefficients at most, so each is moved to its scan position on its own.
  uint64_t nonzero = 0;
  for (uint64_t elements = coded_elements(block.coefficients, limits.first_nonzero); elements != 0;
       elements &= elements - 1)
    nonzero |= uint64_t{1} << scan_position.of[__builtin_ctzll(elements)];
  const int16_t* const lut = level_luts.level_lut[finer] + level_lut_offset;
  // The coarser level looks up the coefficients as limited to the finer one's range: the two
  // differ only where the finer level would pass +-255.
  const int16_t* const coarser_lut = level_luts.level_lut[coarser] + level_lut_offset;
  const int32_t step = step_multiplier[finer];
  const int32_t coarser_step = step_multiplier[coarser];
  int64_t error = 0, coarser_error = 0;
  int32_t bits = 0, coarser_bits = 0;
  int32_t next = 1;
  uint64_t coarser_nonzero = 0;
  for (uint64_t left = nonzero; left != 0; left &= left - 1) {
    const int32_t k = __builtin_ctzll(left);
    const int e = scan_order[k];
    const int32_t u = block.coefficients[e];
    const int32_t x = u < limits.low ? limits.low : u > limits.high ? limits.high : u;
    const int32_t l = lut[x];
    bits += run_level_lengths[code_index(k - next, l)];
    next = k + 1;
    // (u - l S)^2 - u^2 = l S (l S - 2u), within 32 bits for every 16-bit u
    const int32_t coded = l * step;
    error += int64_t(coded * (coded - 2 * u)) * w2[e];
    coarser_nonzero |= uint64_t{coarser_lut[x] != 0} << k;
  }
  next = 1;
  for (; coarser_nonzero != 0; coarser_nonzero &= coarser_nonzero - 1) {
    const int32_t k = __builtin_ctzll(coarser_nonzero);
    const int e = scan_order[k];
    const int32_t u = block.coefficients[e];
    const int32_t x = u < limits.low ? limits.low : u > limits.high ? limits.high : u;
    const int32_t m = coarser_lut[x];
    coarser_bits += run_level_lengths[code_index(k - next, m)];
    next = k + 1;
    const int32_t coded = m * coarser_step;
    coarser_error += int64_t(coded * (coded - 2 * u)) * w2[e];
  }
  return {error + lambda * bits, coarser_error + lambda * coarser_bits};
}

}  // namespace

chroma_lambda_table chroma_lambdas(const rdo_settings& settings) {
  chroma_lambda_table t{};
  const block_record unused{};  // the chroma lambdas do not depend on the block
  for (int q = 0; q < 16; ++q) {
    const int64_t scale = q <= settings.fine_quant_index ? settings.fine_chroma_scale : 1;
    t.cr[q] = rdo_block_lambda(settings, unused, 4, q) * scale;
    t.cb[q] = rdo_block_lambda(settings, unused, 6, q) * scale;
  }
  return t;
}

void cost_classes(mb_record& record, const rdo_settings& settings,
                  const chroma_lambda_table& lambdas) {
  const int q = record.quant_index;
  for (int b = 0; b < 8; ++b) {
    block_record& block = record.blocks[b];
    int first = finest_allowed_class(block.block_activity, q);
    if (b < 4 && settings.luma_search == 0) {
      block.block_class = uint8_t(first);
      continue;
    }
    // Cb blocks gain nothing from class 0, so their search starts at class 1.
    if (b >= 6 && first == 0) first = 1;
    const int32_t* const w2 = element_weights.squared[b >= 4 ? 1 : 0];
    const int64_t lambda = b >= 6   ? lambdas.cb[q]
                           : b >= 4 ? lambdas.cr[q]
                                    : rdo_block_lambda(settings, block, b, q);
    // Of the finest two classes, the one of least cost; where the two share a matrix level, or
    // the finer one codes nothing (as every coarser one then does), the finer one.
    int best_class = first;
    if (first < 3 && matrix_level[q][first + 1] != matrix_level[q][first]) {
      const class_costs costs =
          two_class_costs(block, matrix_level[q][first], matrix_level[q][first + 1], w2, lambda);
      if (costs.finer != 0 && costs.coarser < costs.finer) best_class = first + 1;
    }
    block.block_class = uint8_t(best_class);
  }
}

int32_t rdo_quantise_mb(mb_record& record, int32_t quant_index, const rdo_settings& settings) {
  int32_t sum = 0;
  for (int b = 0; b < 8; ++b) {
    block_record& block = record.blocks[b];
    const bool chroma = b >= 4;
    // The finest class whose step keeps every level within +-255.
    int first = 0;
    while (first < 3 && block.block_activity >
                            largest_level * step_multiplier[matrix_level[quant_index][first]] +
                                step_multiplier[matrix_level[quant_index][first]] / 2)
      ++first;
    const int64_t block_lambda = rdo_block_lambda(settings, block, b, quant_index);
    int64_t best_cost = INT64_MAX;
    int best_class = first;
    for (int c = first; c < 4; ++c) {
      if (c > first && matrix_level[quant_index][c] == matrix_level[quant_index][c - 1]) continue;
      int64_t cost = 0;
      rdo_quantise_block(block, matrix_level[quant_index][c], chroma, block_lambda, cost);
      if (cost < best_cost) {
        best_cost = cost;
        best_class = c;
      }
    }
    int64_t unused = 0;
    sum += rdo_quantise_block(block, matrix_level[quant_index][best_class], chroma, block_lambda,
                              unused);
    block.block_class = uint8_t(best_class);
  }
  record.packed_valid = 0;
  return sum;
}

}  // namespace zok
