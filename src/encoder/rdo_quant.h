// SPDX-License-Identifier: BSD-2-Clause
// Rate-distortion optimised quantisation for the tuned encode: the levels of a block (and where
// it ends) that minimise squared error plus lambda times the bits of their codes, and the
// block class chosen the same way.
#pragma once

#include <cstdint>

#include "encoder/records.h"

namespace zok {

struct rdo_settings {
  // lambda = lambda_scale x 16 x (step of the macroblock's class-1 level)^2, in the units of
  // the squared error below.
  int64_t lambda_scale;
  // The squared error of the Cr and the Cb blocks counts cr_weight / 16 and cb_weight / 16 times
  // that of luma.
  int32_t cr_weight;
  int32_t cb_weight;
  // Where luma blocks are searched, quiet ones (where errors show most) count more: the error
  // weighs 1 + quiet_weight / 4 x 16 / (16 + its activity).
  int32_t quiet_weight;
  // 0: every trial of rate control quantises by cost (levels, block end and class; many
  // times slower); 1: classes by cost once per macroblock (cost_classes), then the default
  // quantiser and rate control.
  int32_t mode;
  // Mode 1's luma blocks: 0 takes the finest class that keeps the levels within the code's
  // range, without a search; 1 searches them by cost as the chroma blocks.
  int32_t luma_search;
  // At quant_index fine_quant_index and below, mode 1's chroma lambdas are fine_chroma_scale
  // times larger: there the rounding of the transforms is much of the error, which the
  // coefficients' error leaves out, so finer chroma steps gain less than it says.
  int32_t fine_quant_index;
  int32_t fine_chroma_scale;
};

inline constexpr rdo_settings default_rdo_settings = {7, 28, 8, 32, 1, 0, 1, 3};

// The lambda that a macroblock at quant_index uses for all its blocks.
int64_t rdo_lambda(const rdo_settings& settings, int32_t quant_index);

// Quantises the block at matrix_level by rate-distortion cost: rewrites its run_level_list
// (terminated by run 64) and ac_bits, returns the bits and stores the cost (squared error in
// the weighted-coefficient domain x weight^2, plus lambda x bits) in cost. chroma selects the
// chroma weights. Plain integer arithmetic: the same result on every processor.
int32_t rdo_quantise_block(block_record& block, int32_t matrix_level, bool chroma, int64_t lambda,
                           int64_t& cost);

// The eight blocks at quant_index, each at the class of least cost among those that keep its
// levels within the code's range; stores each block's class, list and ac_bits and returns the
// sum of the bits. The record's packed bits are marked stale.
int32_t rdo_quantise_mb(mb_record& record, int32_t quant_index, const rdo_settings& settings);

// The lambda of block b of the record at quant_index, its error weight folded in.
int64_t rdo_block_lambda(const rdo_settings& settings, const block_record& block, int b,
                         int32_t quant_index);

// Mode 1's classes at the record's quant_index, among those that keep a block's levels within
// the code's range: for each chroma block the one of least cost (squared error + lambda x
// bits, with the default quantiser) of the finest two (Cb from class 1 up); for luma blocks
// the finest allowed (see rdo_settings::luma_search).
// The chroma lambdas of cost_classes by quant_index, made once per frame.
struct chroma_lambda_table {
  int64_t cr[16], cb[16];
};
chroma_lambda_table chroma_lambdas(const rdo_settings& settings);

void cost_classes(mb_record& record, const rdo_settings& settings,
                  const chroma_lambda_table& lambdas);

}  // namespace zok
