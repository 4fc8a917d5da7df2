// The one-lane steps of the inverse transforms, shared by the full-size and reduced-size plain
// kernels. Every value is a 16-bit lane: sums, differences and left shifts wrap, right shifts
// floor, and mul keeps the high half of the product, exactly as the vector lanes do.
#pragma once

#include <cstdint>

#include "format/arith.h"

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

// Pass 1 on the eight horizontal frequencies x[0..7] of one vertical frequency: one value
// per output column.
constexpr void horizontal8(const int16_t* x, int16_t* y) {
  const int16_t z10 = sub(x[5], x[3]);
  const int16_t z12 = sub(x[1], x[7]);
  const int16_t z11 = add(x[1], x[7]);
  const int16_t z13 = add(x[3], x[5]);
  const int16_t z5 = mul(add(z10, z12), k4);
  const int16_t b10 = shl(sub(mul(z12, k3), z5), 2);
  const int16_t b12 = shl(sub(z5, shl(mul(z10, k1), 1)), 2);
  const int16_t b7 = add(z11, z13);
  const int16_t b11 = shl(mul(sub(z11, z13), k2), 2);
  const int16_t b6 = sub(b12, b7);
  const int16_t b5 = sub(b11, b6);
  const int16_t b4 = add(b10, b5);
  const int16_t e10 = add(x[0], x[4]);
  const int16_t e11 = sub(x[0], x[4]);
  const int16_t e13 = add(x[2], x[6]);
  const int16_t e12 = sub(shl(mul(sub(x[2], x[6]), k2), 2), e13);
  const int16_t t0 = add(e10, e13);
  const int16_t t3 = sub(e10, e13);
  const int16_t t1 = add(e11, e12);
  const int16_t t2 = sub(e11, e12);
  y[0] = add(t0, b7);
  y[1] = add(t1, b6);
  y[2] = add(t2, b5);
  y[3] = sub(t3, b4);
  y[4] = add(t3, b4);
  y[5] = sub(t2, b5);
  y[6] = sub(t1, b6);
  y[7] = sub(t0, b7);
}

// The part of pass 2 that the reduced vertical stages share: the scaled inputs and the odd
// half of the butterfly.
struct vertical_odd {
  int16_t a0, a4, a6, b4, b5, b6, b7;
};

constexpr vertical_odd vertical_steps(const int16_t* w) {
  const int16_t a0 = sar(w[0], 1);
  const int16_t a1 = shl(w[1], 1);
  const int16_t a4 = sar(w[4], 1);
  const int16_t a6 = sar(w[6], 1);
  const int16_t a7 = sar(w[7], 2);
  const int16_t z10 = sub(w[5], w[3]);
  const int16_t z12 = sub(a1, a7);
  const int16_t z11 = add(a1, a7);
  const int16_t z13 = add(w[3], w[5]);
  const int16_t z5 = mul(add(z10, z12), k4);
  const int16_t b10 = shl(sub(mul(z12, k3), z5), 1);
  const int16_t b12 = shl(sub(z5, shl(mul(z10, k1), 1)), 1);
  const int16_t b7 = sar(add(z11, z13), 1);
  const int16_t b11 = shl(mul(sub(z11, z13), k2), 1);
  const int16_t b6 = sub(b12, b7);
  const int16_t b5 = sub(b11, b6);
  const int16_t b4 = add(b10, b5);
  return {a0, a4, a6, b4, b5, b6, b7};
}

// Pass 2 on the eight vertical frequencies w[0..7] of one output column: the eight row values
// before the final shift by 6.
constexpr void vertical8(const int16_t* w, int16_t* r) {
  const vertical_odd o = vertical_steps(w);
  const int16_t e10 = add(add(o.a0, bias), o.a4);
  const int16_t e11 = sub(add(o.a0, bias), o.a4);
  const int16_t e13 = sar(add(w[2], o.a6), 1);
  const int16_t e12 = sub(shl(mul(sub(w[2], o.a6), k2), 1), e13);
  const int16_t t0 = add(e10, e13);
  const int16_t t3 = sub(e10, e13);
  const int16_t t1 = add(e11, e12);
  const int16_t t2 = sub(e11, e12);
  r[0] = add(t0, o.b7);
  r[1] = add(t1, o.b6);
  r[2] = add(t2, o.b5);
  r[3] = sub(t3, o.b4);
  r[4] = add(t3, o.b4);
  r[5] = sub(t2, o.b5);
  r[6] = sub(t1, o.b6);
  r[7] = sub(t0, o.b7);
}

}  // namespace zok::plain::idct_steps
