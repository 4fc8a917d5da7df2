// SPDX-License-Identifier: BSD-2-Clause
// The tables that define the coded stream: scan order, quantisation matrices, the matrix
// selection table and the run/level code in its decoding and encoding forms.
#pragma once

#include <cstdint>

namespace zok {

// clang-format off
// scan_order[p]: the coefficient element (8u + v) at scan position p; a zigzag over
// (horizontal u, vertical v) frequency pairs.
inline constexpr uint8_t scan_order[64] = {
    0,  8,  1,  2,  9,  16, 24, 17, 10, 3,  4,  11, 18, 25, 32, 40,   // positions 0-15
    33, 26, 19, 12, 5,  6,  13, 20, 27, 34, 41, 48, 56, 49, 42, 35,   // 16-31
    28, 21, 14, 7,  15, 22, 29, 36, 43, 50, 57, 58, 51, 44, 37, 30,   // 32-47
    23, 31, 38, 45, 52, 59, 60, 53, 46, 39, 47, 54, 61, 62, 55, 63};  // 48-63

// Step multipliers of the 39 matrix levels: steps of 1 up to 8, of 2 up to 24, of 4 up to 56,
// of 8 up to 112, of 16 up to 224, then 416 for the coarsest level.
inline constexpr int32_t step_multiplier[39] = {
    1,   2,   3,   4,   5,   6,   7,   8,    // levels 0-7
    10,  12,  14,  16,  18,  20,  22,  24,   // 8-15
    28,  32,  36,  40,  44,  48,  52,  56,   // 16-23
    64,  72,  80,  88,  96,  104, 112,       // 24-30
    128, 144, 160, 176, 192, 208, 224,       // 31-37
    416};                                    // 38

// Weight matrices, [u][v] with u the horizontal and v the vertical frequency: index 0 luma,
// 1 chroma. Both are symmetric; entry (0,0) is unused and holds 0.
inline constexpr int32_t weight_matrix[2][8][8] = {
    {{0, 32, 34, 36, 36, 38, 84, 88},  // luma, u = 0
     {32, 34, 36, 36, 38, 76, 86, 90},
     {34, 36, 38, 38, 80, 82, 90, 96},
     {36, 36, 38, 80, 82, 84, 92, 98},
     {36, 38, 80, 82, 84, 86, 96, 202},
     {38, 76, 82, 84, 86, 88, 196, 208},
     {84, 86, 90, 92, 96, 196, 218, 232},
     {88, 90, 96, 98, 202, 208, 232, 246}},
    {{0, 32, 34, 50, 52, 52, 84, 88},  // chroma, u = 0
     {32, 34, 50, 50, 52, 76, 86, 182},
     {34, 50, 52, 54, 80, 82, 182, 192},
     {50, 50, 54, 80, 82, 168, 186, 394},
     {52, 52, 80, 82, 168, 172, 382, 406},
     {52, 76, 82, 168, 172, 354, 394, 418},
     {84, 86, 182, 186, 382, 394, 438, 464},
     {88, 182, 192, 394, 406, 418, 464, 492}}};

// matrix_level[quant_index][block_class]: the matrix level of a block. Levels never decrease
// along a row or down a column.
inline constexpr uint8_t matrix_level[16][4] = {
    {0, 1, 3, 7},      {1, 3, 7, 11},     {2, 5, 9, 15},     {3, 7, 11, 17},    // 0-3
    {4, 8, 13, 19},    {5, 9, 15, 21},    {6, 10, 16, 23},   {7, 11, 17, 24},   // 4-7
    {11, 17, 24, 31},  {12, 18, 25, 32},  {13, 19, 26, 33},  {14, 20, 27, 34},  // 8-11
    {15, 21, 28, 35},  {16, 23, 30, 37},  {22, 29, 36, 38},  {29, 36, 38, 38}}; // 12-15
// clang-format on

// The generated tables live in stream_tables.cpp, built there at compile time; the names below
// are references to them, so `table[i]` addresses the data directly.
struct dequant_tables {
  int32_t matrix[2][39][64];
  // Zeros after the last matrix: the fast decoders read a matrix entry up to 127 places on (in
  // the matrices that follow) for the stores they send to a spare element.
  int32_t after_last[64];
};
struct code_tables {
  uint32_t entries[3072];
};
struct run_level_tables {
  uint8_t lengths[63 * 512];
  uint32_t codes[63 * 512];
};
struct fast_code_tables {
  uint32_t entries[3072];
};
extern const dequant_tables dequant_data;
extern const code_tables code_data;
extern const fast_code_tables fast_code_data;
extern const run_level_tables run_level_code_table;

// dequant_matrix[chroma][level][scan position]: a level l at position p (1..63) dequantises
// to the low 16 bits of floor(l x M[p] / 4096). Entry p is
// floor(S x Wt(u,v) x 1024 x g(v) x a(u) x a(v) + 1/2) for element 8u + v = scan_order[p];
// entry 0 is 2^18 and unused (the DC is DC x 64). Every entry is below 2^28.
inline constexpr const int32_t (&dequant_matrix)[2][39][64] = dequant_data.matrix;

// Decoder code table: 1024 first-level entries by the next 10 bits, then 32 second-level
// tables of 64 entries by the 6 bits after a prefix 11111xxxxx. Entry: run in bits 0-7
// (64 for end-of-block, 255 marks a second-level link), length in bits 8-15, level (signed)
// in bits 16-31 (for a link: the index of its second-level table, 1024 + 64 x xxxxx; a link's
// length is the 10 bits of its prefix). Level-0 codes have level 0; every entry's length is
// 3..16 apart from the links.
inline constexpr const uint32_t (&code_table)[3072] = code_data.entries;
namespace {  // internal to each file: see bit_refill.h
constexpr int code_run(uint32_t e) { return int(e & 0xFF); }
constexpr int code_length(uint32_t e) { return int((e >> 8) & 0xFF); }
constexpr int code_level(uint32_t e) { return int(int16_t(uint16_t(e >> 16))); }
}  // namespace
inline constexpr int code_link_run = 255;
inline constexpr int code_end_of_block_run = 64;

// The same code table laid out for the fast decoders: length in bits 0-7, so a 64-bit shift by
// the whole entry consumes the code; run + 1 in bits 8-15 (65 for end-of-block, 0 for a link),
// so adding it moves the cursor past the coefficient; level (signed) in bits 16-31, for a link
// the index of its second-level table as above.
inline constexpr const uint32_t (&fast_code_table)[3072] = fast_code_data.entries;
namespace {  // internal to each file: see bit_refill.h
constexpr int fast_code_step(uint32_t e) { return int((e >> 8) & 0xFF); }
constexpr bool fast_code_is_link(uint32_t e) { return (e & 0xFF00u) == 0; }
}  // namespace

// Up to two codes at a time for the fast decoders, by the next multi_code_bits bits: the codes
// that lie wholly in them, at most multi_code_count of them, and the end-of-block code after
// them where it fits too. The decoding chain (each lookup's index waits for the shift of the
// one before) reads only the control bytes, 8 KB, which stay in the first-level cache; the
// codes' steps and levels, read beside the chain, have a table of their own.
//
// Control byte: in bits 0-5 the bits to consume, which for an entry that ends with the
// end-of-block code count 11 more, the head of the block that follows (so a shift by the byte
// takes it too); bit 7 set when the entry ends with the end-of-block code; bit 6 set, alone,
// when the first code is longer than the window.
//
// Payload: step[i] is one past the position of code i counted from the cursor (the runs + 1 of
// codes 0..i added up), level[i] its level. Past the entry's codes the last one is repeated
// (storing it again changes nothing), so multi_code_count codes can always be stored. A code
// that runs past position 63 is found by the decoder from the steps: the table does not stop
// at it. The last step of an entry with either control bit set also has multi_code_gate
// (above any step) set, so that the decoder's one test of cursor + last step against 64 sends
// the entries that end a block, the long codes and the codes past position 63 off the common
// path together. In an entry that ends a block the steps of its codes are below 64, and an
// entry whose first code is the end-of-block code has both steps 64 (the last one gated): its
// stores go 64 places past the cursor, where the decoder keeps a spare element, and its last
// step without the gate and bit 6 is 0.
// Why 13 bits and two codes: docs/design-notes.md.
inline constexpr int multi_code_bits = 13;
inline constexpr int multi_code_count = 2;
inline constexpr uint32_t multi_code_ends = 0x80, multi_code_long = 0x40;
inline constexpr uint8_t multi_code_gate = 0x80;
struct multi_code_payload {
  uint8_t step[multi_code_count];
  int8_t level[multi_code_count];
};
struct multi_code_tables {
  uint8_t control[1 << multi_code_bits];
  multi_code_payload payload[1 << multi_code_bits];
  // scan_order, then 64 places that all name element 0, the spare element of the stores of an
  // entry whose only code is the end-of-block code (which the decoder overwrites with the
  // block's DC afterwards); beside the codes, so that one address register reaches all three.
  uint8_t scan_or_spare[128];
};
// Every code longer than the window (the multi_code_long entries) is
// a 16-bit code 1111111 + amplitude + sign at run 0 (amplitude 0: level 0).
inline constexpr int long_code_length = 16;
extern const multi_code_tables multi_code_data;
inline constexpr const uint8_t (&multi_code_control)[1 << multi_code_bits] =
    multi_code_data.control;
inline constexpr const multi_code_payload (&multi_code_payloads)[1 << multi_code_bits] =
    multi_code_data.payload;
inline constexpr const uint8_t (&multi_code_scan_or_spare)[128] = multi_code_data.scan_or_spare;

// Codes by their lengths and cursor steps only, for the walk that keeps just each block's DC
// (eighth-size decoding): by the next skip_code_bits bits, the codes that lie wholly in them,
// from the first up to and including the first end-of-block code. Entry (16 bits, so that the
// table stays small in the first-level cache): in bits 0-5 their total length, and when the
// last of them is the end-of-block code 11 more, the head of the block that follows (so a
// shift by the entry takes that too, the shift's count being the entry's low six bits); bit 7
// set when the last of them is the end-of-block code; in bits 8-15 the sum of the other codes'
// run + 1 (at most 255), which moves the cursor past them. A first code longer than the window
// stands alone; where the window does not fix its length and run it has length 0 and the sum
// 255. A code that runs past position 63 is not found here: a walk that sees the sum take its
// cursor past 64 takes those codes one at a time instead.
// Why 14 bits: docs/design-notes.md.
inline constexpr int skip_code_bits = 14;
inline constexpr int skip_code_head_bits = 11;
inline constexpr uint32_t skip_code_ends_bit = 0x80;
inline constexpr int skip_code_steps_shift = 8;
struct skip_code_tables {
  uint16_t entries[1 << skip_code_bits];
};
extern const skip_code_tables skip_code_data;
inline constexpr const uint16_t (&skip_code_table)[1 << skip_code_bits] = skip_code_data.entries;
namespace {  // internal to each file: see bit_refill.h
constexpr int skip_code_with_head(uint32_t e) { return int(e & 63); }
constexpr bool skip_code_ends(uint32_t e) { return (e & skip_code_ends_bit) != 0; }
constexpr int skip_code_length(uint32_t e) {
  return skip_code_with_head(e) - (skip_code_ends(e) ? skip_code_head_bits : 0);
}
// Where the next block's head starts, for an entry whose codes end the block; for the others
// some other count below 64.
constexpr uint32_t skip_code_head_at(uint32_t e) { return (e - skip_code_head_bits) & 63; }
constexpr int skip_code_steps(uint32_t e) { return int(e >> skip_code_steps_shift); }
}  // namespace

// Encoder code table for run 0..62 and level -256..255: index run x 512 + level + 256.
// Lengths are 3..29 bits; codes are left-aligned with zero bits below them. Level 0 holds the
// shortest level-0 code for the run (a building block only); a pair without its own code
// word is the level-0 code for run - 1 followed by the code of (0, level). Level -256 is
// never used.
namespace {  // internal to each file: see bit_refill.h
constexpr int code_index(int run, int level) { return run * 512 + level + 256; }
}  // namespace
inline constexpr const uint8_t (&run_level_lengths)[63 * 512] = run_level_code_table.lengths;
inline constexpr const uint32_t (&run_level_codes)[63 * 512] = run_level_code_table.codes;
inline constexpr uint32_t end_of_block_code = 0x60000000u;  // "0110"
inline constexpr int end_of_block_length = 4;

}  // namespace zok
