// SPDX-License-Identifier: BSD-2-Clause
// The inverse transforms' kernel table: every transform of one block and of two or four blocks
// per call, in each row, and the live slots the library fills from one row.
#pragma once

#include <cstdint>

#include "format/kernel_rows.h"

namespace zok {

struct idct_kernels {
  // One block to 8 x 8 (full size) or 4 x 8 / 4 x 4 (reduced) samples; see idct_full.h and
  // idct_reduced.h.
  using single = void (*)(int16_t* block, uint8_t* destination);
  // Two blocks whose samples lie side by side, the right one's 8 bytes after the left one's.
  using full_pair = void (*)(int16_t* left, int16_t* right, uint8_t* destination);
  // Two blocks, each to its own destination.
  using reduced_pair = void (*)(int16_t* first, int16_t* second, uint8_t* first_destination,
                                uint8_t* second_destination);
  // Four blocks in one band of the reduced layout: the first's samples at destination, the
  // second's 4 bytes on, the third's 16 and the fourth's 24 (blocks 0, 1, 4, 6 or 2, 3, 5, 7).
  using reduced_quad = void (*)(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                                uint8_t* destination);
  // Four blocks in one band of the full-size layout: the first's samples at destination, the
  // second's 8 bytes on, the third's 16 and the fourth's 24, so that a sample row is 32
  // contiguous bytes (blocks 0, 1, 4, 6 or 2, 3, 5, 7).
  using full_quad = void (*)(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                             uint8_t* destination);

  single idct_full_frame;
  single idct_full_field;
  single idct_half_frame;
  single idct_half_field;
  single idct_quarter_frame;
  single idct_quarter_field_top;
  single idct_quarter_field_bottom;
  single idct_quarter_top_lines;
  single idct_quarter_bottom_lines;
  // The same bytes as two calls of the single kernel of the same name. A row without a faster
  // pair holds a wrapper that makes those two calls.
  full_pair idct_full_frame_pair;
  full_pair idct_full_field_pair;
  reduced_pair idct_half_frame_pair;
  reduced_pair idct_half_field_pair;
  reduced_pair idct_quarter_frame_pair;
  reduced_pair idct_quarter_field_top_pair;
  reduced_pair idct_quarter_field_bottom_pair;
  reduced_pair idct_quarter_top_lines_pair;
  reduced_pair idct_quarter_bottom_lines_pair;
  // The same bytes as four calls of the single kernel of the same name. A row without a
  // faster quad holds a wrapper that makes two pair calls (or four single ones).
  reduced_quad idct_half_frame_quad;
  reduced_quad idct_half_field_quad;
  reduced_quad idct_quarter_frame_quad;
  reduced_quad idct_quarter_field_top_quad;
  reduced_quad idct_quarter_field_bottom_quad;
  reduced_quad idct_quarter_top_lines_quad;
  reduced_quad idct_quarter_bottom_lines_quad;
  // The same bytes as two calls of the pair of the same name, at destination and 16 bytes on.
  // A row without a faster quad holds a wrapper that makes those two calls.
  full_quad idct_full_frame_quad;
  full_quad idct_full_field_quad;
};

// Constant rows by kernel_row.
extern const idct_kernels idct_rows[kernel_row_count];
// The live slots.
extern idct_kernels idct_slots;

}  // namespace zok
