// SPDX-License-Identifier: BSD-2-Clause
// The two measuring kernels of macroblock analysis, in plain code.
#include "encoder/measure.h"

#include <cstddef>

namespace zok::plain {
namespace {
constexpr ptrdiff_t row_values = 32;

// Sum over the 16 luma values of |row r - row r + distance|, r = 0 .. 15 - distance.
int32_t line_differences(const int16_t* mb_input, int distance) {
  int32_t sum = 0;
  for (int r = 0; r + distance < 16; ++r) {
    const int16_t* upper = mb_input + r * row_values;
    const int16_t* lower = upper + distance * row_values;
    for (int c = 0; c < 16; ++c) {
      const int32_t d = int32_t{upper[c]} - lower[c];
      sum += d < 0 ? -d : d;
    }
  }
  return sum;
}
}  // namespace

int32_t field_measure(const int16_t* mb_input) {
  return line_differences(mb_input, 1) - line_differences(mb_input, 2);
}

int32_t chroma_red_test(const int16_t* source, int32_t pitch) {
  for (int i = 0; i < 8; ++i) {
    const int16_t* cr = source + ptrdiff_t{i} * pitch;
    const int16_t* cb = cr + 8;
    for (int k = 0; k < 8; ++k) {
      if (cb[k] <= -8 && int32_t{cr[k]} + 2 * int32_t{cb[k]} > 6) return 1;
    }
  }
  return 0;
}

}  // namespace zok::plain
