// SPDX-License-Identifier: BSD-2-Clause
// The final multipliers of the forward transforms: the weight matrix, the transform's own
// scale factors and the output scale folded into one factor per coefficient, derived at
// compile time for both arithmetics and both block kinds.
#pragma once

#include <cstdint>

#include "format/stream_tables.h"

namespace zok {

namespace fdct_detail {

// a(k): the factorisation's scale of frequency k. cos is not constexpr everywhere, so the
// values stand here with their formula.
inline constexpr double factor[8] = {
    1.0,                 // a(0) = 1
    1.3870398453221475,  // sqrt(2) cos(1 pi / 16)
    1.3065629648763766,  // sqrt(2) cos(2 pi / 16)
    1.1758756024193588,  // sqrt(2) cos(3 pi / 16)
    1.0,                 // sqrt(2) cos(4 pi / 16)
    0.7856949583871023,  // sqrt(2) cos(5 pi / 16)
    0.5411961001461971,  // sqrt(2) cos(6 pi / 16)
    0.2758993792829431,  // sqrt(2) cos(7 pi / 16)
};
// Gains of the passes at the high frequencies, which keep more bits there.
inline constexpr int32_t halving[8] = {1, 1, 1, 1, 1, 2, 2, 4};
// Frequencies at which the 16-bit passes keep one bit less, made up by the multiplier.
inline constexpr int extra_bit[8] = {0, 1, 1, 1, 0, 1, 0, 0};

// round(2^shift / (Wt h(u) h(v) a(u) a(v))); the nearest half-way point is 0.005 away, so a
// last-digit difference in a(k) cannot change a result.
constexpr int32_t scale_entry(int kind, int u, int v, int shift) {
  const double divisor =
      double(weight_matrix[kind][u][v]) * halving[u] * halving[v] * factor[u] * factor[v];
  return int32_t(double(int64_t{1} << shift) / divisor + 0.5);
}

struct scale_tables {
  alignas(16) int16_t t16[2][8][8];  // [kind][u][v], 16-bit arithmetic
  alignas(16) int32_t t32[2][8][8];  // [kind][u][v], 32-bit arithmetic
};

constexpr scale_tables build_scale_tables() {
  scale_tables t{};
  for (int kind = 0; kind < 2; ++kind) {
    for (int u = 0; u < 8; ++u) {
      for (int v = 0; v < 8; ++v) {
        if (u == 0 && v == 0) continue;
        t.t16[kind][u][v] = int16_t(scale_entry(kind, u, v, 18 + extra_bit[u] + extra_bit[v]));
        t.t32[kind][u][v] = scale_entry(kind, u, v, 19);
      }
    }
    // The DC is one thirty-second of the sample sum in both arithmetics.
    t.t16[kind][0][0] = 1024;
    t.t32[kind][0][0] = 2048;
  }
  return t;
}

}  // namespace fdct_detail

inline constexpr int fdct_luma = 0;
inline constexpr int fdct_chroma = 1;

// fdct_scale.t16[kind][u][v] multiplies X(u, v) in the 16-bit arithmetic, t32 in the 32-bit.
inline constexpr fdct_detail::scale_tables fdct_scale = fdct_detail::build_scale_tables();

static_assert(fdct_scale.t32[fdct_luma][0][1] == 11812);
static_assert(fdct_scale.t32[fdct_luma][4][0] == 14564);
static_assert(fdct_scale.t32[fdct_luma][3][6] == 4478);  // the entry nearest a half-way point
static_assert(fdct_scale.t32[fdct_luma][7][7] == 1750);
static_assert(fdct_scale.t32[fdct_chroma][5][5] == 600);
static_assert(fdct_scale.t32[fdct_chroma][7][3] == 1025);
static_assert(fdct_scale.t16[fdct_luma][2][3] == 17961);
static_assert(fdct_scale.t16[fdct_luma][0][4] == 7282);
static_assert(fdct_scale.t16[fdct_luma][6][3] == 4478);
static_assert(fdct_scale.t16[fdct_luma][7][7] == 875);
static_assert(fdct_scale.t16[fdct_chroma][1][1] == 16030);
static_assert(fdct_scale.t16[fdct_chroma][7][7] == 437);
static_assert(fdct_scale.t16[fdct_chroma][4][6] == 634);

}  // namespace zok
