// SPDX-License-Identifier: BSD-2-Clause
// Difference pictures: where two pictures differ, as the absolute error of their luma scaled into
// a grey or a heat-map picture of the same size, and a legend strip that says what the shades
// mean.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "picture.h"

namespace zok_tool {

enum class difference_map { grey, heat };

struct difference_picture {
  rgb_image image;        // the size of the compared pictures
  int32_t max_error = 0;  // the largest absolute luma error, at the pictures' bit depth
  double gain = 0;        // shade = error x gain, clamped to 255
};

// |a.y - b.y| for every pixel, times `gain` (by default 255 / the largest error, so the largest
// error is white). A pixel where the luma agrees is black (0, 0, 0); any other pixel has a
// shade of at least 1 whatever the gain, so every difference shows. Throws tool_error when
// the sizes or the bit depths differ.
difference_picture luma_difference(const ycbcr_planes& a, const ycbcr_planes& b, difference_map map,
                                   std::optional<double> gain = std::nullopt);

// The colour of a shade 0..255: grey (v, v, v), or the heat map black - red - yellow - white.
void shade_colour(difference_map map, int32_t shade, uint8_t rgb[3]);

// The picture with a legend strip below it: the ramp of shades, the errors they stand for
// written at its ends and middle, on a mid-grey background.
rgb_image with_legend(const difference_picture& d, difference_map map);

// "luma error 0..12 (of 255) shown as 0..255, x21.25" for messages and the JSON record.
std::string legend_text(const difference_picture& d, int32_t bit_depth);

}  // namespace zok_tool
