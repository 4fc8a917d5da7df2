// SPDX-License-Identifier: BSD-2-Clause
// The frame encode driver: the body of a zok_encode call with a destination.
#pragma once

#include <cstdint>

#include "format/format_table.h"
#include "zok.h"

namespace zok {

struct encode_call {
  uint32_t flags;
  const uint8_t* picture;
  int32_t stride;
  int32_t bytes_per_pixel;
  zok_pixel_reader reader;  // already resolved from pixel_layout
  uint8_t* destination;
  int32_t capacity;  // at least minimum_capacity(*format)
  int32_t quality;
  const format_info* format;
};

// The smallest capacity a frame always fits in: header + 16 bytes per macroblock.
constexpr int32_t minimum_capacity(const format_info& f) {
  return f.header_size + 16 * f.group_count * f.group_size;
}

// Returns the frame length (slice-table entry S).
int32_t encode_frame(const encode_call& call);

}  // namespace zok
