// SPDX-License-Identifier: BSD-2-Clause
// TIFF files through libtiff: 8- and 16-bit RGB, RGBA and grey in (strips or tiles, samples
// interleaved or in planes, any compression libtiff reads), 16-bit RGB out.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pictures/picture_file.h"

namespace zok_tool {

bool looks_like_tiff(std::span<const uint8_t> bytes);

// 8-bit files as rgb8, 16-bit as deep RGB of 0..65535; grey becomes R = G = B and alpha is
// dropped. Throws tool_error naming `name` for anything else or anything broken.
file_picture decode_tiff(std::span<const uint8_t> bytes, const std::string& name);

// Uncompressed 16-bit RGB in strips.
std::vector<uint8_t> encode_tiff(const deep_rgb_image& image);

}  // namespace zok_tool
