// SPDX-License-Identifier: BSD-2-Clause
// Binary PPM (P6) and PGM (P5) files in, 8-bit or deeper (a maximum value up to 65535).
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "pictures/picture_file.h"

namespace zok_tool {

bool looks_like_pnm(std::span<const uint8_t> bytes);
// A maximum of 255 gives rgb8, any other deep RGB of 0..maximum (a maximum below 255 keeps its
// own scale too); grey becomes R = G = B.
file_picture decode_pnm(std::span<const uint8_t> bytes, const std::string& name);

}  // namespace zok_tool
