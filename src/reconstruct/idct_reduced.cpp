// SPDX-License-Identifier: BSD-2-Clause
// The reduced-size inverse transforms in plain 16-bit arithmetic. One horizontal stage gives
// four columns, each the mean of two full-size columns; the vertical stage keeps all rows,
// every other row, or forms means of row pairs directly from the coefficients.
#include "reconstruct/idct_reduced.h"

#include "format/arith.h"
#include "reconstruct/idct_steps.h"

namespace zok::plain {
namespace {

using namespace idct_steps;

enum class vertical_stage { all_rows, even_rows, odd_rows, row_pairs, frame_quarter };

template <vertical_stage Stage, int Pitch>
void idct_reduced(int16_t* block, uint8_t* destination) {
  int16_t columns[4][8];  // columns[i][v]: output column i at vertical frequency v
  for (int v = 0; v < 8; ++v) {
    const int16_t x[8] = {block[v],      block[8 + v],  block[16 + v], block[24 + v],
                          block[32 + v], block[40 + v], block[48 + v], block[56 + v]};
    int16_t q[4];
    horizontal4(x, q);
    for (int i = 0; i < 4; ++i) columns[i][v] = q[i];
  }
  for (int i = 0; i < 4; ++i) {
    int16_t r[8];
    if constexpr (Stage == vertical_stage::row_pairs) {
      vertical_pairs(columns[i], r);
    } else if constexpr (Stage == vertical_stage::frame_quarter) {
      vertical_frame_quarter(columns[i], r);
    } else {
      vertical8(columns[i], r);
    }
    if constexpr (Stage == vertical_stage::all_rows) {
      for (int k = 0; k < 8; ++k) destination[k * Pitch + i] = to_sample(r[k]);
    } else {
      constexpr int first = Stage == vertical_stage::odd_rows ? 1 : 0;
      constexpr int step =
          (Stage == vertical_stage::even_rows || Stage == vertical_stage::odd_rows) ? 2 : 1;
      for (int k = 0; k < 4; ++k) destination[k * Pitch + i] = to_sample(r[first + step * k]);
    }
  }
}

}  // namespace

void idct_half_frame(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::all_rows, 32>(block, destination);
}
void idct_half_field(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::all_rows, 64>(block, destination);
}
void idct_quarter_frame(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::frame_quarter, 32>(block, destination);
}
void idct_quarter_field_top(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::even_rows, 64>(block, destination);
}
void idct_quarter_field_bottom(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::row_pairs, 64>(block, destination);
}
void idct_quarter_top_lines(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::even_rows, 32>(block, destination);
}
void idct_quarter_bottom_lines(int16_t* block, uint8_t* destination) {
  idct_reduced<vertical_stage::odd_rows, 32>(block, destination);
}

}  // namespace zok::plain
