// SPDX-License-Identifier: BSD-2-Clause
// The one-lane steps of the inverse transforms, shared by the full-size and reduced-size plain
// kernels: the arithmetic of one lane and the shared butterflies on it. Every value is a 16-bit
// lane: sums, differences and left shifts wrap, right shifts floor, and mul keeps the high half
// of the product, exactly as the vector lanes do.
#pragma once

#include <cstdint>

#include "format/arith.h"
#include "reconstruct/idct_butterflies.h"

namespace zok::plain::idct_steps {

inline constexpr int16_t k1 = 21407;  // 2.613126 / 8
inline constexpr int16_t k2 = 23170;  // sqrt(2) / 4
inline constexpr int16_t k3 = 17734;  // 1.082392 / 4
inline constexpr int16_t k4 = 30274;  // 1.847759 / 4
// The level shift of 128 and the rounding of the final shift by 6, at the scale of pass 2.
inline constexpr int16_t bias = 128 * 64 + 32;

constexpr int16_t add(int16_t a, int16_t b) { return wrap16(int32_t{a} + b); }
constexpr int16_t sub(int16_t a, int16_t b) { return wrap16(int32_t{a} - b); }
// Multiplying instead of shifting keeps a negative operand well away from shift rules.
constexpr int16_t shl(int16_t a, int bits) { return wrap16(int32_t{a} * (int32_t{1} << bits)); }
constexpr int16_t sar(int16_t a, int bits) { return int16_t(a >> bits); }
constexpr uint8_t to_sample(int16_t r) { return clamp_u8(sar(r, 6)); }

// One 16-bit value as the lane of the shared butterflies.
struct lanes {
  using lane = int16_t;
  struct constants {
    int16_t k1, k2, k3, k4, bias;
  };
  static constexpr int16_t add(int16_t a, int16_t b) { return idct_steps::add(a, b); }
  static constexpr int16_t sub(int16_t a, int16_t b) { return idct_steps::sub(a, b); }
  static constexpr int16_t mul(int16_t a, int16_t k) { return zok::mul(a, k); }
  template <int Bits>
  static constexpr int16_t shl(int16_t a) {
    return idct_steps::shl(a, Bits);
  }
  template <int Bits>
  static constexpr int16_t sar(int16_t a) {
    return idct_steps::sar(a, Bits);
  }
};
inline constexpr lanes::constants constants{k1, k2, k3, k4, bias};

using vertical_odd = idct_butterflies::vertical_odd<lanes>;

// Pass 1 on the eight horizontal frequencies x[0..7] of one vertical frequency: one value
// per output column.
constexpr void horizontal8(const int16_t* x, int16_t* y) {
  idct_butterflies::horizontal8<lanes>(x, y, constants);
}
constexpr vertical_odd vertical_steps(const int16_t* w) {
  return idct_butterflies::vertical_steps<lanes>(w, constants);
}
// Pass 2 on the eight vertical frequencies w[0..7] of one output column: the eight row values
// before the final shift by 6.
constexpr void vertical8(const int16_t* w, int16_t* r) {
  idct_butterflies::vertical8<lanes>(w, r, constants);
}
// The reduced-size stages on one column (see idct_butterflies.h).
constexpr void horizontal4(const int16_t* x, int16_t* q) {
  idct_butterflies::horizontal4<lanes>(x, q, constants);
}
constexpr void vertical_pairs(const int16_t* w, int16_t* r) {
  idct_butterflies::vertical_pairs<lanes>(w, r, constants);
}
constexpr void vertical_frame_quarter(const int16_t* w, int16_t* r) {
  idct_butterflies::vertical_frame_quarter<lanes>(w, r, constants);
}

}  // namespace zok::plain::idct_steps
