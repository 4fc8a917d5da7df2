// SPDX-License-Identifier: BSD-2-Clause
// Rate control for one group. The records keep a staircase of quant_index values (v for the
// first records, v + 1 for the last few); refinement lowers them from the first record at
// v + 1 onwards and coarsening raises them backwards from the one before it, both wrapping, so
// the staircase survives every step and the same positions of consecutive groups move first.
#include "encoder/rate_control.h"

#include <cassert>

#include "encoder/encoder_kernels.h"
#include "encoder/quantise.h"

namespace zok {
namespace {

// Walks records forwards from start, lowering one quant_index per step while the group still
// fits. The record whose trial failed is quantised again at the value it keeps, so its lists
// match what is coded. A record that stops the walk by being at the limit has had no trial:
// its lists are still those of its quant_index, and quantising it again would give the same
// lists and count, so that is skipped.
int32_t refine(mb_record* records, int32_t count, int32_t min_quant_index, int32_t bit_budget,
               int32_t start, int32_t total) {
  int32_t i = start;
  for (;;) {
    mb_record& r = records[i];
    if (r.quant_index == min_quant_index) return total;
    const int32_t trial = encoder_slots.quantise_mb(r, r.quant_index - 1);
    total += trial - r.mb_bits;
    r.mb_bits = trial;
    if (total > bit_budget) break;
    --r.quant_index;
    i = i + 1 == count ? 0 : i + 1;
  }
  mb_record& stop = records[i];
  const int32_t kept = encoder_slots.quantise_mb(stop, stop.quant_index);
  total += kept - stop.mb_bits;
  stop.mb_bits = kept;
  return total;
}

}  // namespace

int32_t choose_quant(mb_record* records, int32_t count, int32_t min_quant_index,
                     int32_t bit_budget) {
  for (int32_t i = 0; i < count; ++i) {
    mb_record& r = records[i];
    r.mb_bits = encoder_slots.quantise_mb(r, r.quant_index);
  }
  return choose_quant_evaluated(records, count, min_quant_index, bit_budget);
}

int32_t choose_quant_evaluated(mb_record* records, int32_t count, int32_t min_quant_index,
                               int32_t bit_budget) {
  assert(count >= 1);
  int32_t total = 0;
  int32_t quant_sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    const mb_record& r = records[i];
    assert(r.quant_index >= min_quant_index && r.quant_index <= coarsest_quant_index);
    total += r.mb_bits;
    quant_sum += r.quant_index;
  }
  // The first record of the staircase's upper step, or record 0 when all are equal.
  const int32_t start = count - 1 - (count - 1 + quant_sum) % count;

  if (total <= bit_budget) return refine(records, count, min_quant_index, bit_budget, start, total);

  // Coarsen: one step per record, backwards from the record before start. Reaching record 0
  // again with it at 15 means every record is at 15.
  for (int32_t i = start;;) {
    if (i > 0) {
      --i;
    } else {
      if (records[0].quant_index == coarsest_quant_index) break;
      i = count - 1;
    }
    mb_record& r = records[i];
    assert(r.quant_index < coarsest_quant_index);
    ++r.quant_index;
    const int32_t trial = encoder_slots.quantise_mb(r, r.quant_index);
    total += trial - r.mb_bits;
    r.mb_bits = trial;
    if (total <= bit_budget) return total;
  }

  // Every record at 15: move blocks to the coarsest class, from the end of the group back.
  const int16_t* const coarsest = level_lut(coarsest_matrix_level);
  for (int32_t i = count - 1; i >= 0; --i) {
    for (int32_t b = 7; b >= 0; --b) {
      block_record& block = records[i].blocks[b];
      if (block.block_class == 3) continue;
      block.block_class = 3;
      records[i].packed_valid = 0;  // the packed bits are those of the old class
      const int32_t before = block.ac_bits;
      total += quantise_block(block, coarsest) - before;
      if (total <= bit_budget) return total;
    }
  }

  // Last resort: drop whole blocks' AC coefficients, in the same order.
  for (int32_t i = count - 1; i >= 0; --i) {
    for (int32_t b = 7; b >= 0; --b) {
      block_record& block = records[i].blocks[b];
      records[i].packed_valid = 0;
      total -= block.ac_bits;
      block.ac_bits = 0;
      block.run_level_list[0] = run_level{64, 0};
      if (total <= bit_budget) return total;
    }
  }
  return total;
}

}  // namespace zok
