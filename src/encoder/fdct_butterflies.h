// SPDX-License-Identifier: BSD-2-Clause
// The butterflies of the forward transform's two passes in the 16-bit arithmetic, written once
// for any lane type. A lane policy `L` names the lane type (`L::lane`: one 16-bit value for
// the plain kernels, eight or sixteen of them for the vector ones) and gives its arithmetic:
// `add` and `sub` wrap, `mul` keeps the high half of the signed product, `shl<n>` wraps and
// `sar<n>` floors, all in 16 bits per value; `L::constants` holds k1, k2, k3 and k5 in that
// type. Internal to each file that includes it, as every file's lanes have its own
// instruction set.
#pragma once

namespace zok {
namespace {
namespace fdct_butterflies {

// The vertical pass on the eight samples x[0..7] of a column: o[v] for vertical frequency v.
template <class L>
constexpr void vertical(const typename L::lane* x, typename L::lane* o,
                        const typename L::constants& k) {
  using V = typename L::lane;
  const V d07 = L::sub(x[0], x[7]), d16 = L::sub(x[1], x[6]);
  const V d25 = L::sub(x[2], x[5]), d34 = L::sub(x[3], x[4]);
  const V s07 = L::add(x[0], x[7]), s16 = L::add(x[1], x[6]);
  const V s25 = L::add(x[2], x[5]), s34 = L::add(x[3], x[4]);

  const V t10 = L::add(s07, s34), t13 = L::sub(s07, s34);
  const V t11 = L::add(s16, s25), t12 = L::sub(s16, s25);
  const V z1 = L::mul(L::template shl<5>(L::add(t12, t13)), k.k2);
  const V p = L::template shl<4>(t13);
  o[0] = L::template shl<4>(L::add(t10, t11));
  o[4] = L::template shl<4>(L::sub(t10, t11));
  o[2] = L::template sar<1>(L::add(p, z1));
  o[6] = L::template shl<1>(L::sub(p, z1));

  const V u10 = L::add(d34, d25), u11 = L::add(d25, d16), u12 = L::add(d16, d07);
  const V z5 = L::mul(L::template shl<5>(L::sub(u10, u12)), k.k5);
  const V z2 = L::add(L::mul(L::template shl<6>(u10), k.k3), z5);
  const V z4 = L::add(L::template shl<1>(L::mul(L::template shl<6>(u12), k.k1)), z5);
  const V z3 = L::mul(L::template shl<6>(u11), k.k2);
  const V q = L::template shl<5>(d07);
  const V z13 = L::sub(q, z3), z11 = L::add(q, z3);
  o[3] = L::template sar<1>(L::sub(L::template sar<1>(z13), L::template sar<1>(z2)));
  o[5] = L::add(L::template sar<1>(z13), L::template sar<1>(z2));
  const V n = L::template sar<1>(L::sub(z11, z4));
  o[1] = L::template sar<1>(L::add(z4, n));
  o[7] = L::template shl<2>(n);
}

// The horizontal pass on the eight values y[0..7] of one vertical frequency: g[u] for
// horizontal frequency u.
template <class L>
constexpr void horizontal(const typename L::lane* y, typename L::lane* g,
                          const typename L::constants& k) {
  using V = typename L::lane;
  const V d07 = L::sub(y[0], y[7]), d16 = L::sub(y[1], y[6]);
  const V d25 = L::sub(y[2], y[5]), d34 = L::sub(y[3], y[4]);
  const V s07 = L::template sar<1>(L::add(y[0], y[7]));
  const V s16 = L::template sar<1>(L::add(y[1], y[6]));
  const V s25 = L::template sar<1>(L::add(y[2], y[5]));
  const V s34 = L::template sar<1>(L::add(y[3], y[4]));

  const V t10 = L::add(s07, s34), t13 = L::sub(s07, s34);
  const V t11 = L::add(s16, s25), t12 = L::sub(s16, s25);
  const V z1 = L::mul(L::add(L::template sar<1>(t12), L::template sar<1>(t13)), k.k2);
  g[0] = L::add(L::template sar<1>(t10), L::template sar<1>(t11));
  g[4] = L::sub(L::template sar<1>(t10), L::template sar<1>(t11));
  g[2] = L::add(L::template sar<2>(t13), z1);
  g[6] = L::template shl<2>(L::sub(L::template sar<2>(t13), z1));

  const V e07 = L::template sar<1>(d07), e16 = L::template sar<1>(d16);
  const V e25 = L::template sar<1>(d25), e34 = L::template sar<1>(d34);
  const V u10 = L::add(e34, e25), u11 = L::add(e25, e16), u12 = L::add(e16, e07);
  const V z5 = L::mul(L::sub(L::template sar<1>(u10), L::template sar<1>(u12)), k.k5);
  const V z2 = L::add(L::mul(u10, k.k3), z5);
  const V halved12 = L::template shl<1>(L::template sar<1>(u12));
  const V z4 = L::add(L::template shl<1>(L::mul(halved12, k.k1)), z5);
  const V z3 = L::mul(u11, k.k2);
  const V q = L::template sar<1>(e07);
  const V z13 = L::sub(q, z3), z11 = L::add(q, z3);
  g[3] = L::sub(L::template sar<1>(z13), L::template sar<1>(z2));
  g[5] = L::template shl<1>(L::add(L::template sar<1>(z13), L::template sar<1>(z2)));
  const V n = L::template sar<1>(L::sub(z11, z4));
  g[1] = L::add(z4, n);
  g[7] = L::template shl<3>(n);
}

}  // namespace fdct_butterflies
}  // namespace
}  // namespace zok
