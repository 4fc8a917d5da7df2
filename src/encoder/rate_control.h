// SPDX-License-Identifier: BSD-2-Clause
// Rate control: fits one group's run/level codes into its bit budget by stepping the
// macroblocks' quant_index one record at a time, then coarsening classes, then dropping AC.
#pragma once

#include <cstdint>

#include "encoder/records.h"

namespace zok {

inline constexpr int32_t coarsest_quant_index = 15;

// records: the group's count (1..25) analysed records, in coding order, whose quant_index
// values (all within min_quant_index..15) carry over from the previous group. Adjusts
// quant_index, block_class and the run/level lists in place so that on return every list
// belongs to its macroblock's final quant_index and its block's final class. Returns the
// group's total ac_bits as finally coded (at most bit_budget unless every AC was dropped).
int32_t choose_quant(mb_record* records, int32_t count, int32_t min_quant_index,
                     int32_t bit_budget);

// choose_quant for records that are already quantised at their quant_index, each with its
// mb_bits (the encode driver quantises every macroblock right after its analysis, while its
// coefficients are still at hand): the same result, without evaluating them again.
int32_t choose_quant_evaluated(mb_record* records, int32_t count, int32_t min_quant_index,
                               int32_t bit_budget);

}  // namespace zok
