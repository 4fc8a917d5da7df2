// SPDX-License-Identifier: BSD-2-Clause
// The three per-macroblock reconstruction routines: one coefficient decode, then the inverse
// transforms of the blocks, four per call (one band), into their fixed places in the pixel
// area; and the transforms that the frame decoder owes one macroblock behind.
#include "decoder/reconstruct_mb.h"

#include "decoder/decoder_kernels.h"
#include "reconstruct/idct_kernels.h"
#include "zok.h"

namespace zok {
namespace {

using reduced_quad = idct_kernels::reduced_quad;

// The sample at (row, byte) of the pixel area.
uint8_t* at(mb_work* work, int row, int byte) { return &work->pixels[row][byte]; }

}  // namespace

// Blocks 0 and 1, 2 and 3 lie side by side, and so do Cr and Cb (4 and 6, 5 and 7); the
// destinations of blocks 2, 3, 5 and 7 start on the first row of the lower ones.
owed_transforms full_transforms(mb_work* work, bool field) {
  return {field ? idct_slots.idct_full_field_pair : idct_slots.idct_full_frame_pair,
          field ? idct_slots.idct_full_field_quad : idct_slots.idct_full_frame_quad, at(work, 0, 0),
          at(work, field ? 1 : 8, 0)};
}

void reconstruct_mb_full(mb_work* work) {
  const bool field = decoder_slots.decode_mb_coefficients(work) != 0;
  finish_mb_full(work, field);
}

void finish_mb_full(mb_work* work, bool field) {
  const owed_transforms owed = full_transforms(work, field);
  int16_t(*const b)[64] = work->blocks;
  owed.quad(b[0], b[1], b[4], b[6], owed.upper);
  owed.quad(b[2], b[3], b[5], b[7], owed.lower);
}

// Half width: every block through the half-size transform of its kind, at its full-size rows
// (a field macroblock's lower blocks start on the second row and interleave).
owed_reduced_transforms half_width_transforms(mb_work* work, bool field) {
  const reduced_quad quad =
      field ? idct_slots.idct_half_field_quad : idct_slots.idct_half_frame_quad;
  return {quad, quad, at(work, 0, 0), at(work, field ? 1 : 8, 0)};
}

owed_reduced_transforms quarter_transforms(uint32_t flags, mb_work* work, bool field) {
  uint8_t* const top = at(work, 0, 0);
  if (!(flags & ZOK_DECODE_SINGLE_FIELD)) {
    // Both fields merged: a frame block gives rows 0-3 or 4-7, a field block every other row.
    if (field) {
      return {idct_slots.idct_quarter_field_top_quad, idct_slots.idct_quarter_field_bottom_quad,
              top, at(work, 1, 0)};
    }
    return {idct_slots.idct_quarter_frame_quad, idct_slots.idct_quarter_frame_quad, top,
            at(work, 4, 0)};
  }
  // Of a field macroblock the next call decodes only the chosen field's four blocks (0, 1, 4, 6
  // or 2, 3, 5, 7), which hold all eight of its lines; it steps over the other four, which only
  // keep the bit position, and they are left untransformed.
  const bool first_field = (flags & ZOK_DECODE_FIRST_FIELD) != 0;
  const uint32_t skip = first_field ? second_field_blocks : first_field_blocks;
  if (field) {
    const reduced_quad quad = idct_slots.idct_half_frame_quad;
    return first_field ? owed_reduced_transforms{quad, nullptr, top, top, skip}
                       : owed_reduced_transforms{nullptr, quad, top, top, skip};
  }
  const reduced_quad quad = first_field ? idct_slots.idct_quarter_top_lines_quad
                                        : idct_slots.idct_quarter_bottom_lines_quad;
  return {quad, quad, top, at(work, 4, 0), skip};
}

namespace {

// Entered by a tail call once the coefficients are decoded, so that its frame is not on the
// stack while they are.
[[gnu::noinline]] void finish_half_width(mb_work* work, bool field) {
  run_owed_reduced(work, half_width_transforms(work, field));
}
[[gnu::noinline]] void finish_quarter(uint32_t flags, mb_work* work, bool field) {
  run_owed_reduced(work, quarter_transforms(flags, work, field));
}

}  // namespace

void reconstruct_mb_half_width(mb_work* work) {
  finish_half_width(work, decoder_slots.decode_mb_coefficients(work) != 0);
}

void reconstruct_mb_quarter(uint32_t flags, mb_work* work) {
  const bool field = decoder_slots.decode_mb_coefficients(work) != 0;
  finish_quarter(flags, work, field);
}

}  // namespace zok
