// SPDX-License-Identifier: BSD-2-Clause
// PNG files: any 8- or 16-bit PNG in (grey, palette, RGB, with or without alpha) as 8-bit
// RGB, and 8-bit RGB out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture.h"

namespace zok_tool {

bool looks_like_png(std::span<const uint8_t> bytes);

// Decodes a whole PNG file held in memory. Grey becomes R = G = B, a palette is expanded,
// alpha is dropped (the colour is kept as stored), 16-bit samples are scaled to 8 bits with
// rounding. Throws tool_error naming `name` for anything that is not a complete PNG.
rgb_image decode_png(std::span<const uint8_t> bytes, const std::string& name);
rgb_image read_png(const std::string& path);

// The shape of one pixel, width:height. Anything but square (and known) goes into the file as a
// pHYs chunk, so that viewers show a half-width decode (2:1) at the picture's shape.
struct pixel_aspect {
  uint32_t width = 1, height = 1;
};

std::vector<uint8_t> encode_png(const rgb_image& image, pixel_aspect aspect = {});
// Writes through output_file ("-" for standard output).
void write_png(const std::string& path, const rgb_image& image, pixel_aspect aspect = {});

}  // namespace zok_tool
