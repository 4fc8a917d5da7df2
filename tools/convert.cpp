// SPDX-License-Identifier: BSD-2-Clause
// Picture conversions.
#include "convert.h"

#include <algorithm>
#include <cmath>

namespace zok_tool {

// Converts pictures between RGB images, the numbered packed layouts and 4:2:2 sample planes, and
// words the refusal of a size that is too large. An RGB layout number carries matrix, range and
// pixel size together: rgb_layout builds it, and layout_matrix and layout_range take it apart
// again. to_planes picks its path by layout, either unpacking stored samples or computing them
// from RGB. planes_to_rgb goes the other way and takes matrix and range as parameters. No state is
// kept between calls.
std::string input_size_problem(int64_t width, int64_t height) {
  // The product is taken in 64 bits and only after both sides have passed; an empty string means
  // the size is accepted.
  if (width <= max_input_side && height <= max_input_side && width * height <= max_input_pixels)
    return "";
  return std::to_string(width) + "x" + std::to_string(height) +
         " pixels is beyond what zok reads (at most " + std::to_string(max_input_side) +
         " pixels a side and " + std::to_string(max_input_pixels / 1000000) + " million pixels)";
}

// The numbers run from 1 to 8: BT.709 adds 4, full range adds 2 and three-byte pixels add 1, so
// BT.709 in full range with three bytes is 1 + 4 + 2 + 1 = 8. layout_matrix and layout_range
// depend on this numbering, so the three must change together.
int32_t rgb_layout(colour_matrix matrix, rgb_range range, bool four_bytes) {
  const int32_t bgrx =
      1 + (matrix == colour_matrix::bt709 ? 4 : 0) + (range == rgb_range::full ? 2 : 0);
  return four_bytes ? bgrx : bgrx + 1;
}

// Every number outside 5..8 gives BT.601, even one that is not an RGB layout.
colour_matrix layout_matrix(int32_t layout) {
  return layout >= 5 && layout <= 8 ? colour_matrix::bt709 : colour_matrix::bt601;
}

rgb_range layout_range(int32_t layout) {
  return layout == 3 || layout == 4 || layout == 7 || layout == 8 ? rgb_range::full
                                                                  : rgb_range::studio;
}

// One index runs over the whole picture, which relies on its rows following each other without
// padding.
picture rgb_to_layout(const rgb_image& image, int32_t layout) {
  picture out(image.width, image.height, layout);
  const int32_t bpp = out.bytes_per_pixel();
  const size_t count = size_t(image.width) * size_t(image.height);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = &image.pixels[3 * i];
    uint8_t* d = &out.pixels[size_t(bpp) * i];
    d[0] = s[2];
    d[1] = s[1];
    d[2] = s[0];
    if (bpp == 4) d[3] = 255;
  }
  return out;
}

rgb_image layout_to_rgb(const picture& p) {
  rgb_image out{p.width, p.height, std::vector<uint8_t>(size_t(p.width) * size_t(p.height) * 3)};
  const int32_t bpp = p.bytes_per_pixel();
  const size_t count = size_t(p.width) * size_t(p.height);
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* s = &p.pixels[size_t(bpp) * i];
    out.pixels[3 * i] = s[2];
    out.pixels[3 * i + 1] = s[1];
    out.pixels[3 * i + 2] = s[0];
  }
  return out;
}

ycbcr_planes unpack_422(const picture& p) {
  const bool ten = p.layout == ZOK_LAYOUT_YUV422_10BIT;
  ycbcr_planes out(p.width, p.height, ten ? 10 : 8);
  const int32_t half = p.width / 2;
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = p.row(y);
    // Each pair of pixels is stored as Y, Cb, Y, Cr: 4 bytes at 8 bits, or 8 bytes as words with
    // the low byte first.
    for (int32_t k = 0; k < half; ++k) {
      uint16_t v[4];
      for (int i = 0; i < 4; ++i) {
        // The shift binds tighter than the or: bytes FF 07 make 2047, which is then limited to
        // 1023.
        v[i] = ten ? uint16_t(std::min(1023, row[8 * k + 2 * i] | row[8 * k + 2 * i + 1] << 8))
                   : row[4 * k + i];
      }
      const size_t luma = size_t(y) * size_t(p.width) + size_t(2 * k);
      const size_t chroma = size_t(y) * size_t(half) + size_t(k);
      out.y[luma] = v[0];
      out.cb[chroma] = v[1];
      out.y[luma + 1] = v[2];
      out.cr[chroma] = v[3];
    }
  }
  return out;
}

// Inverse of unpack_422, the depth choosing the layout. Samples are not limited here: 256 in an
// 8-bit plane would be stored as 0.
picture pack_422(const ycbcr_planes& planes) {
  const bool ten = planes.bit_depth > 8;
  picture out(planes.width, planes.height, ten ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2);
  const int32_t half = planes.width / 2;
  for (int32_t y = 0; y < planes.height; ++y) {
    uint8_t* row = out.row(y);
    for (int32_t k = 0; k < half; ++k) {
      const size_t luma = size_t(y) * size_t(planes.width) + size_t(2 * k);
      const size_t chroma = size_t(y) * size_t(half) + size_t(k);
      const uint16_t v[4] = {planes.y[luma], planes.cb[chroma], planes.y[luma + 1],
                             planes.cr[chroma]};
      for (int i = 0; i < 4; ++i) {
        if (ten) {
          row[8 * k + 2 * i] = uint8_t(v[i] & 0xFF);
          row[8 * k + 2 * i + 1] = uint8_t(v[i] >> 8);
        } else {
          row[4 * k + i] = uint8_t(v[i]);
        }
      }
    }
  }
  return out;
}

ycbcr_planes rgb_layout_to_planes(const picture& p) {
  const bool bt709 = layout_matrix(p.layout) == colour_matrix::bt709;
  const bool full = layout_range(p.layout) == rgb_range::full;
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  // Normalised R', G', B' in 0..1 from either RGB range.
  const double offset = full ? 0.0 : 16.0;
  // In studio range 235 becomes (235 - 16) / 219 = 1. Codes outside 16..235 fall outside 0..1 and
  // are limited only when the result is rounded.
  const double scale = full ? 255.0 : 219.0;
  ycbcr_planes out(p.width, p.height, 8);
  const int32_t bpp = p.bytes_per_pixel();
  const int32_t half = p.width / 2;
  auto to_byte = [](double v) { return uint16_t(std::clamp(std::lround(v), 0L, 255L)); };
  for (int32_t y = 0; y < p.height; ++y) {
    const uint8_t* row = p.row(y);
    for (int32_t k = 0; k < half; ++k) {
      double cb_sum = 0, cr_sum = 0;
      for (int i = 0; i < 2; ++i) {
        const uint8_t* px = row + size_t(bpp) * size_t(2 * k + i);
        const double b = (px[0] - offset) / scale, g = (px[1] - offset) / scale,
                     r = (px[2] - offset) / scale;
        const double e = kr * r + kg * g + kb * b;
        out.y[size_t(y) * size_t(p.width) + size_t(2 * k + i)] = to_byte(16.0 + 219.0 * e);
        // The divisor brings B' - Y' into -0.5..0.5. For two full-range BT.601 blue pixels (0, 0,
        // 255), e is 0.114 and each adds 0.5, so the pair gives Y 41, Cb 240 and Cr 110.
        cb_sum += (b - e) / (2.0 * (1.0 - kb));
        cr_sum += (r - e) / (2.0 * (1.0 - kr));
      }
      const size_t chroma = size_t(y) * size_t(half) + size_t(k);
      out.cb[chroma] = to_byte(128.0 + 224.0 * cb_sum / 2.0);
      out.cr[chroma] = to_byte(128.0 + 224.0 * cr_sum / 2.0);
    }
  }
  return out;
}

ycbcr_planes to_planes(const picture& p) {
  return layout_is_rgb(p.layout) ? rgb_layout_to_planes(p) : unpack_422(p);
}

ycbcr_planes to_8bit(const ycbcr_planes& planes) {
  if (planes.bit_depth == 8) return planes;
  ycbcr_planes out = planes;
  out.bit_depth = 8;
  // The limit matters at the top of the range: 1023 gives 1025 >> 2 = 256, one more than a byte
  // holds.
  for (auto* plane : {&out.y, &out.cb, &out.cr})
    for (uint16_t& v : *plane) v = uint16_t(std::min(255, (v + 2) >> 2));
  return out;
}

}  // namespace zok_tool

namespace zok_tool {

rgb_image planes_to_rgb(const ycbcr_planes& in, colour_matrix matrix, rgb_range range) {
  const ycbcr_planes planes = to_8bit(in);
  const bool bt709 = matrix == colour_matrix::bt709;
  const double kr = bt709 ? 0.2126 : 0.299;
  const double kb = bt709 ? 0.0722 : 0.114;
  const double kg = 1.0 - kr - kb;
  const double offset = range == rgb_range::full ? 0.0 : 16.0;
  const double scale = range == rgb_range::full ? 255.0 : 219.0;
  rgb_image out{planes.width, planes.height,
                std::vector<uint8_t>(size_t(planes.width) * size_t(planes.height) * 3)};
  const int32_t half = planes.width / 2;
  // Limited to 0..255 in studio range too, so samples beyond nominal black and white can give
  // values outside 16..235.
  auto to_byte = [&](double v) {
    return uint8_t(std::clamp(std::lround(offset + scale * v), 0L, 255L));
  };
  for (int32_t y = 0; y < planes.height; ++y)
    for (int32_t x = 0; x < planes.width; ++x) {
      const size_t i = size_t(y) * size_t(planes.width) + size_t(x);
      const size_t c = size_t(y) * size_t(half) + size_t(x / 2);
      const double e = (planes.y[i] - 16.0) / 219.0;
      const double pb = (planes.cb[c] - 128.0) / 224.0;
      const double pr = (planes.cr[c] - 128.0) / 224.0;
      const double r = e + 2.0 * (1.0 - kr) * pr;
      const double b = e + 2.0 * (1.0 - kb) * pb;
      // Green is what remains of e = kr * r + kg * g + kb * b, so r and b must be known first. Y
      // 41, Cb 240, Cr 110 in full-range BT.601 comes back as (0, 0, 255).
      const double g = (e - kr * r - kb * b) / kg;
      out.pixels[3 * i] = to_byte(r);
      out.pixels[3 * i + 1] = to_byte(g);
      out.pixels[3 * i + 2] = to_byte(b);
    }
  return out;
}

}  // namespace zok_tool
