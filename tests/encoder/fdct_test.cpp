// SPDX-License-Identifier: BSD-2-Clause
// The forward transforms in both arithmetics and their scale tables.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "common/rng.h"
#include "encoder/fdct.h"
#include "encoder/fdct_scale.h"
#include "encoder/records.h"
#include "format/stream_tables.h"

namespace zok {
namespace {

using table = std::array<std::array<int32_t, 8>, 8>;

// The four scale tables as published with the format.
constexpr table printed_t32_luma = {{
    {2048, 11812, 11802, 12385, 14564, 8780, 5766, 5399},
    {11812, 8015, 8036, 8929, 9947, 3165, 4061, 3806},
    {11802, 8036, 8082, 8980, 5016, 3114, 4119, 3788},
    {12385, 8929, 8980, 4740, 5437, 3378, 4478, 4123},
    {14564, 9947, 5016, 5437, 6242, 3880, 5046, 2352},
    {8780, 3165, 3114, 3378, 3880, 2413, 1573, 1453},
    {5766, 4061, 4119, 4478, 5046, 1573, 2053, 1892},
    {5399, 3806, 3788, 4123, 2352, 1453, 1892, 1750},
}};
// The chroma entries equal the luma ones where the two weights agree and are smaller elsewhere.
// That is why the sparse cases below expect -54 from luma but -39 from chroma at (3, 0): 54 * 8917
// / 12385 is about 38.9.
constexpr table printed_t32_chroma = {{
    {2048, 11812, 11802, 8917, 10082, 6416, 5766, 5399},
    {11812, 8015, 5786, 6429, 7269, 3165, 4061, 1882},
    {11802, 5786, 5906, 6320, 5016, 3114, 2037, 1894},
    {8917, 6429, 6320, 4740, 5437, 1689, 2215, 1025},
    {10082, 7269, 5016, 5437, 3121, 1940, 1268, 1170},
    {6416, 3165, 3114, 1689, 1940, 600, 782, 723},
    {5766, 4061, 2037, 2215, 1268, 782, 1022, 946},
    {5399, 1882, 1894, 1025, 1170, 723, 946, 875},
}};
// Up to rounding, each entry is half, equal to or twice its T32 counterpart, depending on how many
// of its two indices are 1, 2, 3 or 5. The largest entry, 17961, still fits a signed 16-bit
// multiplier.
constexpr table printed_t16_luma = {{
    {1024, 11812, 11802, 12385, 7282, 8780, 2883, 2699},
    {11812, 16030, 16072, 17859, 9947, 6330, 4061, 3806},
    {11802, 16072, 16164, 17961, 5016, 6228, 4119, 3788},
    {12385, 17859, 17961, 9480, 5437, 6756, 4478, 4123},
    {7282, 9947, 5016, 5437, 3121, 3880, 2523, 1176},
    {8780, 6330, 6228, 6756, 3880, 4826, 1573, 1453},
    {2883, 4061, 4119, 4478, 2523, 1573, 1026, 946},
    {2699, 3806, 3788, 4123, 1176, 1453, 946, 875},
}};
constexpr table printed_t16_chroma = {{
    {1024, 11812, 11802, 8917, 5041, 6416, 2883, 2699},
    {11812, 16030, 11572, 12858, 7269, 6330, 4061, 1882},
    {11802, 11572, 11812, 12639, 5016, 6228, 2037, 1894},
    {8917, 12858, 12639, 9480, 5437, 3378, 2215, 1025},
    {5041, 7269, 5016, 5437, 1560, 1940, 634, 585},
    {6416, 6330, 6228, 3378, 1940, 1200, 782, 723},
    {2883, 4061, 2037, 2215, 634, 782, 511, 473},
    {2699, 1882, 1894, 1025, 585, 723, 473, 437},
}};

// The derivation rule, in run-time double precision.
int32_t rule_entry(int kind, int u, int v, bool wide) {
  // The DC scale is a fixed power of two and does not come from weight_matrix, so it must be
  // returned before the general formula.
  if (u == 0 && v == 0) return wide ? 2048 : 1024;
  const double pi = std::acos(-1.0);
  // a(k) is the cosine factor of one dimension, and it equals 1 for k = 0 and k = 4. The divisor
  // takes one such factor for u and one for v, which makes the tables symmetric wherever the
  // weights are.
  const auto a = [&](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
  constexpr int h[8] = {1, 1, 1, 1, 1, 2, 2, 4};
  constexpr int e[8] = {0, 1, 1, 1, 0, 1, 0, 0};
  // The 32-bit rule has one shift for all AC elements, while the 16-bit shift depends on position.
  // Against T32 luma, (0, 4) uses 18 and gives 7282, half of 14564; (1, 4) uses 19 and gives the
  // same 9947; (1, 1) uses 20 and gives 16030, twice 8015.
  const int shift = wide ? 19 : 18 + e[u] + e[v];
  const double w = weight_matrix[kind][u][v];
  return int32_t(std::lround(std::ldexp(1.0, shift) / (w * h[u] * h[v] * a(u) * a(v))));
}

// Rule and library are each compared with the printed values rather than with each other, so a
// failure tells which of the two has moved.
TEST(FdctScale, RuleAndLibraryGiveThePrintedTables) {
  struct table_case {
    const char* name;
    int kind;
    bool wide;
    const table& printed;
  };
  const table_case cases[] = {
      {"T32 luma", fdct_luma, true, printed_t32_luma},
      {"T32 chroma", fdct_chroma, true, printed_t32_chroma},
      {"T16 luma", fdct_luma, false, printed_t16_luma},
      {"T16 chroma", fdct_chroma, false, printed_t16_chroma},
  };
  for (const auto& c : cases) {
    for (int u = 0; u < 8; ++u) {
      for (int v = 0; v < 8; ++v) {
        SCOPED_TRACE(::testing::Message() << c.name << " (" << u << ", " << v << ")");
        EXPECT_EQ(rule_entry(c.kind, u, v, c.wide), c.printed[u][v]);
        const int32_t library =
            c.wide ? fdct_scale.t32[c.kind][u][v] : fdct_scale.t16[c.kind][u][v];
        EXPECT_EQ(library, c.printed[u][v]);
      }
    }
  }
}

// ---- the kernels ----

using fdct_fn = int32_t (*)(const int16_t*, int16_t*);

// One arithmetic and table pair, with the two entry points that read the same kind of block from
// adjacent rows or from every second row. Both return the activity and write 64 coefficients.
struct kernel {
  const char* name;
  fdct_fn frame;
  fdct_fn field;
  int kind;
  bool wide;  // 32-bit arithmetic
};
// The order matters: ArithmeticsDifferByAtMostOne pairs entry k with entry 2 + k, so both 16-bit
// kernels must come first, with luma and chroma in the same order in each half.
const kernel kernels[] = {
    {"16-bit luma", plain::fdct_luma_frame, plain::fdct_luma_field, fdct_luma, false},
    {"16-bit chroma", plain::fdct_chroma_frame, plain::fdct_chroma_field, fdct_chroma, false},
    {"32-bit luma", scalar32::fdct_luma_frame, scalar32::fdct_luma_field, fdct_luma, true},
    {"32-bit chroma", scalar32::fdct_chroma_frame, scalar32::fdct_chroma_field, fdct_chroma, true},
};

using block = std::array<std::array<int16_t, 8>, 8>;  // [row i][column j]

// Coefficient X(u, v) sits at index 8 * u + v, where u is the horizontal and v the vertical
// frequency. This is transposed relative to block, which is indexed by row first. The activity is
// the largest absolute AC value.
struct result {
  std::array<int16_t, 64> coefficients;
  int32_t activity;
};

// Runs a frame kernel on b at values 8..15 of rows 0..7, with noise in every other value of
// the macroblock, so a kernel that reads outside its block shows.
result run_frame(fdct_fn f, const block& b, uint64_t noise_seed = 1) {
  test::rng gen(noise_seed);
  mb_input in;
  // The noise fills the whole macroblock first; the block is then laid over it. In the opposite
  // order the noise would overwrite the input under test.
  for (auto& row : in.values)
    for (auto& v : row) v = int16_t(gen.uniform(-127, 126));
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j < 8; ++j) in.values[i][8 + j] = b[i][j];
  // The kernel writes to a 16-byte aligned buffer, and the result is copied out because the array
  // inside result carries no such alignment.
  alignas(16) int16_t out[64];
  result r;
  r.activity = f(&in.values[0][8], out);
  std::memcpy(r.coefficients.data(), out, sizeof out);
  return r;
}

block flat(int16_t value) {
  block b;
  for (auto& row : b) row.fill(value);
  return b;
}

// A single activity serves both tables, so a case has to be chosen with its largest AC element at
// a position where luma and chroma agree.
struct sparse_case {
  const char* name;
  block input;
  // Nonzero elements (u, v, value) with the luma and the chroma tables; all others are 0.
  std::vector<std::array<int, 3>> luma, chroma;
  int32_t activity;
};

std::vector<sparse_case> sparse_cases() {
  block ramp, ramp_down, stripes;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      // The values run from -56 to 56 and are odd about the block centre, so DC and the even
      // frequencies vanish. As every row is alike, only v = 0 remains.
      ramp[i][j] = int16_t(16 * j - 56);
      ramp_down[i][j] = int16_t(16 * i - 56);
      // Mirrored rows have opposite signs here too, so only odd v survive, but the energy now
      // grows towards the highest frequency.
      stripes[i][j] = int16_t(i % 2 == 0 ? -100 : 100);
    }
  }
  // A flat block of 126 has F(0, 0) = 8 * 126 = 1008, and a quarter of that is 252. For the ramp,
  // F(1, 0) is about -291.5; times 64 and divided by the weight 32 that gives -583.
  return {
      {"flat 126", flat(126), {{0, 0, 252}}, {{0, 0, 252}}, 0},
      {"flat -127", flat(-127), {{0, 0, -254}}, {{0, 0, -254}}, 0},
      {"flat 0", flat(0), {}, {}, 0},
      {"ramp across",
       ramp,
       {{1, 0, -583}, {3, 0, -54}, {5, 0, -15}, {7, 0, -2}},
       {{1, 0, -583}, {3, 0, -39}, {5, 0, -11}, {7, 0, -2}},
       583},
      {"ramp down",
       ramp_down,
       {{0, 1, -583}, {0, 3, -54}, {0, 5, -15}, {0, 7, -2}},
       {{0, 1, -583}, {0, 3, -39}, {0, 5, -11}, {0, 7, -2}},
       583},
      {"stripes",
       stripes,
       {{0, 1, -288}, {0, 3, -302}, {0, 5, -429}, {0, 7, -527}},
       {{0, 1, -288}, {0, 3, -218}, {0, 5, -313}, {0, 7, -527}},
       527},
  };
}

TEST(Fdct, SparseBlocksInBothArithmetics) {
  for (const auto& c : sparse_cases()) {
    for (const auto& k : kernels) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << k.name);
      // Starting from zeros makes the comparison cover the elements a case does not list: any
      // stray nonzero coefficient fails.
      std::array<int16_t, 64> want{};
      for (const auto& [u, v, value] : k.kind == fdct_luma ? c.luma : c.chroma) {
        want[8 * u + v] = int16_t(value);
      }
      const result got = run_frame(k.frame, c.input);
      EXPECT_EQ(got.coefficients, want);
      EXPECT_EQ(got.activity, c.activity);
    }
  }
}

// Where the two arithmetics part: a single sample gives the same coefficients in both except
// in a few named elements.
TEST(Fdct, SingleSampleArithmeticsDifferOnlyWhereExpected) {
  // A sample whose exact results fall close to a rounding boundary. For 100, X(0, 5) is about
  // 16.54, which the 32-bit kernel takes to 17 and the 16-bit one to 16.
  struct single_case {
    int16_t sample;
    std::vector<std::array<int, 4>> differences;  // u, v, 16-bit value, 32-bit value
  };
  const single_case cases[] = {
      // The block is symmetric, so X(5, 0) parts as X(0, 5) does.
      {100, {{0, 5, 16, 17}, {5, 0, 16, 17}}},
      {2, {{0, 3, 0, 1}, {1, 2, 0, 1}, {2, 3, 0, 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "sample " << c.sample);
    block b = flat(0);
    b[0][0] = c.sample;
    const result narrow = run_frame(plain::fdct_luma_frame, b);
    const result wide = run_frame(scalar32::fdct_luma_frame, b);
    // The 16-bit expectation is the 32-bit output with the listed elements replaced, so each
    // element not named must match exactly.
    std::array<int16_t, 64> want_narrow = wide.coefficients;
    for (const auto& [u, v, value16, value32] : c.differences) {
      EXPECT_EQ(wide.coefficients[8 * u + v], value32) << "(" << u << ", " << v << ")";
      want_narrow[8 * u + v] = int16_t(value16);
    }
    EXPECT_EQ(narrow.coefficients, want_narrow);
  }
  block b = flat(0);
  b[0][0] = 100;
  // The loop above is mostly relative, so this one pins absolute values that both luma kernels
  // share. DC is 100 / 8 / 4 = 3.125, hence 3, and X(1, 1) is about 45.3, which is also the
  // largest AC value.
  for (const auto& k : kernels) {
    if (k.kind != fdct_luma) continue;
    SCOPED_TRACE(k.name);
    const result r = run_frame(k.frame, b);
    EXPECT_EQ(r.coefficients[0], 3);
    EXPECT_EQ(r.coefficients[1], 35);  // X(0, 1)
    EXPECT_EQ(r.coefficients[8], 35);  // X(1, 0)
    EXPECT_EQ(r.coefficients[9], 45);  // X(1, 1)
    EXPECT_EQ(r.activity, 45);
  }
}

// Selects the kind of content: 0 is uniform noise, 1 picks one of the two range ends per sample,
// and anything else is a checkerboard of those ends, which ignores the generator.
block random_block(test::rng& gen, int kind) {
  block b;
  for (int i = 0; i < 8; ++i) {
    for (int j = 0; j < 8; ++j) {
      switch (kind) {
        case 0: b[i][j] = int16_t(gen.uniform(-127, 126)); break;
        case 1: b[i][j] = gen.next() & 1 ? int16_t(126) : int16_t(-127); break;  // extremes
        default: b[i][j] = int16_t(((i + j) & 1) ? 126 : -127); break;           // checkerboard
      }
    }
  }
  return b;
}

int32_t largest_ac(const std::array<int16_t, 64>& c) {
  int32_t largest = 0;
  // Starts at 1 because DC does not count towards the activity.
  for (int k = 1; k < 64; ++k) largest = std::max(largest, int32_t(std::abs(c[k])));
  return largest;
}

TEST(Fdct, ArithmeticsDifferByAtMostOne) {
  test::rng gen(test::test_seed());
  for (int n = 0; n < 2000; ++n) {
    // Every eighth block has random extremes, block 1 is the checkerboard, and the rest are
    // uniform noise.
    const block b = random_block(gen, n % 8 == 7 ? 1 : n == 1 ? 2 : 0);
    for (int kind = 0; kind < 2; ++kind) {
      const result narrow = run_frame(kernels[kind].frame, b);
      const result wide = run_frame(kernels[2 + kind].frame, b);
      for (int e = 0; e < 64; ++e) {
        ASSERT_LE(std::abs(narrow.coefficients[e] - wide.coefficients[e]), 1)
            << "element " << e << ", kind " << kind << ", case " << n << ", seed "
            << test::test_seed();
      }
      // Each kernel's activity must describe its own coefficients, since the two arithmetics may
      // differ by one in the peak itself.
      ASSERT_EQ(narrow.activity, largest_ac(narrow.coefficients)) << "case " << n;
      ASSERT_EQ(wide.activity, largest_ac(wide.coefficients)) << "case " << n;
    }
  }
}

// Both arithmetics stay close to the scaled DCT: X(u, v) = 64 F(u, v) / Wt(u, v), X(0, 0) =
// F(0, 0) / 4. The bounds hold with room over many more blocks than this test runs.
TEST(Fdct, CloseToTheScaledDct) {
  const double pi = std::acos(-1.0);
  test::rng gen(test::test_seed());
  for (int n = 0; n < 300; ++n) {
    const block b = random_block(gen, n % 4 == 3 ? 1 : n == 2 ? 2 : 0);
    double ideal[8][8];
    for (int u = 0; u < 8; ++u) {
      for (int v = 0; v < 8; ++v) {
        double sum = 0;
        for (int i = 0; i < 8; ++i) {
          for (int j = 0; j < 8; ++j) {
            // u goes with the column j and v with the row i. Swapping them would compare against
            // the transposed block.
            sum +=
                b[i][j] * std::cos((2 * j + 1) * u * pi / 16) * std::cos((2 * i + 1) * v * pi / 16);
          }
        }
        ideal[u][v] = sum * (u ? 1 : std::sqrt(0.5)) * (v ? 1 : std::sqrt(0.5)) / 4;
      }
    }
    for (const auto& k : kernels) {
      // Rounding to an integer alone costs up to 0.5, so the 32-bit kernels have 0.25 left for
      // their scale and intermediate errors, and the 16-bit ones 0.75.
      const double bound = k.wide ? 0.75 : 1.25;
      const result r = run_frame(k.frame, b);
      for (int u = 0; u < 8; ++u) {
        for (int v = 0; v < 8; ++v) {
          const double want =
              u == 0 && v == 0 ? ideal[0][0] / 4 : 64 * ideal[u][v] / weight_matrix[k.kind][u][v];
          ASSERT_NEAR(r.coefficients[8 * u + v], want, bound)
              << k.name << " (" << u << ", " << v << "), case " << n << ", seed "
              << test::test_seed();
        }
      }
    }
  }
}

// A field kernel on rows f, f + 2, ..., f + 14 equals the frame kernel on those rows copied
// together.
TEST(Fdct, FieldKernelIsFrameKernelOnInterleavedRows) {
  test::rng gen(test::test_seed());
  for (int n = 0; n < 200; ++n) {
    alignas(16) mb_input in;
    for (auto& row : in.values)
      for (auto& v : row) v = int16_t(gen.uniform(-127, 126));
    for (const auto& k : kernels) {
      for (int first_row = 0; first_row < 2; ++first_row) {
        // The four offsets cover each group of eight values in a 32-value row, and with first_row
        // 1 the last row read is 15.
        for (int value = 0; value < 32; value += 8) {
          // Only the copied block is nonzero here, while the field kernel reads its rows from the
          // midst of noise, so use of a neighbouring row or value would show as a mismatch.
          alignas(16) mb_input gathered{};
          for (int i = 0; i < 8; ++i) {
            for (int j = 0; j < 8; ++j) {
              gathered.values[i][j] = in.values[first_row + 2 * i][value + j];
            }
          }
          alignas(16) int16_t want[64], got[64];
          const int32_t want_activity = k.frame(&gathered.values[0][0], want);
          const int32_t got_activity = k.field(&in.values[first_row][value], got);
          // Field and frame kernels must agree bit for bit; no tolerance is allowed as there is
          // between the arithmetics.
          ASSERT_EQ(std::memcmp(want, got, sizeof want), 0)
              << k.name << ", row " << first_row << ", value " << value << ", case " << n;
          ASSERT_EQ(want_activity, got_activity) << k.name << ", case " << n;
        }
      }
    }
  }
}

}  // namespace
}  // namespace zok
