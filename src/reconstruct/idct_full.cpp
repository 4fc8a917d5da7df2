// SPDX-License-Identifier: BSD-2-Clause
// The full-size inverse transform in plain 16-bit arithmetic: the reference for the vector
// variants. Each 1-D pass is written for one lane, so a vector version runs the same steps
// on eight lanes at once.
#include "reconstruct/idct_full.h"

#include "format/arith.h"
#include "reconstruct/idct_steps.h"

namespace zok::plain {
namespace {

template <int Pitch>
void idct_full(int16_t* block, uint8_t* destination) {
  // Pass 1 for vertical frequency v reads elements 8k + v and yields column c at 8c + v, so
  // it can work in place; pass 2 then finds column c in the eight consecutive elements 8c..8c+7.
  int16_t column[8];
  for (int v = 0; v < 8; ++v) {
    const int16_t x[8] = {block[v],      block[8 + v],  block[16 + v], block[24 + v],
                          block[32 + v], block[40 + v], block[48 + v], block[56 + v]};
    idct_steps::horizontal8(x, column);
    for (int c = 0; c < 8; ++c) block[8 * c + v] = column[c];
  }
  for (int c = 0; c < 8; ++c) {
    int16_t r[8];
    idct_steps::vertical8(block + 8 * c, r);
    for (int y = 0; y < 8; ++y) destination[y * Pitch + c] = idct_steps::to_sample(r[y]);
  }
}

}  // namespace

void idct_full_frame(int16_t* block, uint8_t* destination) { idct_full<32>(block, destination); }
void idct_full_field(int16_t* block, uint8_t* destination) { idct_full<64>(block, destination); }

}  // namespace zok::plain
