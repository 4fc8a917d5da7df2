// SPDX-License-Identifier: BSD-2-Clause
// Deep RGB to and from the 10-bit layout.
#include "pictures/picture_file.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "convert.h"
#include "error.h"

namespace zok_tool {

// Turns the forms a picture file can hold into the picture the codec is given, and 10-bit 4:2:2
// back into deep RGB. The kind field decides which member of a file_picture counts, for its size
// as well as for the route through codec_picture, so it must be set together with that member.
// Deep RGB is normalised to 0..1, weighted into luma and chroma and rounded to 10 bits; the way
// back undoes these steps with the same weights and scale. Both directions therefore need the same
// matrix and range.
int32_t file_picture::width() const {
  return kind == form::rgb8 ? rgb.width : kind == form::deep_rgb ? deep.width : yuv.width;
}
int32_t file_picture::height() const {
  return kind == form::rgb8 ? rgb.height : kind == form::deep_rgb ? deep.height : yuv.height;
}

namespace {

struct matrix_weights {
  double kr, kg, kb;
};
// Green gets what red and blue leave, 0.7152 for BT.709, so the weights add up to 1 and a grey
// pixel has no chroma.
matrix_weights weights(colour_matrix m) {
  const double kr = m == colour_matrix::bt709 ? 0.2126 : 0.299;
  const double kb = m == colour_matrix::bt709 ? 0.0722 : 0.114;
  return {kr, 1.0 - kr - kb, kb};
}

// Where 0 and 1 of R', G', B' lie in samples of 0..max_value.
struct rgb_scale {
  double offset, span;
};
// For studio range and a max_value of 1023 the step is 4, which puts black at 64 and white at 64 +
// 876 = 940. For 65535 the step is 256.
rgb_scale scale_of(rgb_range range, uint32_t max_value) {
  if (range == rgb_range::full) return {0.0, double(max_value)};
  const double step = (double(max_value) + 1.0) / 256.0;
  return {16.0 * step, 219.0 * step};
}

void put10(uint8_t* p, uint16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}
uint16_t get10(const uint8_t* p) { return uint16_t(std::min(1023, p[0] | p[1] << 8)); }

}  // namespace

picture deep_rgb_to_yuv10(const deep_rgb_image& image, colour_matrix matrix, rgb_range range) {
  const auto [kr, kg, kb] = weights(matrix);
  const rgb_scale s = scale_of(range, image.max_value);
  picture out(image.width, image.height, ZOK_LAYOUT_YUV422_10BIT);
  // Limits are applied before the cast, since converting a double that does not fit an int is
  // undefined.
  auto to10 = [](double v) { return uint16_t(v <= 0.0 ? 0 : v >= 1023.0 ? 1023 : int(v + 0.5)); };
  for (int32_t y = 0; y < image.height; ++y) {
    const uint16_t* in = &image.pixels[size_t(y) * size_t(image.width) * 3];
    uint8_t* row = out.row(y);
    for (int32_t k = 0; k < image.width / 2; ++k) {
      double cb = 0, cr = 0;
      for (int i = 0; i < 2; ++i) {
        const uint16_t* px = in + 3 * size_t(2 * k + i);
        const double r = (px[0] - s.offset) / s.span, g = (px[1] - s.offset) / s.span,
                     b = (px[2] - s.offset) / s.span;
        const double e = kr * r + kg * g + kb * b;
        // A pixel pair takes eight bytes: luma at 0 and 4, Cb at 2 and Cr at 6.
        put10(row + 8 * k + 4 * i, to10(64.0 + 876.0 * e));
        // The divisor brings the difference to -0.5..0.5: for pure blue b - e is 1 - kb, which
        // gives 0.5. A pair of such pixels stores 512 + 448 = 960.
        cb += (b - e) / (2.0 * (1.0 - kb));
        cr += (r - e) / (2.0 * (1.0 - kr));
      }
      put10(row + 8 * k + 2, to10(512.0 + 896.0 * cb / 2.0));
      put10(row + 8 * k + 6, to10(512.0 + 896.0 * cr / 2.0));
    }
  }
  return out;
}

deep_rgb_image yuv10_to_deep_rgb(const picture& yuv10, colour_matrix matrix, rgb_range range,
                                 uint32_t max_value) {
  const auto [kr, kg, kb] = weights(matrix);
  const rgb_scale s = scale_of(range, max_value);
  deep_rgb_image out{yuv10.width, yuv10.height, max_value,
                     std::vector<uint16_t>(size_t(yuv10.width) * size_t(yuv10.height) * 3)};
  const double top = double(max_value);
  auto to_sample = [&](double v) {
    const double x = s.offset + s.span * v;
    return uint16_t(x <= 0.0 ? 0 : x >= top ? max_value : uint32_t(x + 0.5));
  };
  for (int32_t y = 0; y < yuv10.height; ++y) {
    const uint8_t* row = yuv10.row(y);
    uint16_t* o = &out.pixels[size_t(y) * size_t(yuv10.width) * 3];
    for (int32_t k = 0; k < yuv10.width / 2; ++k) {
      const double cb = (get10(row + 8 * k + 2) - 512.0) / 896.0;
      const double cr = (get10(row + 8 * k + 6) - 512.0) / 896.0;
      for (int i = 0; i < 2; ++i) {
        const double e = (get10(row + 8 * k + 4 * i) - 64.0) / 876.0;
        const double r = e + 2.0 * (1.0 - kr) * cr;
        const double b = e + 2.0 * (1.0 - kb) * cb;
        // Solves the luma equation for green, so r and b must be worked out first and left
        // unclamped until to_sample.
        const double g = (e - kr * r - kb * b) / kg;
        uint16_t* px = o + 3 * size_t(2 * k + i);
        px[0] = to_sample(r);
        px[1] = to_sample(g);
        px[2] = to_sample(b);
      }
    }
  }
  return out;
}

picture codec_picture(const file_picture& p, colour_matrix matrix, rgb_range range) {
  switch (p.kind) {
    case file_picture::form::rgb8: return rgb_to_layout(p.rgb, rgb_layout(matrix, range));
    case file_picture::form::deep_rgb: return deep_rgb_to_yuv10(p.deep, matrix, range);
    case file_picture::form::yuv10: return p.yuv;
  }
  return {};
}

// Leaves p without its pixels when they are moved, though its width and height stay as they were.
picture codec_picture(file_picture&& p, colour_matrix matrix, rgb_range range) {
  const int32_t layout = rgb_layout(matrix, range);
  if (p.kind == file_picture::form::yuv10) return std::move(p.yuv);
  // The in-place swap needs exactly three bytes for each pixel; anything else takes the copying
  // overload.
  if (p.kind != file_picture::form::rgb8 || layout_bytes_per_pixel(layout) != 3 ||
      p.rgb.pixels.size() != size_t(p.rgb.width) * size_t(p.rgb.height) * 3)
    return codec_picture(std::as_const(p), matrix, range);
  uint8_t* px = p.rgb.pixels.data();
  for (size_t i = 0, n = p.rgb.pixels.size(); i < n; i += 3) std::swap(px[i], px[i + 2]);
  // Filled field by field because the sized constructor would allocate a second pixel buffer.
  picture out;
  out.width = p.rgb.width;
  out.height = p.rgb.height;
  out.layout = layout;
  out.pixels = std::move(p.rgb.pixels);
  return out;
}

void check_picture_size(int64_t width, int64_t height, const std::string& name) {
  const std::string problem = input_size_problem(width, height);
  if (!problem.empty()) throw tool_error(name + ": " + problem);
  if (width <= 0 || height <= 0) throw tool_error(name + ": an empty picture");
}

}  // namespace zok_tool
