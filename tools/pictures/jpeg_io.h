// SPDX-License-Identifier: BSD-2-Clause
// JPEG files in through libjpeg-turbo: any subsampling, grey or colour, as 8-bit RGB.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pictures/picture_file.h"

namespace zok_tool {

bool looks_like_jpeg(std::span<const uint8_t> bytes);
// The library's own upsampling and YCbCr to RGB; grey becomes R = G = B. CMYK is refused.
file_picture decode_jpeg(std::span<const uint8_t> bytes, const std::string& name);

}  // namespace zok_tool
