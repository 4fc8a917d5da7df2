// SPDX-License-Identifier: BSD-2-Clause
// TGA (uncompressed and run-length, 24- and 32-bit true colour) and BMP (uncompressed 24- and
// 32-bit) files in, as 8-bit RGB; alpha and the fourth byte are dropped.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pictures/picture_file.h"

namespace zok_tool {

bool looks_like_bmp(std::span<const uint8_t> bytes);
file_picture decode_bmp(std::span<const uint8_t> bytes, const std::string& name);
// Both are told by their names or --input-format: a TGA file has no mark of its own at the
// start, and BMP's two letters are too weak to tell it from raw samples.
file_picture decode_tga(std::span<const uint8_t> bytes, const std::string& name);

}  // namespace zok_tool
