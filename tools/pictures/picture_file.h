// SPDX-License-Identifier: BSD-2-Clause
// Pictures as picture files hold them, before they become the codec's: 8-bit RGB, RGB of more
// than 8 bits (16-bit TIFF, PNG and PPM, 10-bit DPX), or 10-bit 4:2:2 (DPX "CbYCrY"), and the
// conversions that keep the deeper ones' precision through the codec's 10-bit layout.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "picture.h"

namespace zok_tool {

// R, G, B samples of 0..max_value each, three per pixel, rows top-down.
struct deep_rgb_image {
  int32_t width = 0;
  int32_t height = 0;
  uint32_t max_value = 65535;
  std::vector<uint16_t> pixels;
};

struct file_picture {
  enum class form { rgb8, deep_rgb, yuv10 };
  form kind = form::rgb8;
  rgb_image rgb;        // rgb8
  deep_rgb_image deep;  // deep_rgb
  picture yuv;          // yuv10: in ZOK_LAYOUT_YUV422_10BIT
  int32_t width() const;
  int32_t height() const;
  bool holds_rgb() const { return kind != form::yuv10; }
};

// RGB of more than 8 bits as 10-bit 4:2:2 in the codec's 10-bit layout: the exact BT.601 /
// BT.709 equations on the samples normalised by max_value (studio range: 16/256 to 235/256 of
// max_value + 1), rounded and limited to 0..1023; each chroma sample from the mean of its
// pixel pair, as the tool's 8-bit reference conversion does.
picture deep_rgb_to_yuv10(const deep_rgb_image& image, colour_matrix matrix, rgb_range range);

// 10-bit 4:2:2 (any picture in the 10-bit layout) back to RGB of 0..max_value, each chroma
// sample used for both pixels of its pair.
deep_rgb_image yuv10_to_deep_rgb(const picture& yuv10, colour_matrix matrix, rgb_range range,
                                 uint32_t max_value);

// The picture the codec is given: 8-bit RGB in the BGR layout of the matrix and range, deeper
// RGB converted as above, 10-bit 4:2:2 as it is.
picture codec_picture(const file_picture& p, colour_matrix matrix, rgb_range range);
// The same, taking the file picture's memory: 8-bit RGB becomes the 3-byte BGR layout in place
// (no second picture is held while it is made), 10-bit 4:2:2 is moved.
picture codec_picture(file_picture&& p, colour_matrix matrix, rgb_range range);

// Throws tool_error naming `name` when width x height is beyond the tool's bound or empty.
void check_picture_size(int64_t width, int64_t height, const std::string& name);

}  // namespace zok_tool
