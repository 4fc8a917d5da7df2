// SPDX-License-Identifier: BSD-2-Clause
// An independent evaluation of the inverse transforms for the tests: wide integers, with the
// 16-bit wrap, the floor of each right shift and the high-half product written out at each
// step, so a fault in the kernels' helpers or step order shows as a difference.
#pragma once

#include <cstdint>

namespace zok::test::model {

// The 16-bit two's-complement value congruent to v.
inline int32_t w(int64_t v) {
  const int64_t low = ((v % 65536) + 65536) % 65536;
  return int32_t(low >= 32768 ? low - 65536 : low);
}
inline int32_t floor_div(int64_t a, int64_t d) {
  int64_t q = a / d;
  if (a % d != 0 && (a < 0) != (d < 0)) --q;
  return int32_t(q);
}
inline int32_t hi(int32_t a, int32_t k) { return floor_div(int64_t{a} * k, 65536); }
inline int32_t up(int32_t a, int bits) { return w(int64_t{a} * (int64_t{1} << bits)); }
inline int32_t down(int32_t a, int bits) { return floor_div(a, int64_t{1} << bits); }
inline int sample(int32_t r) {
  const int32_t s = down(r, 6);
  return s < 0 ? 0 : s > 255 ? 255 : s;
}

constexpr int32_t K1 = 21407, K2 = 23170, K3 = 17734, K4 = 30274, BIAS = 8224;

// Horizontal pass on one vertical frequency: eight column values.
inline void pass1(const int32_t x[8], int32_t y[8]) {
  const int32_t z10 = w(x[5] - x[3]), z12 = w(x[1] - x[7]);
  const int32_t z11 = w(x[1] + x[7]), z13 = w(x[3] + x[5]);
  const int32_t z5 = hi(w(z10 + z12), K4);
  const int32_t b10 = up(w(hi(z12, K3) - z5), 2);
  const int32_t b12 = up(w(z5 - up(hi(z10, K1), 1)), 2);
  const int32_t b7 = w(z11 + z13);
  const int32_t b11 = up(hi(w(z11 - z13), K2), 2);
  const int32_t b6 = w(b12 - b7), b5 = w(b11 - b6), b4 = w(b10 + b5);
  const int32_t e10 = w(x[0] + x[4]), e11 = w(x[0] - x[4]), e13 = w(x[2] + x[6]);
  const int32_t e12 = w(up(hi(w(x[2] - x[6]), K2), 2) - e13);
  const int32_t t0 = w(e10 + e13), t3 = w(e10 - e13), t1 = w(e11 + e12), t2 = w(e11 - e12);
  const int32_t out[8] = {t0 + b7, t1 + b6, t2 + b5, t3 - b4, t3 + b4, t2 - b5, t1 - b6, t0 - b7};
  for (int i = 0; i < 8; ++i) y[i] = w(out[i]);
}

// The reduced horizontal stage: four column means.
inline void pass1_half(const int32_t x[8], int32_t q[4]) {
  const int32_t z10 = w(x[5] - x[3]), z12 = w(x[1] - x[7]);
  const int32_t z5 = hi(w(z10 + z12), K4);
  const int32_t a = up(w(hi(z12, K3) - z5), 1);
  const int32_t b = up(w(z5 - up(hi(z10, K1), 1)), 1);
  const int32_t c = up(hi(w(x[2] - x[6]), K2), 1);
  q[0] = w(x[0] + c + b);
  q[1] = w(x[0] - c - a);
  q[2] = w(x[0] - c + a);
  q[3] = w(x[0] + c - b);
}

struct odd_part {
  int32_t a0, a4, a6, b4, b5, b6, b7;
};
inline odd_part pass2_odd(const int32_t v[8]) {
  odd_part o{};
  o.a0 = down(v[0], 1);
  const int32_t a1 = up(v[1], 1);
  o.a4 = down(v[4], 1);
  o.a6 = down(v[6], 1);
  const int32_t a7 = down(v[7], 2);
  const int32_t z10 = w(v[5] - v[3]), z12 = w(a1 - a7), z11 = w(a1 + a7), z13 = w(v[3] + v[5]);
  const int32_t z5 = hi(w(z10 + z12), K4);
  const int32_t b10 = up(w(hi(z12, K3) - z5), 1);
  const int32_t b12 = up(w(z5 - up(hi(z10, K1), 1)), 1);
  o.b7 = down(w(z11 + z13), 1);
  const int32_t b11 = up(hi(w(z11 - z13), K2), 1);
  o.b6 = w(b12 - o.b7);
  o.b5 = w(b11 - o.b6);
  o.b4 = w(b10 + o.b5);
  return o;
}

// Vertical pass on one column: the eight row values before the shift by 6.
inline void pass2(const int32_t v[8], int32_t r[8]) {
  const odd_part o = pass2_odd(v);
  const int32_t e10 = w(o.a0 + BIAS + o.a4), e11 = w(o.a0 + BIAS - o.a4);
  const int32_t e13 = down(w(v[2] + o.a6), 1);
  const int32_t e12 = w(up(hi(w(v[2] - o.a6), K2), 1) - e13);
  const int32_t t0 = w(e10 + e13), t3 = w(e10 - e13), t1 = w(e11 + e12), t2 = w(e11 - e12);
  const int32_t out[8] = {t0 + o.b7, t1 + o.b6, t2 + o.b5, t3 - o.b4,
                          t3 + o.b4, t2 - o.b5, t1 - o.b6, t0 - o.b7};
  for (int i = 0; i < 8; ++i) r[i] = w(out[i]);
}

// Row-pair means (0, 1), (2, 3), (4, 5), (6, 7).
inline void pass2_pairs(const int32_t v[8], int32_t r[4]) {
  const int32_t a0 = down(v[0], 1), a1 = up(v[1], 1), a6 = down(v[6], 1), a7 = down(v[7], 2);
  const int32_t z10 = w(v[5] - v[3]), z12 = w(a1 - a7);
  const int32_t z5 = hi(w(z10 + z12), K4);
  const int32_t a = w(hi(z12, K3) - z5);
  const int32_t b = w(z5 - up(hi(z10, K1), 1));
  const int32_t c = hi(w(v[2] - a6), K2);
  const int32_t s = w(a0 + BIAS);
  r[0] = w(s + c + b);
  r[1] = w(s - c - a);
  r[2] = w(s - c + a);
  r[3] = w(s + c - b);
}

// Frame-block quarter rows: r0, (r1 + r3) / 2, r4, (r5 + r7) / 2 formed directly.
inline void pass2_frame_quarter(const int32_t v[8], int32_t r[4]) {
  const odd_part o = pass2_odd(v);
  const int32_t s = w(o.a0 + BIAS);
  const int32_t e10 = w(s + o.a4);
  const int32_t e13 = down(w(v[2] + o.a6), 1);
  const int32_t c = hi(w(v[2] - o.a6), K2);
  const int32_t t0 = w(e10 + e13), t3 = w(e10 - e13);
  r[0] = w(t0 + o.b7);
  r[1] = w(s + (c - e13) + down(w(o.b6 - o.b4), 1));
  r[2] = w(t3 + o.b4);
  r[3] = w(s - (c - e13) - down(w(o.b5 + o.b7), 1));
}

enum class stage { full, all_rows, even_rows, odd_rows, row_pairs, frame_quarter };

// Writes the samples of one block into out[row][column] (8 x 8, or rows x 4 when reduced) and
// returns the number of rows.
inline int transform(const int16_t* block, stage s, int out[8][8]) {
  const int columns = s == stage::full ? 8 : 4;
  int32_t mid[8][8];  // mid[column][vertical frequency]
  for (int v = 0; v < 8; ++v) {
    int32_t x[8], y[8];
    for (int u = 0; u < 8; ++u) x[u] = block[8 * u + v];
    if (s == stage::full) {
      pass1(x, y);
    } else {
      pass1_half(x, y);
    }
    for (int c = 0; c < columns; ++c) mid[c][v] = y[c];
  }
  int rows = 0;
  for (int c = 0; c < columns; ++c) {
    int32_t r[8];
    switch (s) {
      case stage::full:
      case stage::all_rows:
        pass2(mid[c], r);
        rows = 8;
        break;
      case stage::even_rows:
      case stage::odd_rows: {
        int32_t all[8];
        pass2(mid[c], all);
        for (int k = 0; k < 4; ++k) r[k] = all[2 * k + (s == stage::odd_rows ? 1 : 0)];
        rows = 4;
        break;
      }
      case stage::row_pairs:
        pass2_pairs(mid[c], r);
        rows = 4;
        break;
      case stage::frame_quarter:
        pass2_frame_quarter(mid[c], r);
        rows = 4;
        break;
    }
    for (int k = 0; k < rows; ++k) out[k][c] = sample(r[k]);
  }
  return rows;
}

}  // namespace zok::test::model
