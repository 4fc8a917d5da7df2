// SPDX-License-Identifier: BSD-2-Clause
// Conversions between the tool's picture types: RGB files to and from the codec's BGR layouts,
// packed 4:2:2 layouts to and from sample planes, and a reference RGB to 4:2:2 conversion for
// measuring pictures that come as RGB.
#pragma once

#include "picture.h"

namespace zok_tool {

// RGB (R, G, B bytes) into a 3- or 4-byte BGR layout; the fourth byte of BGRx is 255.
picture rgb_to_layout(const rgb_image& image, int32_t layout);
// A picture in one of the eight RGB layouts back to R, G, B bytes.
rgb_image layout_to_rgb(const picture& p);

// YUY2 (8-bit) or the 10-bit layout into planes of that depth, and back. 10-bit words above
// 1023 are limited to 1023.
ycbcr_planes unpack_422(const picture& p);
picture pack_422(const ycbcr_planes& planes);

// 8-bit 4:2:2 planes of an RGB picture in one of the RGB layouts, converted with the exact
// BT.601 / BT.709 equations (rounded, limited to 0..255; each chroma sample from the mean of
// its pixel pair). Used as the reference when measuring what the codec made of RGB input.
ycbcr_planes rgb_layout_to_planes(const picture& p);

// Any picture as planes: YUY2 and the 10-bit layout unpacked, RGB converted as above.
ycbcr_planes to_planes(const picture& p);

// The same planes at 8 bits (10-bit samples rounded: (v + 2) >> 2, limited to 255).
ycbcr_planes to_8bit(const ycbcr_planes& planes);

}  // namespace zok_tool

namespace zok_tool {

// RGB from 4:2:2 planes with the exact BT.601 / BT.709 equations (each chroma sample used for
// both pixels of its pair), in the given RGB range; 10-bit planes are read as 8-bit first.
rgb_image planes_to_rgb(const ycbcr_planes& planes, colour_matrix matrix, rgb_range range);

}  // namespace zok_tool
