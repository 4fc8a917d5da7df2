// The three per-macroblock reconstruction routines: one coefficient decode, then the inverse
// transforms of the blocks, two per call, into their fixed places in the pixel area.
#include "decoder/reconstruct_mb.h"

#include "decoder/decoder_kernels.h"
#include "reconstruct/idct_kernels.h"
#include "zok.h"

namespace zok {
namespace {

using reduced_pair = idct_kernels::reduced_pair;

// Four reduced-size pairs in the places of the half-width layout: blocks 0 and 1 at top and
// top + 4, 2 and 3 at lower and lower + 4, Cr and Cb (4 and 6, 5 and 7) 8 bytes apart.
void reduced_pairs(mb_work* work, reduced_pair upper, reduced_pair lower_pair, uint8_t* top,
                   uint8_t* lower) {
  upper(work->blocks[0], work->blocks[1], top, top + 4);
  lower_pair(work->blocks[2], work->blocks[3], lower, lower + 4);
  upper(work->blocks[4], work->blocks[6], top + 16, top + 24);
  lower_pair(work->blocks[5], work->blocks[7], lower + 16, lower + 24);
}

// The sample at (row, byte) of the pixel area.
uint8_t* at(mb_work* work, int row, int byte) { return &work->pixels[row][byte]; }

}  // namespace

// Blocks 0 and 1, 2 and 3 lie side by side, and so do Cr and Cb (4 and 6, 5 and 7); the
// destinations of blocks 2, 3, 5 and 7 start on the first row of the lower ones.
owed_transforms full_transforms(mb_work* work, bool field) {
  return {field ? idct_slots.idct_full_field_pair : idct_slots.idct_full_frame_pair, at(work, 0, 0),
          at(work, field ? 1 : 8, 0)};
}

void reconstruct_mb_full(mb_work* work) {
  const bool field = decoder_slots.decode_mb_coefficients(work) != 0;
  finish_mb_full(work, field);
}

void finish_mb_full(mb_work* work, bool field) {
  const owed_transforms owed = full_transforms(work, field);
  owed.pair(work->blocks[0], work->blocks[1], owed.upper);
  owed.pair(work->blocks[2], work->blocks[3], owed.lower);
  owed.pair(work->blocks[4], work->blocks[6], owed.upper + 16);
  owed.pair(work->blocks[5], work->blocks[7], owed.lower + 16);
}

namespace {

// Entered by a tail call once the coefficients are decoded, so that its frame is not on the
// stack while they are.
[[gnu::noinline]] void half_width_transforms(mb_work* work, bool field) {
  const reduced_pair pair =
      field ? idct_slots.idct_half_field_pair : idct_slots.idct_half_frame_pair;
  reduced_pairs(work, pair, pair, at(work, 0, 0), at(work, field ? 1 : 8, 0));
}

}  // namespace

void reconstruct_mb_half_width(mb_work* work) {
  half_width_transforms(work, decoder_slots.decode_mb_coefficients(work) != 0);
}

namespace {

// The three quarter-size cases, each entered by a tail call once the coefficients are decoded,
// so that only one of them has a frame at a time and each keeps few values live.
[[gnu::noinline]] void quarter_merged(mb_work* work, bool field) {
  // Both fields merged: a frame block gives rows 0-3 or 4-7, a field block every other row.
  const reduced_pair upper =
      field ? idct_slots.idct_quarter_field_top_pair : idct_slots.idct_quarter_frame_pair;
  const reduced_pair lower =
      field ? idct_slots.idct_quarter_field_bottom_pair : idct_slots.idct_quarter_frame_pair;
  reduced_pairs(work, upper, lower, at(work, 0, 0), at(work, field ? 1 : 4, 0));
}

[[gnu::noinline]] void quarter_one_field_of_field_mb(mb_work* work, bool first_field) {
  // The chosen field's four blocks hold all eight of its lines; the other four were read only
  // to keep the bit position and are left untransformed.
  const reduced_pair pair = idct_slots.idct_half_frame_pair;
  uint8_t* const top = at(work, 0, 0);
  const int k = first_field ? 0 : 1;
  pair(work->blocks[0 + 2 * k], work->blocks[1 + 2 * k], top, top + 4);
  pair(work->blocks[4 + k], work->blocks[6 + k], top + 16, top + 24);
}

[[gnu::noinline]] void quarter_one_field_of_frame_mb(mb_work* work, bool first_field) {
  const reduced_pair pair = first_field ? idct_slots.idct_quarter_top_lines_pair
                                        : idct_slots.idct_quarter_bottom_lines_pair;
  reduced_pairs(work, pair, pair, at(work, 0, 0), at(work, 4, 0));
}

}  // namespace

void reconstruct_mb_quarter(uint32_t flags, mb_work* work) {
  const bool field = decoder_slots.decode_mb_coefficients(work) != 0;
  if (!(flags & ZOK_DECODE_SINGLE_FIELD)) return quarter_merged(work, field);
  const bool first_field = (flags & ZOK_DECODE_FIRST_FIELD) != 0;
  if (field) return quarter_one_field_of_field_mb(work, first_field);
  return quarter_one_field_of_frame_mb(work, first_field);
}

}  // namespace zok
