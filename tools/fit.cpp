// Cropping and padding.
#include "fit.h"

#include <algorithm>
#include <cstring>

#include "convert.h"

namespace zok_tool {
namespace {

// One black pixel (two for the packed 4:2:2 layouts) of a layout.
std::vector<uint8_t> black(int32_t layout) {
  switch (layout) {
    case ZOK_LAYOUT_YUY2: return {16, 128, 16, 128};
    case ZOK_LAYOUT_YUV422_10BIT: return {64, 0, 0, 2, 64, 0, 0, 2};  // 64, 512, 64, 512
    default: {
      const uint8_t v = layout_range(layout) == rgb_range::full ? 0 : 16;
      return std::vector<uint8_t>(size_t(layout_bytes_per_pixel(layout)), v);
    }
  }
}

std::string margins(const char* what, int32_t before, int32_t after, const char* first,
                    const char* second, bool pad) {
  return std::string(pad ? "padded " : "cropped ") + std::to_string(before) + " " + what +
         " " + first + ", " + std::to_string(after) + " " + second;
}

}  // namespace

picture fit_picture(const picture& in, int32_t width, int32_t height, std::string& what) {
  picture out(width, height, in.layout);
  const bool packed = !layout_is_rgb(in.layout);
  const int32_t bpp = in.bytes_per_pixel();
  // Offset of the input's left edge in the output (negative: cropped).
  int32_t dx = (width - in.width) / 2;
  if (packed) dx = dx >= 0 ? dx & ~1 : -((-dx + 1) & ~1);
  const int32_t dy = (height - in.height) / 2;

  const std::vector<uint8_t> fill = black(in.layout);
  for (size_t i = 0; i < out.pixels.size(); ++i) out.pixels[i] = fill[i % fill.size()];
  const int32_t x0 = std::max(0, dx), x1 = std::min(width, dx + in.width);
  const int32_t y0 = std::max(0, dy), y1 = std::min(height, dy + in.height);
  for (int32_t y = y0; y < y1; ++y)
    std::memcpy(out.row(y) + size_t(x0) * size_t(bpp),
                in.row(y - dy) + size_t(x0 - dx) * size_t(bpp), size_t(x1 - x0) * size_t(bpp));

  std::vector<std::string> parts;
  if (width != in.width) {
    const int32_t left = std::abs(dx), right = std::abs(width - in.width) - left;
    parts.push_back(margins(std::abs(width - in.width) == 1 ? "column" : "columns", left, right,
                            "left", "right", width > in.width));
  }
  if (height != in.height) {
    const int32_t top = std::abs(dy), bottom = std::abs(height - in.height) - top;
    parts.push_back(margins(std::abs(height - in.height) == 1 ? "row" : "rows", top, bottom,
                            "top", "bottom", height > in.height));
  }
  what = parts.empty() ? "already " + std::to_string(width) + "x" + std::to_string(height)
                       : parts[0] + (parts.size() > 1 ? "; " + parts[1] : "");
  return out;
}

}  // namespace zok_tool
