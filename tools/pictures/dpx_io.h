// SPDX-License-Identifier: BSD-2-Clause
// DPX files: 10-bit RGB and 10-bit 4:2:2 ("CbYCrY") in, 8- and 16-bit RGB in as well; 10-bit
// RGB or 4:2:2 out. Either byte order in, big-endian out; 32-bit words filled with three
// samples (padding in the low two bits, or in the high two).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pictures/picture_file.h"

namespace zok_tool {

bool looks_like_dpx(std::span<const uint8_t> bytes);

// RGB (descriptor 50; 51 RGBA with the alpha dropped) as deep RGB of 0..1023 (8-bit: rgb8;
// 16-bit: 0..65535), CbYCrY (descriptor 100) straight into the 10-bit layout. Throws
// tool_error naming `name` for anything else or anything broken.
file_picture decode_dpx(std::span<const uint8_t> bytes, const std::string& name);

// 10-bit RGB of a deep picture (samples of 0..1023), or the samples of a picture in the 10-bit
// layout as CbYCrY.
std::vector<uint8_t> encode_dpx_rgb(const deep_rgb_image& image, colour_matrix matrix,
                                    rgb_range range);
std::vector<uint8_t> encode_dpx_422(const picture& yuv10, colour_matrix matrix);

}  // namespace zok_tool
