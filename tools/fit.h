// Cropping and padding a picture to another size, centred, with black where it pads.
#pragma once

#include <string>

#include "picture.h"

namespace zok_tool {

// Returns the picture cropped or padded to width x height and sets `what` to a sentence saying
// what was done ("padded 12 columns left, 12 right; cropped 3 rows top, 3 bottom"). Packed 4:2:2
// layouts move by whole pixel pairs, so the left margin is even.
picture fit_picture(const picture& in, int32_t width, int32_t height, std::string& what);

}  // namespace zok_tool
