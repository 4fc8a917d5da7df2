// SPDX-License-Identifier: BSD-2-Clause
// The generated stream tables: the 78 dequantisation matrices from the weights and steps, and
// the decoder's and the encoder's forms of the run/level code from its code list. All of them
// are built by the compiler; nothing here runs at load time.
#include "format/stream_tables.h"

namespace zok {
namespace {

// ---- dequantisation matrices ----

// The inverse transform's input scale factors, a(0) = 1 and a(k) = sqrt(2) x cos(k x pi / 16),
// as the nearest doubles (cos and sqrt are not constant expressions on every compiler); a
// test recomputes every matrix entry from std::cos and std::sqrt.
// clang-format off
constexpr double transform_factor[8] = {
    1.0,                 // a(0)
    1.3870398453221475,  // sqrt(2) x cos(1 pi / 16)
    1.3065629648763766,  // sqrt(2) x cos(2 pi / 16)
    1.1758756024193586,  // sqrt(2) x cos(3 pi / 16)
    1.0,                 // sqrt(2) x cos(4 pi / 16)
    0.7856949583871021,  // sqrt(2) x cos(5 pi / 16)
    0.541196100146197,   // sqrt(2) x cos(6 pi / 16)
    0.275899379282943};  // sqrt(2) x cos(7 pi / 16)
// clang-format on
// The extra vertical factor g(v) of the inverse transform.
constexpr double vertical_factor[8] = {1.0, 0.5, 1.0, 1.0, 1.0, 1.0, 2.0, 4.0};

constexpr dequant_tables build_dequant_tables() {
  dequant_tables t{};
  for (int chroma = 0; chroma < 2; ++chroma) {
    for (int level = 0; level < 39; ++level) {
      int32_t* m = t.matrix[chroma][level];
      m[0] = 262144;
      for (int p = 1; p < 64; ++p) {
        const int u = scan_order[p] / 8, v = scan_order[p] % 8;
        const double x = double(step_multiplier[level]) * weight_matrix[chroma][u][v] * 1024.0 *
                         vertical_factor[v] * transform_factor[u] * transform_factor[v];
        m[p] = int32_t(x + 0.5);  // x > 0, so truncation is the floor
      }
    }
  }
  return t;
}

// ---- the code list ----

// A code word with a sign bit: its bits before the sign, and the (run, amplitude) it codes.
struct signed_code {
  const char* bits;
  uint8_t run, amplitude;
};
// clang-format off
constexpr signed_code signed_codes[] = {
    {"00", 0, 1},                                                           // 3 bits
    {"010", 0, 2},                                                          // 4 bits
    {"0111", 1, 1},        {"1000", 0, 3},        {"1001", 0, 4},           // 5 bits
    {"10100", 2, 1},       {"10101", 1, 2},       {"10110", 0, 5},
    {"10111", 0, 6},                                                        // 6 bits
    {"110000", 3, 1},      {"110001", 4, 1},      {"110010", 0, 7},
    {"110011", 0, 8},                                                       // 7 bits
    {"1101000", 5, 1},     {"1101001", 6, 1},     {"1101010", 2, 2},
    {"1101011", 1, 3},     {"1101100", 1, 4},     {"1101101", 0, 9},
    {"1101110", 0, 10},    {"1101111", 0, 11},                              // 8 bits
    {"11100000", 7, 1},    {"11100001", 8, 1},    {"11100010", 9, 1},
    {"11100011", 10, 1},   {"11100100", 3, 2},    {"11100101", 4, 2},
    {"11100110", 2, 3},    {"11100111", 1, 5},    {"11101000", 1, 6},
    {"11101001", 1, 7},    {"11101010", 0, 12},   {"11101011", 0, 13},
    {"11101100", 0, 14},   {"11101101", 0, 15},   {"11101110", 0, 16},
    {"11101111", 0, 17},                                                    // 9 bits
    {"111100000", 11, 1},  {"111100001", 12, 1},  {"111100010", 13, 1},
    {"111100011", 14, 1},  {"111100100", 5, 2},   {"111100101", 6, 2},
    {"111100110", 3, 3},   {"111100111", 4, 3},   {"111101000", 2, 4},
    {"111101001", 2, 5},   {"111101010", 1, 8},   {"111101011", 0, 18},
    {"111101100", 0, 19},  {"111101101", 0, 20},  {"111101110", 0, 21},
    {"111101111", 0, 22},                                                   // 10 bits
    {"1111100000", 5, 3},  {"1111100001", 3, 4},  {"1111100010", 3, 5},
    {"1111100011", 2, 6},  {"1111100100", 1, 9},  {"1111100101", 1, 10},
    {"1111100110", 1, 11},                                                  // 11 bits
    {"11111010000", 6, 3}, {"11111010001", 4, 4}, {"11111010010", 3, 6},
    {"11111010011", 1, 12}, {"11111010100", 1, 13}, {"11111010101", 1, 14},  // 12 bits
    {"111110110000", 7, 2},  {"111110110001", 8, 2},  {"111110110010", 9, 2},
    {"111110110011", 10, 2}, {"111110110100", 7, 3},  {"111110110101", 8, 3},
    {"111110110110", 4, 5},  {"111110110111", 3, 7},  {"111110111000", 2, 7},
    {"111110111001", 2, 8},  {"111110111010", 2, 9},  {"111110111011", 2, 10},
    {"111110111100", 2, 11}, {"111110111101", 1, 15}, {"111110111110", 1, 16},
    {"111110111111", 1, 17}};                                               // 13 bits
// clang-format on
// The rest of the list, built from these prefixes below:
//   "1111111" + amplitude (8 bits, 1..255) + sign     run 0, level +-amplitude (16 bits)
//   "1111111" + "00000000" + either bit               run 0, level 0 (16 bits)
//   "0110"                                            end of block
//   "11111001110", "11111001111"                      run 0, run 1, level 0
//   "1111101011" + n (2 bits)                         run 2 + n, level 0
//   "1111110" + n (6 bits)                            run n, level 0
constexpr int escape_prefix = 0x7F, escape_prefix_length = 7;

constexpr int max_own_run = 14, max_own_amplitude = 22;

struct bit_string {
  uint32_t value;  // right-aligned
  int length;
};
constexpr bit_string parse(const char* bits) {
  bit_string s{0, 0};
  for (; bits[s.length] != 0; ++s.length) s.value = s.value * 2 + uint32_t(bits[s.length] - '0');
  return s;
}
constexpr bit_string append(bit_string s, uint32_t value, int length) {
  return {(s.value << length) | value, s.length + length};
}

// ---- the decoder's two-level table ----

constexpr uint32_t code_entry(int run, int length, int level) {
  return uint32_t(run) | uint32_t(length) << 8 | uint32_t(uint16_t(int16_t(level))) << 16;
}

// Not a constant expression: reached only if two codes claim one entry, so that a code list
// that is not prefix-free fails to compile.
void overlapping_codes() {}

constexpr int first_level_bits = 10, second_level_bits = 6;
constexpr int link_prefix = 0x1F;  // 11111: first-level entries 11111xxxxx are links

constexpr void add_code(code_tables& t, bit_string code, int run, int level) {
  const uint32_t entry = code_entry(run, code.length, level);
  int first = 0, count = 0;
  if (code.length <= first_level_bits) {
    const int free_bits = first_level_bits - code.length;
    first = int(code.value << free_bits);
    count = 1 << free_bits;
  } else {
    const int tail_bits = code.length - first_level_bits;
    const int free_bits = first_level_bits + second_level_bits - code.length;
    const int prefix = int(code.value >> tail_bits);
    if (prefix >> 5 != link_prefix) overlapping_codes();  // a long code must follow a link
    first = 1024 + 64 * (prefix & 31) + int((code.value & ((1u << tail_bits) - 1)) << free_bits);
    count = 1 << free_bits;
  }
  for (int i = first; i < first + count; ++i) {
    if (t.entries[i] != 0) overlapping_codes();
    t.entries[i] = entry;
  }
}

constexpr code_tables build_code_tables() {
  code_tables t{};
  for (int i = 0; i < 32; ++i) {
    const int table = 1024 + 64 * i;
    t.entries[(link_prefix << 5) | i] = code_entry(code_link_run, first_level_bits, table);
  }
  for (const signed_code& c : signed_codes) {
    const bit_string bits = parse(c.bits);
    add_code(t, append(bits, 0, 1), c.run, c.amplitude);
    add_code(t, append(bits, 1, 1), c.run, -c.amplitude);
  }
  const bit_string escape{escape_prefix, escape_prefix_length};
  for (int a = 1; a < 256; ++a) {
    add_code(t, append(append(escape, uint32_t(a), 8), 0, 1), 0, a);
    add_code(t, append(append(escape, uint32_t(a), 8), 1, 1), 0, -a);
  }
  add_code(t, append(append(escape, 0, 8), 0, 1), 0, 0);
  add_code(t, append(append(escape, 0, 8), 1, 1), 0, 0);
  add_code(t, parse("0110"), code_end_of_block_run, 0);
  add_code(t, parse("11111001110"), 0, 0);
  add_code(t, parse("11111001111"), 1, 0);
  for (int n = 0; n < 4; ++n) add_code(t, append(parse("1111101011"), uint32_t(n), 2), 2 + n, 0);
  for (int n = 0; n < 64; ++n) add_code(t, append(parse("1111110"), uint32_t(n), 6), n, 0);
  return t;
}

// Each entry of the code table in the fast decoders' layout.
constexpr fast_code_tables build_fast_code_tables(const code_tables& c) {
  fast_code_tables t{};
  for (int i = 0; i < 3072; ++i) {
    const uint32_t e = c.entries[i];
    const uint32_t step = code_run(e) == code_link_run ? 0u : uint32_t(code_run(e) + 1);
    t.entries[i] = uint32_t(code_length(e)) | step << 8 | (e & 0xFFFF0000u);
  }
  return t;
}

// The code at the front of a 16-bit window, through both levels of the code table.
constexpr uint32_t front_code(const code_tables& c, uint32_t window) {
  const uint32_t e = c.entries[window >> 6];
  return code_run(e) == code_link_run ? c.entries[uint32_t(code_level(e)) + (window & 63)] : e;
}

constexpr multi_code_tables build_multi_code_tables(const code_tables& c) {
  multi_code_tables t{};
  for (int p = 0; p < 64; ++p) t.scan_or_spare[p] = scan_order[p];
  for (uint32_t i = 0; i < (1u << multi_code_bits); ++i) {
    const uint32_t window = i << (16 - multi_code_bits);
    multi_code_payload& p = t.payload[i];
    int length = 0, steps = 0, count = 0;
    bool ends = false;
    for (;;) {
      // The rest of the window, then zeros: a code no longer than the rest lies wholly in it.
      const uint32_t code = front_code(c, (window << length) & 0xFFFFu);
      if (length + code_length(code) > multi_code_bits) break;
      if (code_run(code) == code_end_of_block_run) {
        length += code_length(code);
        ends = true;
        break;
      }
      if (count == multi_code_count) break;
      const int level = code_level(code);
      if (level < -128 || level > 127) overlapping_codes();  // a level that does not fit its byte
      length += code_length(code);
      steps += code_run(code) + 1;
      p.step[count] = uint8_t(steps);
      p.level[count] = int8_t(level);
      ++count;
    }
    for (int k = count; k > 0 && k < multi_code_count; ++k) {
      p.step[k] = p.step[count - 1];
      p.level[k] = p.level[count - 1];
    }
    if (ends && count == 0) {
      for (int k = 0; k < multi_code_count; ++k) p.step[k] = 64;  // to the spare element
    } else if (ends && steps >= 64) {
      overlapping_codes();  // the decoder takes an end entry's last step below 64
    }
    if (ends) {
      t.control[i] = uint8_t(multi_code_ends | uint32_t(length + 11));
    } else {
      t.control[i] = uint8_t(count == 0 ? multi_code_long : uint32_t(length));
    }
    if (ends || count == 0) p.step[multi_code_count - 1] |= multi_code_gate;
  }
  return t;
}

constexpr skip_code_tables build_skip_code_tables(const code_tables& c) {
  skip_code_tables t{};
  for (uint32_t i = 0; i < (1u << skip_code_bits); ++i) {
    const uint32_t window = i << (16 - skip_code_bits);
    int length = 0, steps = 0;
    bool ends = false;
    for (;;) {
      // The rest of the window, then zeros: a code no longer than the rest lies wholly in it.
      const uint32_t code = front_code(c, (window << length) & 0xFFFFu);
      const int code_bits = code_length(code);
      if (length + code_bits > skip_code_bits) break;
      length += code_bits;
      if (code_run(code) == code_end_of_block_run) {
        ends = true;
        break;
      }
      steps += code_run(code) + 1;
    }
    if (length == 0) {
      // The first code is longer than the window: alone, where every way the window can go
      // on gives it the same length and step (the escapes: 16 bits, run 0).
      const uint32_t first = front_code(c, window);
      bool same = true;
      for (uint32_t rest = 1; rest < (1u << (16 - skip_code_bits)); ++rest) {
        const uint32_t other = front_code(c, window | rest);
        same =
            same && code_length(other) == code_length(first) && code_run(other) == code_run(first);
      }
      t.entries[i] = uint16_t(same ? uint32_t(code_length(first)) | uint32_t(code_run(first) + 1)
                                                                        << skip_code_steps_shift
                                   : 255u << skip_code_steps_shift);
      continue;
    }
    t.entries[i] = uint16_t(uint32_t(length + (ends ? skip_code_head_bits : 0)) |
                            (ends ? skip_code_ends_bit : 0u) |
                            uint32_t(steps > 255 ? 255 : steps) << skip_code_steps_shift);
  }
  return t;
}

// ---- the encoder's table ----

// The shortest level-0 code for a run: moves the cursor on by run + 1 positions.
constexpr bit_string level_zero_code(int run) {
  if (run < 2) return append(parse("1111100111"), uint32_t(run), 1);
  if (run < 6) return append(parse("1111101011"), uint32_t(run - 2), 2);
  return append(parse("1111110"), uint32_t(run), 6);
}

struct own_code_list {
  bit_string code[max_own_run + 1][max_own_amplitude + 1];  // without the sign; length 0: none
};
constexpr own_code_list build_own_codes() {
  own_code_list own{};
  for (const signed_code& c : signed_codes) own.code[c.run][c.amplitude] = parse(c.bits);
  return own;
}

// The code of (0, level), level != 0: its own code word, or the escape form.
constexpr bit_string run_zero_code(const own_code_list& own, int level) {
  const int amplitude = level < 0 ? -level : level;
  const uint32_t sign = level < 0 ? 1 : 0;
  if (amplitude <= max_own_amplitude) return append(own.code[0][amplitude], sign, 1);
  return append(append({escape_prefix, escape_prefix_length}, uint32_t(amplitude & 0xFF), 8), sign,
                1);
}

constexpr run_level_tables build_run_level_tables() {
  run_level_tables t{};
  const own_code_list own = build_own_codes();
  for (int run = 0; run < 63; ++run) {
    const bit_string split = run > 0 ? level_zero_code(run - 1) : bit_string{0, 0};
    for (int level = -256; level < 256; ++level) {
      const int amplitude = level < 0 ? -level : level;
      bit_string code{0, 0};
      if (level == 0) {
        code = level_zero_code(run);
      } else if (run <= max_own_run && amplitude <= max_own_amplitude &&
                 own.code[run][amplitude].length != 0) {
        code = append(own.code[run][amplitude], level < 0 ? 1 : 0, 1);
      } else {
        const bit_string tail = run_zero_code(own, level);
        code = append(split, tail.value, tail.length);
      }
      const int index = code_index(run, level);
      t.lengths[index] = uint8_t(code.length);
      t.codes[index] = code.value << (32 - code.length);
    }
  }
  return t;
}

}  // namespace

constexpr dequant_tables dequant_data = build_dequant_tables();
constexpr code_tables code_data = build_code_tables();
constexpr fast_code_tables fast_code_data = build_fast_code_tables(code_data);
constexpr multi_code_tables multi_code_data = build_multi_code_tables(code_data);
constexpr run_level_tables run_level_code_table = build_run_level_tables();
constexpr skip_code_tables skip_code_data = build_skip_code_tables(code_data);

// Known entries, pinned.
static_assert(dequant_matrix[0][0][1] == 45451 && dequant_matrix[0][0][7] == 33403);
static_assert(dequant_matrix[0][38][1] == 18907417 && dequant_matrix[0][38][7] == 13895849);
static_assert(dequant_matrix[1][38][0] == 262144);

constexpr bool code_table_is_complete() {
  for (uint32_t e : code_table)
    if (code_length(e) == 0) return false;
  return true;
}
static_assert(code_table_is_complete(), "every bit string begins with a code");
static_assert(code_table[0] == code_entry(0, 3, 1));   // 000
static_assert(fast_code_table[0] == 0x00010103u);      // 000: level 1, step 1, 3 bits
static_assert(fast_code_table[0x180] == 0x00004104u);  // end of block: step 65
static_assert(fast_code_is_link(fast_code_table[0x3FF]) && (fast_code_table[0x3FF] >> 16) == 3008);
// The codes longer than the window are exactly the 16-bit codes behind 1111111, each of them
// run 0 with the amplitude in its next 8 bits and the sign last.
constexpr bool long_codes_are_the_16_bit_ones() {
  for (uint32_t i = 0; i < (1u << multi_code_bits); ++i) {
    const bool long_code = multi_code_control[i] == multi_code_long;
    if (long_code != ((i >> (multi_code_bits - 7)) == 0x7F)) return false;
  }
  for (uint32_t window = 0xFE00; window <= 0xFFFF; ++window) {
    const uint32_t e = front_code(code_data, window);
    const int amplitude = int((window >> 1) & 0xFF);
    if (code_length(e) != long_code_length || code_run(e) != 0 ||
        code_level(e) != ((window & 1) ? -amplitude : amplitude))
      return false;
  }
  return true;
}
static_assert(long_codes_are_the_16_bit_ones());
static_assert(multi_code_bits == 13 && multi_code_count == 2);
// 000 001 0110 111: levels +1 and -1, then end-of-block and the next head.
static_assert(multi_code_control[0x00B7] == (0x80 | 21));
static_assert(multi_code_payloads[0x00B7].step[0] == 1 &&
              multi_code_payloads[0x00B7].step[1] == (multi_code_gate | 2));
static_assert(multi_code_payloads[0x00B7].level[0] == 1 &&
              multi_code_payloads[0x00B7].level[1] == -1);
// 000 000 000 000 0: four codes fit; two are taken.
static_assert(multi_code_control[0] == 6 && multi_code_payloads[0].step[1] == 2);
static_assert(multi_code_control[0x0C00] == (0x80 | 15));  // 0110: end of block alone
static_assert(multi_code_payloads[0x0C00].step[0] == 64 &&
              multi_code_payloads[0x0C00].step[1] == (multi_code_gate | 64));
static_assert(multi_code_control[0x1FE0] == 0x40 &&  // a 16-bit escape: longer than the window
              multi_code_payloads[0x1FE0].step[1] == multi_code_gate);
// 1111110 111111 (13 bits): run 63 at level 0 fills the window alone, repeated.
static_assert(multi_code_control[0x1FBF] == 13 && multi_code_payloads[0x1FBF].step[0] == 64);
static_assert(multi_code_payloads[0x1FBF].step[1] == 64 &&
              multi_code_payloads[0x1FBF].level[1] == 0);
constexpr bool scan_or_spare_is_scan_then_spare() {
  for (int p = 0; p < 128; ++p)
    if (multi_code_scan_or_spare[p] != (p < 64 ? scan_order[p] : 0)) return false;
  return true;
}
static_assert(scan_or_spare_is_scan_then_spare());
// The pinned windows, as the top bits of the skip table's index.
constexpr uint32_t skip_window(uint32_t bits, int count) {
  return bits << (skip_code_bits - count);
}
// 000 001 0110 00: levels +1 and -1 (steps 1 and 1), then end-of-block.
static_assert(skip_code_table[skip_window(0x058, 12)] ==
              (21 | skip_code_ends_bit | 2 << skip_code_steps_shift));
// 0110: end of block alone
static_assert(skip_code_table[skip_window(0x6, 4)] == (15 | skip_code_ends_bit));
static_assert(skip_code_table[0] ==
              (3 * (skip_code_bits / 3) | (skip_code_bits / 3) << skip_code_steps_shift));
// A 16-bit escape, alone.
static_assert(skip_code_table[skip_window(0x7F, 7)] == (16 | 1 << skip_code_steps_shift));
// 1111110 nnnnnn: a run at level 0 in 13 bits; its run is in the window from 13 bits on.
static_assert(skip_code_table[skip_window(0x7E, 7)] ==
              (skip_code_bits < 13 ? 255u << skip_code_steps_shift
                                   : uint32_t(13 | 1 << skip_code_steps_shift)));
static_assert(skip_code_bits < 13 ||  // run 63
              skip_code_table[skip_window(0x1FBF, 13)] == (13 | 64 << skip_code_steps_shift));
static_assert(code_table[0x180] == code_entry(64, 4, 0));       // 0110: end of block
static_assert(code_table[0x3E0] == code_entry(255, 10, 1024));  // 11111 00000: a link
static_assert(code_table[0x3FF] == code_entry(255, 10, 3008));  // 11111 11111
static_assert(code_table[1024 + 64 * 0x1F + 0x3F] == code_entry(0, 16, -255));
static_assert(code_table[1024 + 64 * 0x18 + 0x00] == code_entry(0, 16, 0));  // 1111111 00000000 0
static_assert(code_table[1024 + 64 * 0x07 + 0x00] == code_entry(0, 11, 0));  // 11111001110

static_assert(run_level_code_table.lengths[code_index(0, +1)] == 3);          // "000"
static_assert(run_level_code_table.codes[code_index(0, -1)] == 0x20000000u);  // "001"
static_assert(run_level_code_table.codes[code_index(0, +2)] == 0x40000000u);  // "0100"
static_assert(run_level_code_table.lengths[code_index(1, +32)] == 27);        // escape after a run
static_assert(run_level_code_table.lengths[code_index(62, -255)] == 29);      // the longest
static_assert(run_level_code_table.lengths[code_index(14, +1)] == 10);        // its own code
static_assert(run_level_code_table.lengths[code_index(15, +1)] == 16);        // 13 + 3

}  // namespace zok
