// SPDX-License-Identifier: BSD-2-Clause
// Fitting a picture of another size to a ZOK size: cropping and padding it, centred, with
// black where it pads, or resampling it (with stb_image_resize).
#pragma once

#include <optional>
#include <string>

#include "picture.h"

namespace zok_tool {

enum class fit_mode {
  crop,   // the pixels as they are, centred: what lies outside is cut, what is missing black
  pad,    // scaled, keeping the picture's shape, until it just fits inside; black around it
  scale,  // scaled to the size exactly, each side by its own factor
};
std::optional<fit_mode> fit_mode_from_name(const std::string& word);  // "crop", "pad", "scale"

// Returns the picture fitted to width x height and sets `what` to a sentence saying what was
// done ("scaled 451x300 to 352x234 (x0.780); padded 27 rows top, 27 bottom"). Packed 4:2:2
// layouts move and scale by whole pixel pairs, so widths and the left margin stay even.
picture fit_picture(const picture& in, int32_t width, int32_t height, fit_mode mode,
                    std::string& what);

// The picture resampled to width x height (each plane of a packed 4:2:2 picture on its own, the
// chroma at half width): a Mitchell filter when shrinking, Catmull-Rom when enlarging, edges
// clamped, samples limited to their range.
picture resample_picture(const picture& in, int32_t width, int32_t height);

}  // namespace zok_tool
