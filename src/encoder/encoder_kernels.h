// SPDX-License-Identifier: BSD-2-Clause
// The encoder's kernel table: the forward transforms of one and of two blocks per call, the
// two measures of macroblock analysis, the macroblock quantiser of rate control and the group
// writer, in each row, and the live slots the library fills from one row.
#pragma once

#include <cstdint>

#include "encoder/coder.h"
#include "encoder/fdct.h"
#include "encoder/records.h"
#include "format/kernel_rows.h"

namespace zok {

struct encoder_kernels {
  using fdct = int32_t (*)(const int16_t* source, int16_t* coefficients);
  // Two blocks side by side, the right one's columns 8 values after the left one's (a luma
  // pair or a Cr/Cb pair of mb_input): the same coefficients and activities as two calls of
  // the single kernel of the same name. A row without a faster pair holds a wrapper that makes
  // those two calls.
  using fdct_pair = fdct_activities (*)(const int16_t* source, int16_t* left, int16_t* right);
  // Two pairs, the first at `first` into a and b, the second at `second` into c and d: the
  // same as the pair kernel of the same name at each. A row without a faster quad holds a
  // wrapper that makes those two calls.
  using fdct_quad = fdct_quad_activities (*)(const int16_t* first, const int16_t* second,
                                             int16_t* a, int16_t* b, int16_t* c, int16_t* d);

  fdct fdct_luma_frame;
  fdct fdct_luma_field;
  fdct fdct_chroma_frame;
  fdct fdct_chroma_field;
  fdct_pair fdct_luma_frame_pair;
  fdct_pair fdct_luma_field_pair;
  fdct_pair fdct_chroma_frame_pair;
  fdct_pair fdct_chroma_field_pair;
  fdct_quad fdct_luma_frame_quad;
  fdct_quad fdct_luma_field_quad;
  fdct_quad fdct_chroma_frame_quad;
  fdct_quad fdct_chroma_field_quad;
  int32_t (*field_measure)(const int16_t* mb_input);
  int32_t (*chroma_red_test)(const int16_t* source, int32_t pitch);
  // mb_ac_bits: the eight blocks quantised at a quant_index, their lists and the sum of bits.
  int32_t (*quantise_mb)(mb_record& record, int32_t quant_index);
  // write_group: the macroblocks' codes packed into the bit writer.
  void (*write_group)(bit_writer& writer, const mb_record* first, const mb_record* end);
};

// Constant rows by kernel_row.
extern const encoder_kernels encoder_rows[kernel_row_count];
// The live slots.
extern encoder_kernels encoder_slots;

}  // namespace zok
