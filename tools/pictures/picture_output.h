// SPDX-License-Identifier: BSD-2-Clause
// Decoded frames as picture files: PNG (8-bit RGB), TIFF (16-bit RGB) and DPX (10-bit RGB, or
// the 4:2:2 samples as they are).
#pragma once

#include <cstdint>
#include <vector>

#include "picture.h"
#include "png_io.h"
#include "sources.h"

namespace zok_tool {

struct picture_output {
  file_kind kind = file_kind::png;
  bool dpx_422 = false;  // DPX as CbYCrY rather than RGB
  colour_matrix matrix = colour_matrix::bt709;
  rgb_range range = rgb_range::full;
  pixel_aspect aspect;  // PNG's pHYs
  int png_compression = default_png_compression;
};

// The layout the codec decodes into for it: PNG the BGR layout of the matrix and range, TIFF
// and DPX the 10-bit layout (whose precision they keep).
int32_t picture_output_layout(const picture_output& o);
// The file's bytes for one decoded picture in that layout.
std::vector<uint8_t> picture_output_bytes(const picture_output& o, const picture& decoded);

}  // namespace zok_tool
