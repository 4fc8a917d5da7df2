// SPDX-License-Identifier: BSD-2-Clause
// Pictures as the tool moves them between files and the codec: tightly packed rows in one of
// the codec's ten pixel layouts, an 8-bit RGB picture for PNG files, and 4:2:2 sample planes
// for the metrics.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zok.hpp"

namespace zok_tool {

using zok::layout_bytes_per_pixel;  // 2, 4, 3, 4, 3, 4, 3, 4, 3, 4 for layouts 0..9
constexpr bool layout_is_rgb(int32_t layout) { return layout >= 1 && layout <= 8; }

enum class colour_matrix { bt601, bt709 };
enum class rgb_range { studio, full };  // RGB 16..235 or 0..255

// The 3-byte BGR layout (or 4-byte BGRx) for a matrix and range.
int32_t rgb_layout(colour_matrix matrix, rgb_range range, bool four_bytes = false);
colour_matrix layout_matrix(int32_t layout);
rgb_range layout_range(int32_t layout);

// The largest input picture the tool accepts, checked against a file's header before any
// picture memory is taken: 16384 pixels a side and 40 million pixels (an 8K picture fits;
// at most 120 MB of RGB).
inline constexpr int32_t max_input_side = 16384;
inline constexpr int64_t max_input_pixels = 40'000'000;
// Empty when width x height is within the bound, else the reason.
std::string input_size_problem(int64_t width, int64_t height);

// A picture in one of the codec's layouts, rows width x bytes_per_pixel bytes apart.
struct picture {
  int32_t width = 0;
  int32_t height = 0;
  int32_t layout = ZOK_LAYOUT_YUY2;
  std::vector<uint8_t> pixels;

  picture() = default;
  picture(int32_t w, int32_t h, int32_t l)
      : width(w),
        height(h),
        layout(l),
        pixels(size_t(w) * size_t(h) * size_t(layout_bytes_per_pixel(l))) {}
  int32_t bytes_per_pixel() const { return layout_bytes_per_pixel(layout); }
  int32_t stride() const { return width * bytes_per_pixel(); }
  uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * size_t(stride()); }
  const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * size_t(stride()); }
};

// 8-bit RGB, three bytes per pixel in R, G, B order, as PNG files hold it.
struct rgb_image {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;
};

// 4:2:2 sample planes: Y has width x height samples, Cb and Cr (width / 2) x height. Values are
// 8-bit (bit_depth 8) or 10-bit (bit_depth 10).
struct ycbcr_planes {
  int32_t width = 0;
  int32_t height = 0;
  int32_t bit_depth = 8;
  std::vector<uint16_t> y, cb, cr;

  ycbcr_planes() = default;
  ycbcr_planes(int32_t w, int32_t h, int32_t depth)
      : width(w),
        height(h),
        bit_depth(depth),
        y(size_t(w) * size_t(h)),
        cb(size_t(w / 2) * size_t(h)),
        cr(size_t(w / 2) * size_t(h)) {}
};

}  // namespace zok_tool
