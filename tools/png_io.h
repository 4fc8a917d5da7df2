// SPDX-License-Identifier: BSD-2-Clause
// PNG files: any 8- or 16-bit PNG in (grey, palette, RGB, with or without alpha) as 8-bit
// RGB, and 8-bit RGB out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture.h"
#include "pictures/picture_file.h"

namespace zok_tool {

bool looks_like_png(std::span<const uint8_t> bytes);

// Decodes a whole PNG file held in memory. Grey becomes R = G = B, a palette is expanded,
// alpha is dropped (the colour is kept as stored), 16-bit samples are scaled to 8 bits with
// rounding. Throws tool_error naming `name` for anything that is not a complete PNG.
rgb_image decode_png(std::span<const uint8_t> bytes, const std::string& name);
rgb_image read_png(const std::string& path);
// The same as a file picture; with keep_16_bits a 16-bit file keeps its samples (deep RGB of
// 0..65535), else it is rounded to 8 bits as decode_png does.
file_picture decode_png_picture(std::span<const uint8_t> bytes, const std::string& name,
                                bool keep_16_bits);

// The shape of one pixel, width:height. Anything but square (and known) goes into the file as a
// pHYs chunk, so that viewers show a half-width decode (2:1) at the picture's shape.
struct pixel_aspect {
  uint32_t width = 1, height = 1;
};

// How hard PNG output is compressed, 0..9: 0 stores the rows as they are, 1..3 are fast
// (about the codec's own pace at 1080p), 4..9 take longer for smaller files.
inline constexpr int default_png_compression = 2;
inline constexpr int max_png_compression = 9;

std::vector<uint8_t> encode_png(const rgb_image& image, pixel_aspect aspect = {},
                                int compression = default_png_compression);
// The same file made straight from a picture in one of the 3- or 4-byte BGR layouts.
std::vector<uint8_t> encode_png(const picture& bgr, pixel_aspect aspect = {},
                                int compression = default_png_compression);
// Writes through output_file ("-" for standard output).
void write_png(const std::string& path, const rgb_image& image, pixel_aspect aspect = {},
               int compression = default_png_compression);

}  // namespace zok_tool
