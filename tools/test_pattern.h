// SPDX-License-Identifier: BSD-2-Clause
// The demo's test picture, made in 8-bit 4:2:2 (studio range): colour bars, grey and colour
// ramps, a zone plate, fine detail at the sampling limit, and an area of interlaced motion.
#pragma once

#include <cstdint>

#include "picture.h"

namespace zok_tool {

// Any even width and any height; the regions scale with the picture.
ycbcr_planes make_test_pattern(int32_t width, int32_t height);

}  // namespace zok_tool
