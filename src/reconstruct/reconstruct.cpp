// The three per-macroblock reconstruction routines: one coefficient decode, then one inverse
// transform per block into its fixed place in the pixel area.
#include "reconstruct/reconstruct.h"

#include "api/kernels.h"
#include "decoder/decode_mb_coefficients.h"
#include "zok.h"

namespace zok {
namespace {

using transform = void (*)(int16_t* block, uint8_t* destination);
using reduced_pair = decoder_pair_kernels::reduced_pair;

// The pair kernel standing in for `single`, or null while the live slot holds another kernel.
template <class Pair>
Pair pair_for(Pair pair, transform single, transform stands_for) {
  return single == stands_for ? pair : nullptr;
}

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

namespace {

// Two single full-size transforms standing for a pair, for rows without pair kernels.
void two_full_frame(int16_t* left, int16_t* right, uint8_t* destination) {
  decoder_slots.idct_full_frame(left, destination);
  decoder_slots.idct_full_frame(right, destination + 8);
}
void two_full_field(int16_t* left, int16_t* right, uint8_t* destination) {
  decoder_slots.idct_full_field(left, destination);
  decoder_slots.idct_full_field(right, destination + 8);
}

}  // namespace

// Blocks 0 and 1, 2 and 3 lie side by side, and so do Cr and Cb (4 and 6, 5 and 7); the
// destinations of blocks 2, 3, 5 and 7 start on the first row of the lower ones.
owed_transforms full_transforms(mb_work* work, bool field) {
  const decoder_pair_kernels& pairs = decoder_pair_slots;
  const auto pair =
      field ? pair_for(pairs.idct_full_field, decoder_slots.idct_full_field, pairs.singles.idct_full_field)
            : pair_for(pairs.idct_full_frame, decoder_slots.idct_full_frame, pairs.singles.idct_full_frame);
  return {pair != nullptr ? pair : field ? two_full_field : two_full_frame, at(work, 0, 0),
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
  const transform idct = field ? decoder_slots.idct_half_field : decoder_slots.idct_half_frame;
  uint8_t* const upper = at(work, 0, 0);
  uint8_t* const lower = at(work, field ? 1 : 8, 0);
  const decoder_pair_kernels& pairs = decoder_pair_slots;
  const reduced_pair pair =
      pair_for(field ? pairs.idct_half_field : pairs.idct_half_frame, idct,
               field ? pairs.singles.idct_half_field : pairs.singles.idct_half_frame);
  if (pair != nullptr) return reduced_pairs(work, pair, pair, upper, lower);
  idct(work->blocks[0], upper);
  idct(work->blocks[1], upper + 4);
  idct(work->blocks[2], lower);
  idct(work->blocks[3], lower + 4);
  idct(work->blocks[4], upper + 16);
  idct(work->blocks[5], lower + 16);
  idct(work->blocks[6], upper + 24);
  idct(work->blocks[7], lower + 24);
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
  const transform upper =
      field ? decoder_slots.idct_quarter_field_top : decoder_slots.idct_quarter_frame;
  const transform lower_idct =
      field ? decoder_slots.idct_quarter_field_bottom : decoder_slots.idct_quarter_frame;
  uint8_t* const top = at(work, 0, 0);
  uint8_t* const lower = at(work, field ? 1 : 4, 0);
  const decoder_pair_kernels& pairs = decoder_pair_slots;
  const reduced_pair upper_pair =
      pair_for(field ? pairs.idct_quarter_field_top : pairs.idct_quarter_frame, upper,
               field ? pairs.singles.idct_quarter_field_top : pairs.singles.idct_quarter_frame);
  const reduced_pair lower_pair = pair_for(
      field ? pairs.idct_quarter_field_bottom : pairs.idct_quarter_frame, lower_idct,
      field ? pairs.singles.idct_quarter_field_bottom : pairs.singles.idct_quarter_frame);
  if (upper_pair != nullptr && lower_pair != nullptr)
    return reduced_pairs(work, upper_pair, lower_pair, top, lower);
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
  const reduced_pair pair = pair_for(decoder_pair_slots.idct_half_frame, idct,
                                     decoder_pair_slots.singles.idct_half_frame);
  if (pair != nullptr) {
    pair(work->blocks[0 + 2 * k], work->blocks[1 + 2 * k], top, top + 4);
    pair(work->blocks[4 + k], work->blocks[6 + k], top + 16, top + 24);
    return;
  }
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
  const decoder_pair_kernels& pairs = decoder_pair_slots;
  const reduced_pair pair =
      first_field ? pair_for(pairs.idct_quarter_top_lines, idct, pairs.singles.idct_quarter_top_lines)
                  : pair_for(pairs.idct_quarter_bottom_lines, idct,
                             pairs.singles.idct_quarter_bottom_lines);
  if (pair != nullptr) return reduced_pairs(work, pair, pair, top, lower);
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
