// SPDX-License-Identifier: BSD-2-Clause
// The scan order, the dequantisation matrices and their selection, and both forms of the
// run/level code, checked against the code's own rules and worked examples.
#include "format/stream_tables.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <utility>

#include "format/arith.h"

namespace zok {
namespace {

// ---- scan order and matrices ----

TEST(ScanOrder, IsAZigzagPermutation) {
  std::set<int> seen(std::begin(scan_order), std::end(scan_order));
  EXPECT_EQ(seen.size(), 64u);
  EXPECT_EQ(*seen.rbegin(), 63);
  // (u, v) pairs of the first positions, then: each position stays on its anti-diagonal
  // u + v or steps to the next one, and within one it moves by one step along it.
  const std::pair<int, int> first[8] = {{0, 0}, {1, 0}, {0, 1}, {0, 2},
                                        {1, 1}, {2, 0}, {3, 0}, {2, 1}};
  for (int p = 0; p < 8; ++p) {
    SCOPED_TRACE(::testing::Message() << "position " << p);
    EXPECT_EQ(scan_order[p] / 8, first[p].first);
    EXPECT_EQ(scan_order[p] % 8, first[p].second);
  }
  for (int p = 1; p < 64; ++p) {
    SCOPED_TRACE(::testing::Message() << "position " << p);
    const int u0 = scan_order[p - 1] / 8, v0 = scan_order[p - 1] % 8;
    const int u1 = scan_order[p] / 8, v1 = scan_order[p] % 8;
    const int step = (u1 + v1) - (u0 + v0);
    EXPECT_TRUE(step == 0 || step == 1);
    if (step == 0) EXPECT_EQ(std::abs(u1 - u0), 1);
  }
}

struct matrix_example {
  int chroma, level;
  int32_t begins[8];
};
constexpr matrix_example matrix_examples[] = {
    {0, 0, {262144, 45451, 22725, 45489, 33491, 45489, 43347, 33403}},
    {0, 38, {262144, 18907417, 9453709, 18923547, 13932212, 18923547, 18032551, 13895849}},
};

TEST(DequantMatrix, WorkedExamples) {
  for (const auto& c : matrix_examples) {
    SCOPED_TRACE(::testing::Message() << "chroma " << c.chroma << ", level " << c.level);
    for (int p = 0; p < 8; ++p) EXPECT_EQ(dequant_matrix[c.chroma][c.level][p], c.begins[p]);
  }
}

// Recomputes every entry with the library's cos and sqrt. The rounding must also be far from
// a half-way point, so that the stored factors cannot tip any entry.
TEST(DequantMatrix, EveryEntryFollowsTheRule) {
  double a[8];
  for (int k = 0; k < 8; ++k)
    a[k] = k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * std::numbers::pi / 16);
  const double g[8] = {1, 0.5, 1, 1, 1, 1, 2, 4};
  double closest_to_half = 1;
  for (int chroma = 0; chroma < 2; ++chroma) {
    for (int level = 0; level < 39; ++level) {
      SCOPED_TRACE(::testing::Message() << "chroma " << chroma << ", level " << level);
      EXPECT_EQ(dequant_matrix[chroma][level][0], 262144);
      for (int p = 1; p < 64; ++p) {
        const int u = scan_order[p] / 8, v = scan_order[p] % 8;
        const double x = double(step_multiplier[level]) * weight_matrix[chroma][u][v] * 1024 *
                         g[v] * a[u] * a[v];
        EXPECT_EQ(dequant_matrix[chroma][level][p], int32_t(std::floor(x + 0.5)))
            << "position " << p;
        EXPECT_LT(dequant_matrix[chroma][level][p], 1 << 28) << "position " << p;
        closest_to_half = std::min(closest_to_half, std::abs(x - std::floor(x) - 0.5));
      }
    }
  }
  EXPECT_GT(closest_to_half, 0.00005);
}

TEST(DequantMatrix, WeightsAreSymmetricAndStepsIncrease) {
  for (int chroma = 0; chroma < 2; ++chroma)
    for (int u = 0; u < 8; ++u)
      for (int v = 0; v < 8; ++v)
        EXPECT_EQ(weight_matrix[chroma][u][v], weight_matrix[chroma][v][u])
            << "chroma " << chroma << " u " << u << " v " << v;
  EXPECT_EQ(step_multiplier[0], 1);
  EXPECT_EQ(step_multiplier[38], 416);
  for (int level = 1; level < 39; ++level)
    EXPECT_GT(step_multiplier[level], step_multiplier[level - 1]);
}

TEST(DequantMatrix, LumaAndChromaAgreeWhereTheWeightsAgree) {
  for (int level = 0; level < 39; ++level) {
    SCOPED_TRACE(::testing::Message() << "level " << level);
    EXPECT_EQ(dequant_matrix[0][level][1], dequant_matrix[1][level][1]);
    EXPECT_EQ(dequant_matrix[0][level][2], dequant_matrix[1][level][2]);
    for (int p = 1; p < 64; ++p) {
      const int u = scan_order[p] / 8, v = scan_order[p] % 8;
      const bool same_weight = weight_matrix[0][u][v] == weight_matrix[1][u][v];
      EXPECT_EQ(dequant_matrix[0][level][p] == dequant_matrix[1][level][p], same_weight)
          << "position " << p;
    }
  }
}

// The element a level dequantises to, as the decoder forms it: the product in 32 bits,
// wrapping, since only its bits 12..27 reach the 16-bit result.
int16_t dequantise_32(int level, int32_t factor) {
  const uint32_t product = uint32_t(level) * uint32_t(factor);
  return wrap16(int32_t(product) >> 12);
}

struct dequant_case {
  int chroma, level, position, value;
  int16_t element;
};
constexpr dequant_case dequant_cases[] = {
    {0, 0, 1, 1, 11},          // floor(45451 / 4096)
    {0, 0, 1, -1, -12},        // the floor goes toward minus infinity
    {1, 38, 63, 255, -24866},  // floor(255 x 63814567 / 4096) = 3972830 wraps in 16 bits
};

TEST(DequantMatrix, ArithmeticExamplesAndThe32BitProduct) {
  for (const auto& c : dequant_cases) {
    SCOPED_TRACE(::testing::Message() << "chroma " << c.chroma << ", level " << c.level
                                      << ", position " << c.position << ", value " << c.value);
    EXPECT_EQ(dequantise_32(c.value, dequant_matrix[c.chroma][c.level][c.position]), c.element);
  }
  // For every matrix entry and every level the code carries, the wrapping 32-bit product
  // gives the low 16 bits of the exact floor(level x M / 4096).
  for (int chroma = 0; chroma < 2; ++chroma)
    for (int level = 0; level < 39; ++level)
      for (int p = 1; p < 64; ++p) {
        const int32_t m = dequant_matrix[chroma][level][p];
        for (int value = -255; value <= 255; ++value) {
          const int64_t exact = (int64_t{value} * m) >> 12;
          ASSERT_EQ(dequantise_32(value, m), int16_t(uint16_t(uint64_t(exact))))
              << "chroma " << chroma << " level " << level << " position " << p << " value "
              << value;
        }
      }
}

TEST(MatrixLevel, NeverFinerForCoarserChoices) {
  for (int q = 0; q < 16; ++q)
    for (int c = 0; c < 4; ++c) {
      SCOPED_TRACE(::testing::Message() << "quant_index " << q << ", class " << c);
      EXPECT_LE(matrix_level[q][c], 38);
      if (c > 0) EXPECT_GE(matrix_level[q][c], matrix_level[q][c - 1]);
      if (q > 0) EXPECT_GE(matrix_level[q][c], matrix_level[q - 1][c]);
    }
  EXPECT_EQ(matrix_level[0][0], 0);
  EXPECT_EQ(matrix_level[15][2], 38);
  EXPECT_EQ(matrix_level[15][3], 38);
}

// ---- the run/level code ----

std::string bits_of(uint32_t left_aligned, int length) {
  std::string s;
  for (int i = 0; i < length; ++i) s += (left_aligned >> (31 - i)) & 1 ? '1' : '0';
  return s;
}

// The decoder's lookup of the code at the start of the next 16 bits.
uint32_t look_up(uint32_t next16) {
  uint32_t e = code_table[next16 >> 6];
  if (code_run(e) == code_link_run) e = code_table[code_level(e) + int(next16 & 63)];
  return e;
}

// The next 16 bits of a bit string from position `at`, zero beyond its end.
uint32_t window(const std::string& bits, size_t at) {
  uint32_t w = 0;
  for (size_t i = at; i < at + 16; ++i) w = w * 2 + (i < bits.size() && bits[i] == '1');
  return w;
}

TEST(CodeTable, LinksAndEveryBitStringBeginsWithExactlyOneCode) {
  for (uint32_t i = 0; i < 1024; ++i) {
    const uint32_t e = code_table[i];
    if ((i >> 5) == 0x1F) {
      ASSERT_EQ(code_run(e), code_link_run) << "prefix " << i;
      EXPECT_EQ(code_level(e), int(1024 + 64 * (i & 31))) << "prefix " << i;
    } else {
      ASSERT_NE(code_run(e), code_link_run) << "prefix " << i;
    }
  }
  // Walk the 2^16 strings: each code of length L must own an aligned block of 2^(16 - L)
  // strings, all decoding to it. The blocks then partition every string: the code is
  // complete and prefix-free.
  std::map<std::pair<int, int>, int> codes_per_pair;
  int shortest = 99, longest = 0;
  for (uint32_t s = 0; s < 65536;) {
    const uint32_t e = look_up(s);
    const int length = code_length(e);
    ASSERT_GE(length, 3) << "string " << s;
    ASSERT_LE(length, 16) << "string " << s;
    ASSERT_LE(code_run(e), 64) << "string " << s;
    const uint32_t block = 1u << (16 - length);
    ASSERT_EQ(s % block, 0u) << "string " << s;
    for (uint32_t t = s; t < s + block; ++t) ASSERT_EQ(look_up(t), e) << "string " << t;
    shortest = std::min(shortest, length);
    longest = std::max(longest, length);
    ++codes_per_pair[{code_run(e), code_level(e)}];
    s += block;
  }
  EXPECT_EQ(shortest, 3);
  EXPECT_EQ(longest, 16);

  // The pairs with a code word of their own, each once per sign; run 0 also has the escape
  // form for every amplitude; level 0 has the listed forms; end of block one code.
  const int own_amplitudes[15] = {22, 17, 11, 7, 5, 3, 3, 3, 3, 2, 2, 1, 1, 1, 1};
  std::map<std::pair<int, int>, int> expected;
  for (int run = 0; run < 15; ++run)
    for (int a = 1; a <= own_amplitudes[run]; ++a) expected[{run, a}] = expected[{run, -a}] = 1;
  for (int a = 1; a <= 255; ++a) ++expected[{0, a}], ++expected[{0, -a}];
  for (int run = 0; run < 64; ++run) expected[{run, 0}] = 1;  // 1111110 + 6 bits
  expected[{0, 0}] += 1 + 2;                                  // 11 bits, 16 bits twice
  expected[{1, 0}] += 1;
  for (int run = 2; run <= 5; ++run) expected[{run, 0}] += 1;
  expected[{64, 0}] = 1;
  EXPECT_EQ(codes_per_pair, expected);
}

struct decoded_example {
  const char* bits;
  int run, level;
};
constexpr decoded_example decoded_examples[] = {
    {"0110", 64, 0},  // end of block
    {"000", 0, 1},
    {"01110", 1, 1},
    {"11111001110", 0, 0},
    {"11111001111", 1, 0},
    {"111110101100", 2, 0},
    {"111110101111", 5, 0},
    {"1111110000000", 0, 0},
    {"1111110111111", 63, 0},
    {"1111111000000000", 0, 0},
    {"1111111000000001", 0, 0},
    {"1111111000000010", 0, 1},  // the escape form of a pair with its own code word
    {"1111111111111110", 0, 255},
    {"1111111111111111", 0, -255},
    {"1111101111111", 1, -17},
    {"111110101010", 1, 14},
    {"11111001101", 1, -11},
    {"1111011110", 0, 22},
};

TEST(CodeTable, DecodesListedCodes) {
  for (const auto& c : decoded_examples) {
    SCOPED_TRACE(c.bits);
    const std::string bits = c.bits;
    // The lookup must not depend on the bits after the code.
    for (const char pad : {'0', '1'}) {
      const uint32_t e = look_up(window(bits + std::string(16, pad), 0));
      EXPECT_EQ(code_run(e), c.run);
      EXPECT_EQ(code_level(e), c.level);
      EXPECT_EQ(code_length(e), int(bits.size()));
    }
  }
}

TEST(RunLevelCodes, EveryEntryDecodesBackToItsPair) {
  int longest = 0;
  for (int run = 0; run < 63; ++run) {
    for (int level = -255; level <= 255; ++level) {
      SCOPED_TRACE(::testing::Message() << "run " << run << ", level " << level);
      const int index = code_index(run, level);
      const int length = run_level_lengths[index];
      const uint32_t code = run_level_codes[index];
      ASSERT_GE(length, 3);
      ASSERT_LE(length, 29);
      ASSERT_EQ(uint64_t{code} << length & 0xFFFFFFFFu, 0u) << "bits below the code";
      longest = std::max(longest, length);

      // The decoder's steps over the code's bits, from the first AC position.
      const std::string bits = bits_of(code, length);
      size_t at = 0;
      int next = 1, last_position = 0, last_level = 0, codes = 0;
      bool zero_before_last = true;
      while (at < bits.size()) {
        const uint32_t e = look_up(window(bits, at));
        ASSERT_NE(code_run(e), code_end_of_block_run);
        ASSERT_LE(at + code_length(e), bits.size()) << "a code runs past the entry";
        at += code_length(e);
        ASSERT_LT(next + code_run(e), 64);
        if (codes++ > 0 && last_level != 0) zero_before_last = false;
        last_position = next + code_run(e);
        last_level = code_level(e);
        next = last_position + 1;
      }
      EXPECT_EQ(last_position, 1 + run) << bits;
      EXPECT_EQ(last_level, level) << bits;
      EXPECT_TRUE(zero_before_last) << bits;
      EXPECT_LE(codes, 2) << bits;
    }
  }
  EXPECT_EQ(longest, 29);
}

struct encoded_example {
  int run, level;
  const char* bits;
};
// clang-format off
constexpr encoded_example encoded_examples[] = {
    {0, +1, "000"},
    {0, -1, "001"},
    {0, +2, "0100"},
    {1, +1, "01110"},
    {0, +22, "1111011110"},
    {0, +23, "1111111000101110"},
    {0, -23, "1111111000101111"},
    {0, +32, "1111111001000000"},
    {1, +32, "11111001110" "1111111001000000"},
    {10, +3, "1111110001001" "10000"},
    {14, +1, "1111000110"},
    {15, +1, "1111110001110" "000"},
    {0, +255, "1111111111111110"},
    {0, -255, "1111111111111111"},
    {62, +1, "1111110111101" "000"},
    {62, -255, "1111110111101" "1111111111111111"},
    {1, -18, "11111001110" "1111010111"},
    {2, +12, "11111001111" "111010100"},
    {5, +4, "111110101110" "10010"},
    {6, +4, "111110101111" "10010"},
    {7, +4, "1111110000110" "10010"},
    {8, -3, "1111101101011"},
    {0, 0, "11111001110"},
    {1, 0, "11111001111"},
    {2, 0, "111110101100"},
    {5, 0, "111110101111"},
    {6, 0, "1111110000110"},
    {62, 0, "1111110111110"},
};
// clang-format on

TEST(RunLevelCodes, WorkedExamples) {
  for (const auto& c : encoded_examples) {
    SCOPED_TRACE(::testing::Message() << "run " << c.run << ", level " << c.level);
    const int index = code_index(c.run, c.level);
    const std::string want = c.bits;
    ASSERT_EQ(int(run_level_lengths[index]), int(want.size()));
    EXPECT_EQ(bits_of(run_level_codes[index], run_level_lengths[index]), want);
  }
  EXPECT_EQ(bits_of(end_of_block_code, end_of_block_length), "0110");
}

}  // namespace
}  // namespace zok
