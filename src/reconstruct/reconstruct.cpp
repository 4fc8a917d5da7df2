// The three per-macroblock reconstruction routines: one coefficient decode, then one inverse
// transform per block into its fixed place in the pixel area.
#include "reconstruct/reconstruct.h"

#include "api/kernels.h"
#include "zok.h"

namespace zok {
namespace {

using transform = void (*)(int16_t* block, uint8_t* destination);

// The sample at (row, byte) of the pixel area.
uint8_t* at(mb_work* work, int row, int byte) { return &work->pixels[row][byte]; }

}  // namespace

void reconstruct_mb_full(mb_work* work) {
  const bool field = decoder_slots.decode_mb_coefficients(work) != 0;
  const transform idct = field ? decoder_slots.idct_full_field : decoder_slots.idct_full_frame;
  const int lower = field ? 1 : 8;  // first row of blocks 2, 3, 5 and 7
  idct(work->blocks[0], at(work, 0, 0));
  idct(work->blocks[1], at(work, 0, 8));
  idct(work->blocks[2], at(work, lower, 0));
  idct(work->blocks[3], at(work, lower, 8));
  idct(work->blocks[4], at(work, 0, 16));
  idct(work->blocks[5], at(work, lower, 16));
  idct(work->blocks[6], at(work, 0, 24));
  idct(work->blocks[7], at(work, lower, 24));
}

void reconstruct_mb_half_width(mb_work* work) {
  const bool field = decoder_slots.decode_mb_coefficients(work) != 0;
  const transform idct = field ? decoder_slots.idct_half_field : decoder_slots.idct_half_frame;
  const int lower = field ? 1 : 8;
  idct(work->blocks[0], at(work, 0, 0));
  idct(work->blocks[1], at(work, 0, 4));
  idct(work->blocks[2], at(work, lower, 0));
  idct(work->blocks[3], at(work, lower, 4));
  idct(work->blocks[4], at(work, 0, 16));
  idct(work->blocks[5], at(work, lower, 16));
  idct(work->blocks[6], at(work, 0, 24));
  idct(work->blocks[7], at(work, lower, 24));
}

void reconstruct_mb_quarter(uint32_t flags, mb_work* work) {
  const bool field = decoder_slots.decode_mb_coefficients(work) != 0;
  if (!(flags & ZOK_DECODE_SINGLE_FIELD)) {
    // Both fields merged: a frame block gives rows 0-3 or 4-7, a field block every other row.
    const transform upper =
        field ? decoder_slots.idct_quarter_field_top : decoder_slots.idct_quarter_frame;
    const transform lower_idct =
        field ? decoder_slots.idct_quarter_field_bottom : decoder_slots.idct_quarter_frame;
    const int lower = field ? 1 : 4;
    upper(work->blocks[0], at(work, 0, 0));
    upper(work->blocks[1], at(work, 0, 4));
    lower_idct(work->blocks[2], at(work, lower, 0));
    lower_idct(work->blocks[3], at(work, lower, 4));
    upper(work->blocks[4], at(work, 0, 16));
    lower_idct(work->blocks[5], at(work, lower, 16));
    upper(work->blocks[6], at(work, 0, 24));
    lower_idct(work->blocks[7], at(work, lower, 24));
    return;
  }
  const bool first_field = (flags & ZOK_DECODE_FIRST_FIELD) != 0;
  if (field) {
    // The chosen field's four blocks hold all eight of its lines; the other four were read
    // only to keep the bit position and are left untransformed.
    const transform idct = decoder_slots.idct_half_frame;
    const int y0 = first_field ? 0 : 2, y1 = first_field ? 1 : 3;
    const int cr = first_field ? 4 : 5, cb = first_field ? 6 : 7;
    idct(work->blocks[y0], at(work, 0, 0));
    idct(work->blocks[y1], at(work, 0, 4));
    idct(work->blocks[cr], at(work, 0, 16));
    idct(work->blocks[cb], at(work, 0, 24));
    return;
  }
  const transform idct =
      first_field ? decoder_slots.idct_quarter_top_lines : decoder_slots.idct_quarter_bottom_lines;
  idct(work->blocks[0], at(work, 0, 0));
  idct(work->blocks[1], at(work, 0, 4));
  idct(work->blocks[2], at(work, 4, 0));
  idct(work->blocks[3], at(work, 4, 4));
  idct(work->blocks[4], at(work, 0, 16));
  idct(work->blocks[5], at(work, 4, 16));
  idct(work->blocks[6], at(work, 0, 24));
  idct(work->blocks[7], at(work, 4, 24));
}

}  // namespace zok
