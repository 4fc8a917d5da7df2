// SPDX-License-Identifier: BSD-2-Clause
// The steps every frame encode driver takes: the working set on the stack, the header's fixed
// bytes, the records' starting state, a macroblock read from the picture, and the frame
// closed with its length and the header's padding.
#pragma once

#include <cstddef>
#include <cstdint>

#include "encoder/coder.h"
#include "encoder/encode_frame.h"
#include "encoder/records.h"
#include "encoder/rate_control.h"

namespace zok {

// The call's whole working set, on its stack: the group's records, the input macroblock right
// after room for the largest group, and the bit writer.
struct alignas(32) encode_work {
  mb_record records[max_group_size];
  mb_input input;
  bit_writer writer;
};
static_assert(offsetof(encode_work, input) % 16 == 0, "mb_input is stored with aligned stores");

inline void store_be24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}

// quality 4..19 selects 0..15; below 4 is outside the contract and taken as 4.
constexpr int32_t min_quant_index_for(int32_t quality) {
  return quality >= 19 ? coarsest_quant_index : quality <= 4 ? 0 : quality - 4;
}

// The records start at the finest allowed quantiser, frame DCT, blocks numbered; the magic and
// the format_id go into the header.
inline void start_frame(const encode_call& call, int32_t min_quant_index, encode_work& work) {
  for (int32_t m = 0; m < call.format->group_size; ++m) {
    mb_record& r = work.records[m];
    r.field_dct = 0;
    r.quant_index = uint8_t(min_quant_index);
    for (uint8_t b = 0; b < 8; ++b) r.blocks[b].block_index = b;
  }
  uint8_t* const destination = call.destination;
  destination[0] = 'Z';
  destination[1] = 'O';
  destination[2] = 'K';
  destination[3] = uint8_t(call.format->format_id);
}

inline const uint8_t* mb_source(const encode_call& call, mb_position at) {
  return call.picture +
         16 * (ptrdiff_t(at.column) * call.bytes_per_pixel + ptrdiff_t(at.row) * call.stride);
}

// The macroblock at `at` into work.input through the call's pixel reader.
inline void read_mb(const encode_call& call, mb_position at, encode_work& work) {
  int16_t* const input = &work.input.values[0][0];
  const uint8_t* const source = mb_source(call, at);
  const int32_t rows = call.format->height - 16 * int32_t(at.row);
  if (rows >= 16) {
    call.reader(source, call.stride, input, 16, 16);
  } else {
    call.reader(source, call.stride, input, 16, rows);
    // Lines below the picture enter the transform as level-shifted 0 (sample 128).
    for (int32_t r = rows; r < 16; ++r)
      for (int16_t& v : work.input.values[r]) v = 0;
  }
}

// The frame's length into the slice table's last entry, and the header's last byte, which pads
// it to an even length, as 0, so that no byte of the caller's buffer within the frame keeps
// what it held before. Returns the length.
inline int32_t finish_frame(const encode_call& call, const bit_writer& writer) {
  uint8_t* const destination = call.destination;
  const int32_t length = int32_t(writer.out - destination);
  store_be24(destination + 4 + 3 * call.format->slice_count, uint32_t(length));
  destination[call.format->header_size - 1] = 0;
  return length;
}

}  // namespace zok
