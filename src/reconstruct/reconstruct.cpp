// The three per-macroblock reconstruction routines: one coefficient decode, then one inverse
// transform per block into its fixed place in the pixel area.
#include "reconstruct/reconstruct.h"

#include "api/kernels.h"
#include "zok.h"

namespace zok {
namespace {

using transform = void (*)(int16_t* block, uint8_t* destination);
using pair_transform = void (*)(int16_t* left, int16_t* right, uint8_t* destination);

// The sample at (row, byte) of the pixel area.
uint8_t* at(mb_work* work, int row, int byte) { return &work->pixels[row][byte]; }

}  // namespace

// The destinations of blocks 2, 3, 5 and 7 are taken from one pointer to their first row, so
// that only the work area, that row and the routine stay live across the calls: the call's
// stack stays small.
void reconstruct_mb_full(mb_work* work) {
  const bool field = decoder_slots.decode_mb_coefficients(work) != 0;
  const transform idct = field ? decoder_slots.idct_full_field : decoder_slots.idct_full_frame;
  uint8_t* const upper = at(work, 0, 0);
  uint8_t* const lower = at(work, field ? 1 : 8, 0);  // first row of blocks 2, 3, 5 and 7
  const decoder_pair_kernels& pairs = decoder_pair_slots;
  const pair_transform pair = field ? pairs.idct_full_field : pairs.idct_full_frame;
  if (pair != nullptr &&
      idct == (field ? pairs.singles.idct_full_field : pairs.singles.idct_full_frame)) {
    // Blocks 0 and 1, 2 and 3 lie side by side, and so do Cr and Cb (4 and 6, 5 and 7).
    pair(work->blocks[0], work->blocks[1], upper);
    pair(work->blocks[2], work->blocks[3], lower);
    pair(work->blocks[4], work->blocks[6], upper + 16);
    pair(work->blocks[5], work->blocks[7], lower + 16);
    return;
  }
  idct(work->blocks[0], upper);
  idct(work->blocks[1], upper + 8);
  idct(work->blocks[2], lower);
  idct(work->blocks[3], lower + 8);
  idct(work->blocks[4], upper + 16);
  idct(work->blocks[5], lower + 16);
  idct(work->blocks[6], upper + 24);
  idct(work->blocks[7], lower + 24);
}

void reconstruct_mb_half_width(mb_work* work) {
  const bool field = decoder_slots.decode_mb_coefficients(work) != 0;
  const transform idct = field ? decoder_slots.idct_half_field : decoder_slots.idct_half_frame;
  uint8_t* const upper = at(work, 0, 0);
  uint8_t* const lower = at(work, field ? 1 : 8, 0);
  idct(work->blocks[0], upper);
  idct(work->blocks[1], upper + 4);
  idct(work->blocks[2], lower);
  idct(work->blocks[3], lower + 4);
  idct(work->blocks[4], upper + 16);
  idct(work->blocks[5], lower + 16);
  idct(work->blocks[6], upper + 24);
  idct(work->blocks[7], lower + 24);
}

namespace {

// The three quarter-size cases, each entered by a tail call once the coefficients are decoded,
// so that only one of them has a frame at a time and each keeps few values live.
[[gnu::noinline]] void quarter_merged(mb_work* work, bool field) {
  // Both fields merged: a frame block gives rows 0-3 or 4-7, a field block every other row.
  const transform upper =
      field ? decoder_slots.idct_quarter_field_top : decoder_slots.idct_quarter_frame;
  const transform lower_idct =
      field ? decoder_slots.idct_quarter_field_bottom : decoder_slots.idct_quarter_frame;
  uint8_t* const top = at(work, 0, 0);
  uint8_t* const lower = at(work, field ? 1 : 4, 0);
  upper(work->blocks[0], top);
  upper(work->blocks[1], top + 4);
  lower_idct(work->blocks[2], lower);
  lower_idct(work->blocks[3], lower + 4);
  upper(work->blocks[4], top + 16);
  lower_idct(work->blocks[5], lower + 16);
  upper(work->blocks[6], top + 24);
  lower_idct(work->blocks[7], lower + 24);
}

[[gnu::noinline]] void quarter_one_field_of_field_mb(mb_work* work, bool first_field) {
  // The chosen field's four blocks hold all eight of its lines; the other four were read only
  // to keep the bit position and are left untransformed.
  const transform idct = decoder_slots.idct_half_frame;
  uint8_t* const top = at(work, 0, 0);
  const int k = first_field ? 0 : 1;
  idct(work->blocks[0 + 2 * k], top);
  idct(work->blocks[1 + 2 * k], top + 4);
  idct(work->blocks[4 + k], top + 16);
  idct(work->blocks[6 + k], top + 24);
}

[[gnu::noinline]] void quarter_one_field_of_frame_mb(mb_work* work, bool first_field) {
  const transform idct =
      first_field ? decoder_slots.idct_quarter_top_lines : decoder_slots.idct_quarter_bottom_lines;
  uint8_t* const top = at(work, 0, 0);
  uint8_t* const lower = at(work, 4, 0);
  idct(work->blocks[0], top);
  idct(work->blocks[1], top + 4);
  idct(work->blocks[2], lower);
  idct(work->blocks[3], lower + 4);
  idct(work->blocks[4], top + 16);
  idct(work->blocks[5], lower + 16);
  idct(work->blocks[6], top + 24);
  idct(work->blocks[7], lower + 24);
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
