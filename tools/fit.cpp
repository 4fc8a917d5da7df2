// SPDX-License-Identifier: BSD-2-Clause
// Cropping, padding and resampling.
#include "fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "convert.h"
#include "error.h"

// The resampler is a single-header library; its code is compiled here, without the warnings
// the tool's own code is held to.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_STATIC
#include <stb/stb_image_resize.h>
#pragma GCC diagnostic pop

namespace zok_tool {
namespace {

// One black pixel (two for the packed 4:2:2 layouts) of a layout.
std::vector<uint8_t> black(int32_t layout) {
  switch (layout) {
    // Luma 16 and chroma 128 make limited-range black; the four bytes cover two pixels because the
    // pair shares its chroma.
    case ZOK_LAYOUT_YUY2: return {16, 128, 16, 128};
    // Each sample is two bytes, low byte first: 0, 2 is 2 * 256 = 512, the neutral chroma of 10
    // bits.
    case ZOK_LAYOUT_YUV422_10BIT: return {64, 0, 0, 2, 64, 0, 0, 2};  // 64, 512, 64, 512
    default: {
      // Every byte of an RGB pixel gets the same value, so the order of the channels does not
      // matter here.
      const uint8_t v = layout_range(layout) == rgb_range::full ? 0 : 16;
      return std::vector<uint8_t>(size_t(layout_bytes_per_pixel(layout)), v);
    }
  }
}

std::string margins(const char* what, int32_t before, int32_t after, const char* first,
                    const char* second, bool pad) {
  return std::string(pad ? "padded " : "cropped ") + std::to_string(before) + " " + what + " " +
         first + ", " + std::to_string(after) + " " + second;
}

std::string size_text(int32_t w, int32_t h) { return std::to_string(w) + "x" + std::to_string(h); }

// Three decimals, so 352 / 451 gives "x0.780"; snprintf cuts the text to the buffer if it would be
// longer.
std::string factor_text(double f) {
  char text[32];
  std::snprintf(text, sizeof text, "x%.3f", f);
  return text;
}

// Crops and pads without resampling.
picture place_picture(const picture& in, int32_t width, int32_t height, std::string& what) {
  picture out(width, height, in.layout);
  const bool packed = !layout_is_rgb(in.layout);
  const int32_t bpp = in.bytes_per_pixel();
  // Offset of the input's left edge in the output (negative: cropped).
  int32_t dx = (width - in.width) / 2;
  // An odd offset would pair luma with the wrong chroma, so it is rounded down to even on both
  // sides of zero: 3 becomes 2, -3 becomes -4, and -4 stays.
  if (packed) dx = dx >= 0 ? dx & ~1 : -((-dx + 1) & ~1);
  // Division truncates towards zero, so an odd difference leaves its extra row at the bottom: 5
  // rows split into 2 above and 3 below.
  const int32_t dy = (height - in.height) / 2;

  const std::vector<uint8_t> fill = black(in.layout);
  // The whole output is blackened first and the picture copied over it. The pattern runs on across
  // row ends, so packed rows must be whole multiples of it to keep luma and chroma in place.
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = fill[i % fill.size()];
  // The overlap of both pictures in output coordinates; subtracting dx or dy gives the input
  // position. Cropping 400 columns to 352 has dx = -24, so output columns 0 to 351 come from input
  // columns 24 to 375.
  const int32_t x0 = std::max(0, dx), x1 = std::min(width, dx + in.width);
  const int32_t y0 = std::max(0, dy), y1 = std::min(height, dy + in.height);
  for (int32_t y = y0; y < y1; ++y)
    std::memcpy(out.row(y) + size_t(x0) * size_t(bpp),
                in.row(y - dy) + size_t(x0 - dx) * size_t(bpp), size_t(x1 - x0) * size_t(bpp));

  std::vector<std::string> parts;
  if (width != in.width) {
    // The right margin is what the left one leaves of the difference, so the two add up even after
    // dx was rounded to even.
    const int32_t left = std::abs(dx), right = std::abs(width - in.width) - left;
    parts.push_back(margins(std::abs(width - in.width) == 1 ? "column" : "columns", left, right,
                            "left", "right", width > in.width));
  }
  if (height != in.height) {
    const int32_t top = std::abs(dy), bottom = std::abs(height - in.height) - top;
    parts.push_back(margins(std::abs(height - in.height) == 1 ? "row" : "rows", top, bottom, "top",
                            "bottom", height > in.height));
  }
  what = parts.empty() ? "already " + std::to_string(width) + "x" + std::to_string(height)
                       : parts[0] + (parts.size() > 1 ? "; " + parts[1] : "");
  return out;
}

}  // namespace

std::optional<fit_mode> fit_mode_from_name(const std::string& word) {
  if (word == "crop") return fit_mode::crop;
  if (word == "pad") return fit_mode::pad;
  if (word == "scale") return fit_mode::scale;
  return std::nullopt;
}

picture resample_picture(const picture& in, int32_t width, int32_t height) {
  // An equal size returns a plain copy, so the samples do not pass through the filter.
  if (in.width == width && in.height == height) return in;
  if (layout_is_rgb(in.layout)) {
    picture out(width, height, in.layout);
    // Bytes per pixel serve as the channel count, so each byte position is filtered on its own, on
    // the stored values without gamma conversion. A zero result means failure.
    if (!stbir_resize_uint8(in.pixels.data(), in.width, in.height, in.stride(), out.pixels.data(),
                            width, height, out.stride(), in.bytes_per_pixel()))
      throw tool_error("cannot scale the picture (out of memory)");
    return out;
  }
  const ycbcr_planes planes = unpack_422(in);
  ycbcr_planes out(width, height, planes.bit_depth);
  // The resampler knows only the full 16-bit range, so the limit of the real depth is applied
  // afterwards: 1023 for 10 bits.
  const uint16_t top = uint16_t((1 << planes.bit_depth) - 1);
  auto scale = [&](const std::vector<uint16_t>& from, int32_t from_width, std::vector<uint16_t>& to,
                   int32_t to_width) {
    // Strides are in bytes, hence twice the width in samples. Both heights are the picture's own
    // for chroma too, as 4:2:2 halves only the width.
    if (!stbir_resize_uint16_generic(from.data(), from_width, in.height, from_width * 2, to.data(),
                                     to_width, height, to_width * 2, 1, STBIR_ALPHA_CHANNEL_NONE, 0,
                                     STBIR_EDGE_CLAMP, STBIR_FILTER_DEFAULT,
                                     STBIR_COLORSPACE_LINEAR, nullptr))
      throw tool_error("cannot scale the picture (out of memory)");
    for (uint16_t& v : to) v = std::min(v, top);  // the filters overshoot at edges
  };
  scale(planes.y, in.width, out.y, width);
  scale(planes.cb, in.width / 2, out.cb, width / 2);
  scale(planes.cr, in.width / 2, out.cr, width / 2);
  return pack_422(out);
}

picture fit_picture(const picture& in, int32_t width, int32_t height, fit_mode mode,
                    std::string& what) {
  if (mode == fit_mode::crop) return place_picture(in, width, height, what);
  const bool packed = !layout_is_rgb(in.layout);
  if (mode == fit_mode::scale) {
    what = "scaled " + size_text(in.width, in.height) + " to " + size_text(width, height) + " (" +
           factor_text(double(width) / in.width) + " across, " +
           factor_text(double(height) / in.height) + " down)";
    return resample_picture(in, width, height);
  }
  // pad: one factor for both sides, the largest that keeps the picture inside.
  const double factor = std::min(double(width) / in.width, double(height) / in.height);
  // Fitting 451x300 into 352x288 takes the smaller of 0.780 and 0.96, giving 352x234. The clamp
  // keeps a very thin picture at least one pixel wide and stops rounding from exceeding the
  // target.
  int32_t w = std::clamp(int32_t(std::lround(in.width * factor)), 1, width);
  const int32_t h = std::clamp(int32_t(std::lround(in.height * factor)), 1, height);
  // Whole pixel pairs only; the minimum of 2 keeps a width of 1 from becoming 0.
  if (packed) w = std::max(2, w & ~1);
  std::string placed;
  const picture out = place_picture(resample_picture(in, w, h), width, height, placed);
  // The scaling part is left out when the size did not change. When the scaled picture fills the
  // target exactly, the placing part reads "already 352x288".
  what =
      (w == in.width && h == in.height ? std::string()
                                       : "scaled " + size_text(in.width, in.height) + " to " +
                                             size_text(w, h) + " (" + factor_text(factor) + "); ") +
      placed;
  return out;
}

}  // namespace zok_tool
