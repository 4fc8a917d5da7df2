// The tables that define the coded stream: scan order, quantisation matrices, the matrix
// selection table and the run/level code in its decoding and encoding forms.
#pragma once

#include <cstdint>

namespace zok {

// scan_order[p]: the coefficient element (8u + v) at scan position p.
extern const uint8_t scan_order[64];
// Step multipliers of the 39 matrix levels.
extern const int32_t step_multiplier[39];
// Weight matrices, [u][v]: index 0 luma, 1 chroma. Entry (0,0) is unused.
extern const int32_t weight_matrix[2][8][8];
// matrix_level[quant_index][block_class]
extern const uint8_t matrix_level[16][4];
// dequant_matrix[chroma][level][scan position]; entry 0 is 2^18 and unused.
extern const int32_t dequant_matrix[2][39][64];

// Decoder code table: 1024 first-level entries by the next 10 bits, then 32 second-level
// tables of 64 entries by the 6 bits after a prefix 11111xxxxx. Entry: run in bits 0-7
// (64 for end-of-block, 255 marks a second-level link), length in bits 8-15, level (signed)
// in bits 16-31 (for a link: the index of its second-level table).
extern const uint32_t code_table[3072];
constexpr int code_run(uint32_t e) { return int(e & 0xFF); }
constexpr int code_length(uint32_t e) { return int((e >> 8) & 0xFF); }
constexpr int code_level(uint32_t e) { return int(int16_t(uint16_t(e >> 16))); }

// Encoder code table for run 0..62 and level -256..255: index run x 512 + level + 256.
constexpr int code_index(int run, int level) { return run * 512 + level + 256; }
extern const uint8_t run_level_lengths[63 * 512];
extern const uint32_t run_level_codes[63 * 512];  // left-aligned
inline constexpr uint32_t end_of_block_code = 0x60000000u;  // "0110"
inline constexpr int end_of_block_length = 4;

}  // namespace zok
