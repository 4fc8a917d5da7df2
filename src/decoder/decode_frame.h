// The frame decode driver: the body of a zok_decode call that is not a query.
#pragma once

#include <cstdint>

#include "format/format_table.h"
#include "zok.h"

namespace zok {

struct decode_call {
  uint32_t flags;
  uint8_t* picture;
  int32_t stride;
  int32_t bytes_per_pixel;
  zok_pixel_writer writer;  // already resolved from pixel_layout
  const uint8_t* frame;
  const format_info* format;
};

void decode_frame(const decode_call& call);

}  // namespace zok
