// SPDX-License-Identifier: BSD-2-Clause
// Macroblock analysis: field decision, the eight forward transforms, the red test of the Cr
// blocks and the class of every block.
#include "encoder/analyse.h"

#include <cstddef>

#include "encoder/encoder_kernels.h"
#include "zok.h"

namespace zok {
namespace {

constexpr int32_t field_threshold = 40;  // a measure of exactly 40 stays a frame macroblock

// A lower class selects a finer matrix level: quiet blocks, where errors show most, get the
// finer classes; Cr blocks in strongly red regions finer ones still. Each class is a count of
// the thresholds the activity reaches, with no branch: activities vary from block to block in
// no order a processor could foresee.
uint8_t luma_class(int32_t activity) {  // 0 below 16, 1 below 48, 2 below 1012, else 3
  return uint8_t((activity >= 16) + (activity >= 48) + (activity >= 1012));
}
uint8_t cr_class(int32_t activity, bool red) {
  // Red: 0 below 252, 1 below 508, 2 below 1012, else 3. Otherwise 1 below 16, 2 below 96,
  // else 3.
  const int red_class = (activity >= 252) + (activity >= 508) + (activity >= 1012);
  const int other_class = 1 + (activity >= 16) + (activity >= 96);
  return uint8_t(red ? red_class : other_class);
}
uint8_t cb_class(int32_t activity) { return uint8_t(2 + (activity >= 16)); }

}  // namespace

void analyse_mb(const mb_input& input, mb_record& record, uint32_t flags) {
  const int16_t* first = &input.values[0][0];
  bool field = false;
  if (!(flags & ZOK_ENCODE_FRAME_DCT_ONLY)) {
    field = encoder_slots.field_measure(first) > field_threshold;
  }
  record.field_dct = field ? 1 : 0;

  // Blocks 2, 3, 5 and 7 start on row 8 of a frame macroblock, on row 1 (the second field)
  // of a field macroblock; both kinds read eight rows at their pitch.
  const ptrdiff_t pitch = field ? 64 : 32;
  const int16_t* second = &input.values[field ? 1 : 8][0];
  block_record* b = record.blocks;
  const auto luma = field ? encoder_slots.fdct_luma_field_quad : encoder_slots.fdct_luma_frame_quad;
  const auto chroma =
      field ? encoder_slots.fdct_chroma_field_quad : encoder_slots.fdct_chroma_frame_quad;
  // Blocks 0 and 1, 2 and 3 lie side by side, and so do Cr and Cb (4 and 6, 5 and 7).
  fdct_quad_activities a = luma(first, second, b[0].coefficients, b[1].coefficients,
                                b[2].coefficients, b[3].coefficients);
  for (int k = 0; k < 4; ++k) b[k].block_activity = a.block[k];
  a = chroma(first + 16, second + 16, b[4].coefficients, b[6].coefficients, b[5].coefficients,
             b[7].coefficients);
  b[4].block_activity = a.block[0];
  b[6].block_activity = a.block[1];
  b[5].block_activity = a.block[2];
  b[7].block_activity = a.block[3];

  b[4].red_flag = uint8_t(encoder_slots.chroma_red_test(first + 16, int32_t(pitch)));
  b[5].red_flag = uint8_t(encoder_slots.chroma_red_test(second + 16, int32_t(pitch)));

  for (int k = 0; k < 4; ++k) b[k].block_class = luma_class(b[k].block_activity);
  b[4].block_class = cr_class(b[4].block_activity, b[4].red_flag != 0);
  b[5].block_class = cr_class(b[5].block_activity, b[5].red_flag != 0);
  b[6].block_class = cb_class(b[6].block_activity);
  b[7].block_class = cb_class(b[7].block_activity);
}

}  // namespace zok
