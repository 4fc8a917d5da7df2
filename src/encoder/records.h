// The encoder's per-macroblock records, shared by analysis, quantisation, rate control and
// the coefficient coder, and its 16 x 32 input macroblock.
#pragma once

#include <cstdint>

namespace zok {

struct alignas(16) mb_input {
  int16_t values[16][32];  // row r: Y' 0-15, Cr' 16-23, Cb' 24-31, each sample - 128
};

struct run_level {
  int16_t run;  // 64 terminates the list
  int16_t level;
};

struct block_record {
  run_level run_level_list[64];
  uint8_t block_index;  // 0..7, set once by the driver
  uint8_t block_class;  // 0..3
  uint8_t red_flag;     // blocks 4 and 5 only
  int32_t ac_bits;
  int32_t block_activity;
  alignas(16) int16_t coefficients[64];  // element 8u + v; [0] is the DC written as is
};

struct mb_record {
  uint8_t field_dct;
  uint8_t quant_index;
  int32_t mb_bits;
  block_record blocks[8];
};

}  // namespace zok
