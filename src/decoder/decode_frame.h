// SPDX-License-Identifier: BSD-2-Clause
// The frame decode driver: the body of a zok_decode call that is not a query.
#pragma once

#include <cstdint>

#include "format/format_table.h"
#include "zok.h"

namespace zok {

// The fields of a decode call as the driver reads them.
struct decode_call {
  uint32_t flags;
  uint8_t* picture;
  int32_t stride;
  int32_t bytes_per_pixel;
  zok_pixel_writer writer;  // already resolved from pixel_layout
  const uint8_t* frame;
  const format_info* format;
};

// Decodes the frame of a call that is not a query, with the writer already resolved from
// pixel_layout; returns 0, the entry point's result. Each decode size builds the decode_call in
// its own frame beside the work area, so the entry point can hand over by a tail call and the
// call's stack is one frame deep above the per-macroblock routines.
int32_t decode_frame(const zok_decode_param* param, const format_info* format,
                     zok_pixel_writer writer);

}  // namespace zok
