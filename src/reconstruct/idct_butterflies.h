// SPDX-License-Identifier: BSD-2-Clause
// The butterflies of the inverse transforms' passes (full size, and the reduced-size stages),
// written once for any lane type. A lane policy `L` names the lane type (`L::lane`: one 16-bit
// value for the plain kernels, eight or sixteen of them for the vector ones) and gives its
// arithmetic: `add` and `sub` wrap, `mul` keeps the high half of the signed product, `shl<n>`
// wraps and `sar<n>` floors, all in 16 bits per value; `L::constants` holds k1..k4 and the bias
// in that type. Internal to each file that includes it, as every file's lanes have its own
// instruction set.
#pragma once

namespace zok {
namespace {
namespace idct_butterflies {

// Pass 1 on the eight horizontal frequencies x[0..7]: one value per output column in y.
template <class L>
constexpr void horizontal8(const typename L::lane* x, typename L::lane* y,
                           const typename L::constants& k) {
  using V = typename L::lane;
  const V z10 = L::sub(x[5], x[3]);
  const V z12 = L::sub(x[1], x[7]);
  const V z11 = L::add(x[1], x[7]);
  const V z13 = L::add(x[3], x[5]);
  const V z5 = L::mul(L::add(z10, z12), k.k4);
  const V b10 = L::template shl<2>(L::sub(L::mul(z12, k.k3), z5));
  const V b12 = L::template shl<2>(L::sub(z5, L::template shl<1>(L::mul(z10, k.k1))));
  const V b7 = L::add(z11, z13);
  const V b11 = L::template shl<2>(L::mul(L::sub(z11, z13), k.k2));
  const V b6 = L::sub(b12, b7);
  const V b5 = L::sub(b11, b6);
  const V b4 = L::add(b10, b5);
  const V e10 = L::add(x[0], x[4]);
  const V e11 = L::sub(x[0], x[4]);
  const V e13 = L::add(x[2], x[6]);
  const V e12 = L::sub(L::template shl<2>(L::mul(L::sub(x[2], x[6]), k.k2)), e13);
  const V t0 = L::add(e10, e13);
  const V t3 = L::sub(e10, e13);
  const V t1 = L::add(e11, e12);
  const V t2 = L::sub(e11, e12);
  y[0] = L::add(t0, b7);
  y[1] = L::add(t1, b6);
  y[2] = L::add(t2, b5);
  y[3] = L::sub(t3, b4);
  y[4] = L::add(t3, b4);
  y[5] = L::sub(t2, b5);
  y[6] = L::sub(t1, b6);
  y[7] = L::sub(t0, b7);
}

// The part of pass 2 that the reduced vertical stages share: the scaled inputs and the odd
// half of the butterfly.
template <class L>
struct vertical_odd {
  typename L::lane a0, a4, a6, b4, b5, b6, b7;
};

template <class L>
constexpr vertical_odd<L> vertical_steps(const typename L::lane* w,
                                         const typename L::constants& k) {
  using V = typename L::lane;
  const V a0 = L::template sar<1>(w[0]);
  const V a1 = L::template shl<1>(w[1]);
  const V a4 = L::template sar<1>(w[4]);
  const V a6 = L::template sar<1>(w[6]);
  const V a7 = L::template sar<2>(w[7]);
  const V z10 = L::sub(w[5], w[3]);
  const V z12 = L::sub(a1, a7);
  const V z11 = L::add(a1, a7);
  const V z13 = L::add(w[3], w[5]);
  const V z5 = L::mul(L::add(z10, z12), k.k4);
  const V b10 = L::template shl<1>(L::sub(L::mul(z12, k.k3), z5));
  const V b12 = L::template shl<1>(L::sub(z5, L::template shl<1>(L::mul(z10, k.k1))));
  const V b7 = L::template sar<1>(L::add(z11, z13));
  const V b11 = L::template shl<1>(L::mul(L::sub(z11, z13), k.k2));
  const V b6 = L::sub(b12, b7);
  const V b5 = L::sub(b11, b6);
  const V b4 = L::add(b10, b5);
  return {a0, a4, a6, b4, b5, b6, b7};
}

// Pass 2 on the eight vertical frequencies w[0..7]: the eight row values before the final
// shift by 6.
template <class L>
constexpr void vertical8(const typename L::lane* w, typename L::lane* r,
                         const typename L::constants& k) {
  using V = typename L::lane;
  const vertical_odd<L> o = vertical_steps<L>(w, k);
  const V s = L::add(o.a0, k.bias);
  const V e10 = L::add(s, o.a4);
  const V e11 = L::sub(s, o.a4);
  const V e13 = L::template sar<1>(L::add(w[2], o.a6));
  const V e12 = L::sub(L::template shl<1>(L::mul(L::sub(w[2], o.a6), k.k2)), e13);
  const V t0 = L::add(e10, e13);
  const V t3 = L::sub(e10, e13);
  const V t1 = L::add(e11, e12);
  const V t2 = L::sub(e11, e12);
  r[0] = L::add(t0, o.b7);
  r[1] = L::add(t1, o.b6);
  r[2] = L::add(t2, o.b5);
  r[3] = L::sub(t3, o.b4);
  r[4] = L::add(t3, o.b4);
  r[5] = L::sub(t2, o.b5);
  r[6] = L::sub(t1, o.b6);
  r[7] = L::sub(t0, o.b7);
}

// The reduced-size horizontal stage on the eight horizontal frequencies x[0..7]. The
// products are shifted by 1 where pass 1 shifts by 2, so q[i] is the mean of pass-1 columns
// 2i and 2i + 1; horizontal frequency 4 cancels and is not read.
template <class L>
constexpr void horizontal4(const typename L::lane* x, typename L::lane* q,
                           const typename L::constants& k) {
  using V = typename L::lane;
  const V z10 = L::sub(x[5], x[3]);
  const V z12 = L::sub(x[1], x[7]);
  const V z5 = L::mul(L::add(z10, z12), k.k4);
  const V a = L::template shl<1>(L::sub(L::mul(z12, k.k3), z5));
  const V b = L::template shl<1>(L::sub(z5, L::template shl<1>(L::mul(z10, k.k1))));
  const V c = L::template shl<1>(L::mul(L::sub(x[2], x[6]), k.k2));
  q[0] = L::add(L::add(x[0], c), b);
  q[1] = L::sub(L::sub(x[0], c), a);
  q[2] = L::add(L::sub(x[0], c), a);
  q[3] = L::sub(L::add(x[0], c), b);
}

// Means of row pairs (0, 1), (2, 3), (4, 5), (6, 7) before the final shift; vertical
// frequency 4 cancels.
template <class L>
constexpr void vertical_pairs(const typename L::lane* w, typename L::lane* r,
                              const typename L::constants& k) {
  using V = typename L::lane;
  const V a0 = L::template sar<1>(w[0]);
  const V a1 = L::template shl<1>(w[1]);
  const V a6 = L::template sar<1>(w[6]);
  const V a7 = L::template sar<2>(w[7]);
  const V z10 = L::sub(w[5], w[3]);
  const V z12 = L::sub(a1, a7);
  const V z5 = L::mul(L::add(z10, z12), k.k4);
  const V a = L::sub(L::mul(z12, k.k3), z5);
  const V b = L::sub(z5, L::template shl<1>(L::mul(z10, k.k1)));
  const V c = L::mul(L::sub(w[2], a6), k.k2);
  const V s = L::add(a0, k.bias);
  r[0] = L::add(L::add(s, c), b);
  r[1] = L::sub(L::sub(s, c), a);
  r[2] = L::add(L::sub(s, c), a);
  r[3] = L::sub(L::add(s, c), b);
}

// Rows 0, mean of 1 and 3, 4, mean of 5 and 7 before the final shift. The halving of the odd
// terms floors in both means, which makes row 1 round down and row 3 round up; decoded
// pictures depend on that.
template <class L>
constexpr void vertical_frame_quarter(const typename L::lane* w, typename L::lane* r,
                                      const typename L::constants& k) {
  using V = typename L::lane;
  const vertical_odd<L> o = vertical_steps<L>(w, k);
  const V s = L::add(o.a0, k.bias);
  const V e10 = L::add(s, o.a4);
  const V e13 = L::template sar<1>(L::add(w[2], o.a6));
  const V c = L::mul(L::sub(w[2], o.a6), k.k2);
  const V t0 = L::add(e10, e13);
  const V t3 = L::sub(e10, e13);
  const V even = L::sub(c, e13);
  r[0] = L::add(t0, o.b7);
  r[1] = L::add(L::add(s, even), L::template sar<1>(L::sub(o.b6, o.b4)));
  r[2] = L::add(t3, o.b4);
  r[3] = L::sub(L::sub(s, even), L::template sar<1>(L::add(o.b5, o.b7)));
}

}  // namespace idct_butterflies
}  // namespace
}  // namespace zok
