// SPDX-License-Identifier: BSD-2-Clause
// A test-only writer of coded macroblocks and whole frames, with its own copy of the run/level
// code list, so decoder tests do not depend on the library's code tables.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "format/format_table.h"

namespace zok::test {

// Bits most significant first; finish() pads to a whole 16-bit word with 0 bits.
class bit_writer {
 public:
  void put(uint32_t value, int bits) {
    for (int i = bits - 1; i >= 0; --i) put_bit((value >> i) & 1u);
  }
  // A string of '0' and '1'; any other character (spaces) is skipped.
  void put(const std::string& bits) {
    for (char c : bits) {
      if (c == '0' || c == '1') put_bit(c == '1');
    }
  }
  void append(const bit_writer& other) {
    for (size_t i = 0; i < other.bit_count_; ++i) put_bit(other.bit(i));
  }
  size_t bit_count() const { return bit_count_; }
  bool bit(size_t i) const { return (bytes_[i / 8] >> (7 - i % 8)) & 1u; }
  std::vector<uint8_t> finish() const {
    std::vector<uint8_t> out = bytes_;
    out.resize((bit_count_ + 15) / 16 * 2, 0);
    return out;
  }
  // Only the bytes that hold written bits (an odd count is possible).
  std::vector<uint8_t> bytes() const { return bytes_; }

 private:
  void put_bit(bool b) {
    if (bit_count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() = uint8_t(bytes_.back() | (0x80u >> (bit_count_ % 8)));
    ++bit_count_;
  }
  std::vector<uint8_t> bytes_;
  size_t bit_count_ = 0;
};

// The codes with a sign bit: prefix (without the sign) and run / amplitude.
struct signed_code {
  const char* prefix;
  int run;
  int amplitude;
};
inline const std::vector<signed_code>& signed_codes() {
  static const std::vector<signed_code> list = {
      {"00", 0, 1},
      {"010", 0, 2},
      {"0111", 1, 1},
      {"1000", 0, 3},
      {"1001", 0, 4},
      {"10100", 2, 1},
      {"10101", 1, 2},
      {"10110", 0, 5},
      {"10111", 0, 6},
      {"110000", 3, 1},
      {"110001", 4, 1},
      {"110010", 0, 7},
      {"110011", 0, 8},
      {"1101000", 5, 1},
      {"1101001", 6, 1},
      {"1101010", 2, 2},
      {"1101011", 1, 3},
      {"1101100", 1, 4},
      {"1101101", 0, 9},
      {"1101110", 0, 10},
      {"1101111", 0, 11},
      {"11100000", 7, 1},
      {"11100001", 8, 1},
      {"11100010", 9, 1},
      {"11100011", 10, 1},
      {"11100100", 3, 2},
      {"11100101", 4, 2},
      {"11100110", 2, 3},
      {"11100111", 1, 5},
      {"11101000", 1, 6},
      {"11101001", 1, 7},
      {"11101010", 0, 12},
      {"11101011", 0, 13},
      {"11101100", 0, 14},
      {"11101101", 0, 15},
      {"11101110", 0, 16},
      {"11101111", 0, 17},
      {"111100000", 11, 1},
      {"111100001", 12, 1},
      {"111100010", 13, 1},
      {"111100011", 14, 1},
      {"111100100", 5, 2},
      {"111100101", 6, 2},
      {"111100110", 3, 3},
      {"111100111", 4, 3},
      {"111101000", 2, 4},
      {"111101001", 2, 5},
      {"111101010", 1, 8},
      {"111101011", 0, 18},
      {"111101100", 0, 19},
      {"111101101", 0, 20},
      {"111101110", 0, 21},
      {"111101111", 0, 22},
      {"1111100000", 5, 3},
      {"1111100001", 3, 4},
      {"1111100010", 3, 5},
      {"1111100011", 2, 6},
      {"1111100100", 1, 9},
      {"1111100101", 1, 10},
      {"1111100110", 1, 11},
      {"11111010000", 6, 3},
      {"11111010001", 4, 4},
      {"11111010010", 3, 6},
      {"11111010011", 1, 12},
      {"11111010100", 1, 13},
      {"11111010101", 1, 14},
      {"111110110000", 7, 2},
      {"111110110001", 8, 2},
      {"111110110010", 9, 2},
      {"111110110011", 10, 2},
      {"111110110100", 7, 3},
      {"111110110101", 8, 3},
      {"111110110110", 4, 5},
      {"111110110111", 3, 7},
      {"111110111000", 2, 7},
      {"111110111001", 2, 8},
      {"111110111010", 2, 9},
      {"111110111011", 2, 10},
      {"111110111100", 2, 11},
      {"111110111101", 1, 15},
      {"111110111110", 1, 16},
      {"111110111111", 1, 17},
  };
  return list;
}

inline std::string binary(uint32_t value, int bits) {
  std::string s;
  for (int i = bits - 1; i >= 0; --i) s += ((value >> i) & 1u) ? '1' : '0';
  return s;
}

inline const std::string end_of_block = "0110";

// The shortest code for (run, level 0): a pure cursor move of run + 1 positions.
inline std::string zero_run_code(int run) {
  if (run == 0) return "11111001110";
  if (run == 1) return "11111001111";
  if (run <= 5) return "1111101011" + binary(uint32_t(run - 2), 2);
  return "1111110" + binary(uint32_t(run), 6);
}

// The shortest code for (run, level), level != 0, or "" when the pair has none of its own.
inline std::string own_code(int run, int level) {
  const int amplitude = level < 0 ? -level : level;
  const std::string sign = level < 0 ? "1" : "0";
  std::string best;
  for (const auto& c : signed_codes()) {
    if (c.run == run && c.amplitude == amplitude) best = c.prefix + sign;
  }
  if (best.empty() && run == 0 && amplitude >= 1 && amplitude <= 255) {
    best = "1111111" + binary(uint32_t(amplitude), 8) + sign;
  }
  return best;
}

// One coefficient as the encoder sends it: its own code, or a zero run then (0, level).
inline std::string coefficient_code(int run, int level) {
  if (level == 0) return zero_run_code(run);
  const std::string own = own_code(run, level);
  if (!own.empty()) return own;
  return zero_run_code(run - 1) + own_code(0, level);
}

// Decoding side of the same list, one code at a time from a bit source: returns the code's
// length and sets run (64 for end-of-block) and level. Bits past the source read as 0.
struct decoded_code {
  int length;
  int run;
  int level;
};
inline decoded_code decode_code(const std::function<bool(size_t)>& bit_at, size_t position) {
  auto matches = [&](const std::string& prefix) {
    for (size_t i = 0; i < prefix.size(); ++i) {
      if (bit_at(position + i) != (prefix[i] == '1')) return false;
    }
    return true;
  };
  auto field = [&](size_t from, int bits) {
    uint32_t v = 0;
    for (int i = 0; i < bits; ++i) v = (v << 1) | uint32_t(bit_at(position + from + size_t(i)));
    return v;
  };
  if (matches(end_of_block)) return {4, 64, 0};
  if (matches("11111001110")) return {11, 0, 0};
  if (matches("11111001111")) return {11, 1, 0};
  if (matches("1111101011")) return {12, 2 + int(field(10, 2)), 0};
  if (matches("1111110")) return {13, int(field(7, 6)), 0};
  if (matches("1111111")) {
    const int amplitude = int(field(7, 8));
    if (amplitude == 0) return {16, 0, 0};
    return {16, 0, field(15, 1) ? -amplitude : amplitude};
  }
  for (const auto& c : signed_codes()) {
    if (matches(c.prefix)) {
      const int length = int(std::strlen(c.prefix)) + 1;
      const bool negative = bit_at(position + size_t(length) - 1);
      return {length, c.run, negative ? -c.amplitude : c.amplitude};
    }
  }
  return {0, 0, 0};  // unreachable: the code is complete
}

// A block as coded: DC, class and its coefficients as (run, level) pairs, each sent with
// coefficient_code, then the end-of-block code unless `raw_tail` replaces it.
struct test_block {
  int dc = 0;
  int block_class = 0;
  std::vector<std::pair<int, int>> coefficients;
  // When set, these bits follow the coefficients instead of the end-of-block code.
  bool has_raw_tail = false;
  std::string raw_tail;
};

struct test_macroblock {
  int quant_index = 0;
  bool field_dct = false;
  test_block blocks[8];
};

inline void put_block(bit_writer& w, const test_block& b) {
  w.put(uint32_t(b.dc) & 0x1FFu, 9);
  w.put(uint32_t(b.block_class), 2);
  for (const auto& [run, level] : b.coefficients) w.put(coefficient_code(run, level));
  w.put(b.has_raw_tail ? b.raw_tail : end_of_block);
}

inline void put_macroblock(bit_writer& w, const test_macroblock& mb) {
  w.put(uint32_t(mb.quant_index), 4);
  w.put(mb.field_dct ? 1u : 0u, 1);
  for (const auto& b : mb.blocks) put_block(w, b);
}

// A DC-only macroblock: every block flat at its DC.
inline test_macroblock flat_macroblock(const int (&dc)[8], bool field_dct = false,
                                       int quant_index = 0) {
  test_macroblock mb;
  mb.quant_index = quant_index;
  mb.field_dct = field_dct;
  for (int k = 0; k < 8; ++k) mb.blocks[k].dc = dc[k];
  return mb;
}

inline void put_be24(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  f[at] = uint8_t(v >> 16);
  f[at + 1] = uint8_t(v >> 8);
  f[at + 2] = uint8_t(v);
}

// A whole frame of format f: macroblock i in coding order is make(i).
inline std::vector<uint8_t> build_frame(const format_info& f,
                                        const std::function<test_macroblock(int)>& make) {
  const int S = f.slice_count;
  std::vector<uint8_t> frame(size_t(3 * S + 8), 0);
  std::memcpy(frame.data(), "ZOK", 3);
  frame[3] = uint8_t(f.format_id);
  for (int s = 0; s < S; ++s) {
    put_be24(frame, size_t(4 + 3 * s), uint32_t(frame.size()));
    bit_writer w;
    for (int g = slice_first_group(f, s); g < slice_first_group(f, s + 1); ++g) {
      for (int i = 0; i < f.group_size; ++i) put_macroblock(w, make(g * f.group_size + i));
    }
    const std::vector<uint8_t> bytes = w.finish();
    frame.insert(frame.end(), bytes.begin(), bytes.end());
  }
  put_be24(frame, size_t(4 + 3 * S), uint32_t(frame.size()));
  return frame;
}

// The sample that a block holding only its DC d gives at every decode size.
inline int flat_level(int dc) {
  const int v = 128 + ((dc + 1) >> 1);
  return v < 0 ? 0 : v > 255 ? 255 : v;
}

}  // namespace zok::test
