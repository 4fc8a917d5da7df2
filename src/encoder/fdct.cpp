// SPDX-License-Identifier: BSD-2-Clause
// The forward transforms in their two arithmetics: 16 bits with lane wrap-around, vertical
// pass first (plain::), and 32 bits, horizontal pass first (scalar32::).
#include "encoder/fdct.h"

#include <cstddef>

#include "encoder/fdct_butterflies.h"
#include "encoder/fdct_scale.h"
#include "format/arith.h"

namespace zok {
namespace {

// ---- 16-bit lane primitives: every sum, difference and left shift wraps ----
constexpr int16_t add(int16_t a, int16_t b) { return wrap16(int32_t{a} + b); }
constexpr int16_t sub(int16_t a, int16_t b) { return wrap16(int32_t{a} - b); }
// The detour through uint32_t keeps the shift of a negative value defined; bits pushed past bit 15
// are dropped by the wrap, so 16384 shifted left by 1 becomes -32768.
constexpr int16_t shl(int16_t a, int n) { return wrap16(int32_t(uint32_t(int32_t{a}) << n)); }
constexpr int16_t sar(int16_t a, int n) { return int16_t(a >> n); }

// The 16-bit multiply keeps the high half of the product, so each factor is stored times 65536.
// Factors that would then pass 32767 are stored divided: 1.306563 * 65536 is about 85627, and only
// a quarter of it, 21407, fits. The butterflies have to make up the missing 2 or 4 by shifts.
constexpr int16_t k1 = 21407;  // 1.306563 / 4
constexpr int16_t k2 = 23170;  // 0.707107 / 2
constexpr int16_t k3 = 17734;  // 0.541196 / 2
constexpr int16_t k5 = 25080;  // 0.382683

// Largest |AC| of the stored coefficients.
int32_t block_activity(const int16_t* coefficients) {
  int32_t largest = 0;
  // Starts at 1 to leave out the DC value. Magnitudes are taken in 32 bits, so even -32768 negates
  // correctly; a block without AC gives 0.
  for (int k = 1; k < 64; ++k) {
    const int32_t c = coefficients[k];
    const int32_t magnitude = c < 0 ? -c : c;
    if (magnitude > largest) largest = magnitude;
  }
  return largest;
}

// One 16-bit value as the lane of the shared butterflies.
struct lanes {
  using lane = int16_t;
  struct constants {
    int16_t k1, k2, k3, k5;
  };
  // The zok:: prefix is needed: a plain add here would name this member and call itself without
  // end. The same holds for the members below.
  static constexpr int16_t add(int16_t a, int16_t b) { return zok::add(a, b); }
  static constexpr int16_t sub(int16_t a, int16_t b) { return zok::sub(a, b); }
  static constexpr int16_t mul(int16_t a, int16_t k) { return zok::mul(a, k); }
  template <int Bits>
  static constexpr int16_t shl(int16_t a) {
    return zok::shl(a, Bits);
  }
  template <int Bits>
  static constexpr int16_t sar(int16_t a) {
    return zok::sar(a, Bits);
  }
};
constexpr lanes::constants constants{k1, k2, k3, k5};

// Vertical pass of one column x[0..7] into o[v].
void vertical_16(const int16_t* x, int16_t* o) {
  fdct_butterflies::vertical<lanes>(x, o, constants);
}

// Horizontal pass of one vertical frequency y[0..7] into g[u].
void horizontal_16(const int16_t* y, int16_t* g) {
  fdct_butterflies::horizontal<lanes>(y, g, constants);
}

// Both passes drop low bits in their multiplies, so swapping the passes would change some
// coefficients. The vector kernels keep this order to give the same results.
int32_t fdct_16(const int16_t* source, ptrdiff_t pitch, const int16_t (&scale)[8][8],
                int16_t* coefficients) {
  int16_t pass1[8][8];  // [v][j]
  for (int j = 0; j < 8; ++j) {
    int16_t x[8], o[8];
    for (int i = 0; i < 8; ++i) x[i] = source[i * pitch + j];
    vertical_16(x, o);
    for (int v = 0; v < 8; ++v) pass1[v][j] = o[v];
  }
  for (int v = 0; v < 8; ++v) {
    int16_t g[8];
    horizontal_16(pass1[v], g);
    for (int u = 0; u < 8; ++u) {
      // The multiply leaves one extra fraction bit; adding 1 before the shift rounds to nearest,
      // halves upwards: 5 gives 3, -5 gives -2. Storage is transposed, with horizontal frequency u
      // choosing the group of eight and vertical frequency v the place in it.
      coefficients[8 * u + v] = sar(add(mul(g[u], scale[u][v]), 1), 1);
    }
  }
  return block_activity(coefficients);
}

// ---- 32-bit arithmetic ----
constexpr int32_t a1 = 5793;   // cos(pi/4), times 2^13
constexpr int32_t a2 = 4433;   // sqrt(2) cos(3pi/8)
constexpr int32_t a3 = 10703;  // sqrt(2) cos(pi/8)
constexpr int32_t a4 = 3135;   // cos(3pi/8)

// A left shift by multiplication, so negative values are not shifted; no product leaves
// 32 bits for samples within -127..126.
constexpr int32_t times_2_to(int32_t v, int n) { return v * (int32_t{1} << n); }

// Horizontal pass of one row x[0..7] into r[u].
void horizontal_32(const int32_t* x, int32_t* r) {
  const int32_t d07 = x[0] - x[7], d16 = x[1] - x[6], d25 = x[2] - x[5], d34 = x[3] - x[4];
  const int32_t s07 = x[0] + x[7], s16 = x[1] + x[6], s25 = x[2] + x[5], s34 = x[3] + x[4];

  const int32_t t10 = s07 + s34, t13 = s07 - s34, t11 = s16 + s25, t12 = s16 - s25;
  const int32_t z1 = (t12 + t13) * a1;
  // Results leave this pass scaled by 2^17 for u = 0 to 4, 2^18 for 5 and 6, and 2^19 for 7. A row
  // of eight 100s gives r[0] = 800 * 2^17 = 104857600 and zeros elsewhere.
  r[0] = times_2_to(t10 + t11, 17);
  r[4] = times_2_to(t10 - t11, 17);
  r[2] = times_2_to(times_2_to(t13, 13) + z1, 4);
  r[6] = times_2_to(times_2_to(t13, 13) - z1, 5);

  const int32_t u10 = d34 + d25, u11 = d25 + d16, u12 = d16 + d07;
  const int32_t z5 = (u10 - u12) * a4;
  const int32_t z2 = u10 * a2 + z5;
  const int32_t z4 = u12 * a3 + z5;
  const int32_t z3 = u11 * a1;
  const int32_t z11 = times_2_to(d07, 13) + z3, z13 = times_2_to(d07, 13) - z3;
  r[1] = times_2_to(z11 + z4, 4);
  r[3] = times_2_to(z13 - z2, 4);
  r[5] = times_2_to(z13 + z2, 5);
  r[7] = times_2_to(z11 - z4, 6);
}

// Vertical pass of one horizontal frequency w[0..7] into g[v].
void vertical_32(const int32_t* w, int32_t* g) {
  const int32_t d07 = w[0] - w[7], d16 = w[1] - w[6], d25 = w[2] - w[5], d34 = w[3] - w[4];
  const int32_t s07 = w[0] + w[7], s16 = w[1] + w[6], s25 = w[2] + w[5], s34 = w[3] + w[4];

  const int32_t t10 = s07 + s34, t13 = s07 - s34, t11 = s16 + s25, t12 = s16 - s25;
  // The input already carries 17 or more scale bits, so 13 are shifted out before multiplying by a
  // factor that puts 13 back. Multiplying first would overflow 32 bits, and shifting after it
  // would round differently.
  const int32_t z1 = ((t12 + t13) >> 13) * a1;
  g[0] = (t10 + t11) >> 13;
  g[4] = (t10 - t11) >> 13;
  g[2] = (t13 + z1) >> 13;
  // Shifts of 12 here and for g[5], and of 11 for g[7], keep one or two more bits than the 13 used
  // elsewhere, matching the horizontal pass. The scale tables have to allow for both.
  g[6] = (t13 - z1) >> 12;

  const int32_t u10 = d34 + d25, u11 = d25 + d16, u12 = d16 + d07;
  const int32_t z5 = ((u10 - u12) >> 13) * a4;
  const int32_t z2 = (u10 >> 13) * a2 + z5;
  const int32_t z4 = (u12 >> 13) * a3 + z5;
  const int32_t z3 = (u11 >> 13) * a1;
  const int32_t z11 = d07 + z3, z13 = d07 - z3;
  g[1] = (z11 + z4) >> 13;
  g[3] = (z13 - z2) >> 13;
  g[5] = (z13 + z2) >> 12;
  g[7] = (z11 - z4) >> 11;
}

int32_t fdct_32(const int16_t* source, ptrdiff_t pitch, const int32_t (&scale)[8][8],
                int16_t* coefficients) {
  // Indexed by frequency first, so that each vertical pass reads one contiguous row.
  int32_t pass1[8][8];  // [u][i]
  for (int i = 0; i < 8; ++i) {
    int32_t x[8], r[8];
    for (int j = 0; j < 8; ++j) x[j] = source[i * pitch + j];
    horizontal_32(x, r);
    for (int u = 0; u < 8; ++u) pass1[u][i] = r[u];
  }
  for (int u = 0; u < 8; ++u) {
    int32_t g[8];
    vertical_32(pass1[u], g);
    for (int v = 0; v < 8; ++v) {
      // 524288 is half of 2^20, so the shift rounds to nearest: a product of 1.5 * 2^20 becomes 2.
      // For a flat block of 100s, g[0] is 102400, the sample sum 6400 times 16, before scaling.
      coefficients[8 * u + v] = wrap16((g[v] * scale[u][v] + 524288) >> 20);
    }
  }
  return block_activity(coefficients);
}

constexpr ptrdiff_t frame_pitch = 32;
// Twice the frame pitch, so a field block takes every second row; its last read is at source[7 *
// 64 + 7] = source[455], against source[231] for a frame block.
constexpr ptrdiff_t field_pitch = 64;

}  // namespace

namespace plain {
// Luma and chroma kernels differ only in the scale table, frame and field ones only in the pitch.
int32_t fdct_luma_frame(const int16_t* source, int16_t* coefficients) {
  return fdct_16(source, frame_pitch, fdct_scale.t16[fdct_luma], coefficients);
}
int32_t fdct_luma_field(const int16_t* source, int16_t* coefficients) {
  return fdct_16(source, field_pitch, fdct_scale.t16[fdct_luma], coefficients);
}
int32_t fdct_chroma_frame(const int16_t* source, int16_t* coefficients) {
  return fdct_16(source, frame_pitch, fdct_scale.t16[fdct_chroma], coefficients);
}
int32_t fdct_chroma_field(const int16_t* source, int16_t* coefficients) {
  return fdct_16(source, field_pitch, fdct_scale.t16[fdct_chroma], coefficients);
}
}  // namespace plain

namespace scalar32 {
// The t32 tables belong to the 20-bit final shift and the t16 ones to the high-half multiply, so
// the two sets cannot be exchanged.
int32_t fdct_luma_frame(const int16_t* source, int16_t* coefficients) {
  return fdct_32(source, frame_pitch, fdct_scale.t32[fdct_luma], coefficients);
}
int32_t fdct_luma_field(const int16_t* source, int16_t* coefficients) {
  return fdct_32(source, field_pitch, fdct_scale.t32[fdct_luma], coefficients);
}
int32_t fdct_chroma_frame(const int16_t* source, int16_t* coefficients) {
  return fdct_32(source, frame_pitch, fdct_scale.t32[fdct_chroma], coefficients);
}
int32_t fdct_chroma_field(const int16_t* source, int16_t* coefficients) {
  return fdct_32(source, field_pitch, fdct_scale.t32[fdct_chroma], coefficients);
}
}  // namespace scalar32

}  // namespace zok
