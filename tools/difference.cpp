// SPDX-License-Identifier: BSD-2-Clause
// Difference pictures and their legend.
#include "difference.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "error.h"

namespace zok_tool {

namespace {

// Turns the luma errors between two pictures into a picture of shades and explains those shades to
// the viewer. luma_difference finds the largest error, settles the gain and colours each pixel
// through shade_of and shade_colour. Its result then goes to with_legend, which adds a labelled
// colour ramp below the image, and to legend_text, which puts the same scale into words.
// with_legend must be given the same map as luma_difference, or the ramp will not match the
// picture.
int32_t shade_of(int32_t error, double gain) {
  if (error == 0) return 0;
  const double v = std::round(double(error) * gain);
  // The lower limit of 1 keeps a small error distinct from none: error 3 at gain 0.1 rounds to 0
  // but is shown as shade 1.
  return int32_t(std::clamp(v, 1.0, 255.0));
}

// Digits, '.', and 'x' in a 3x5 font, one row of three bits per entry (the top bit leftmost).
const uint8_t* glyph(char c) {
  static const uint8_t digits[10][5] = {
      {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
      {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7}};
  static const uint8_t dot[5] = {0, 0, 0, 0, 2};
  static const uint8_t blank[5] = {0, 0, 0, 0, 0};
  if (c >= '0' && c <= '9') return digits[c - '0'];
  // A character other than a digit or '.' draws nothing but still takes up its width.
  return c == '.' ? dot : blank;
}

// Writes text with its top-left corner at (x, y), each font pixel `scale` pixels wide and high.
void draw_text(rgb_image& image, int32_t x, int32_t y, const std::string& text, int32_t scale,
               uint8_t value) {
  for (char c : text) {
    const uint8_t* rows = glyph(c);
    for (int32_t r = 0; r < 5; ++r)
      for (int32_t b = 0; b < 3; ++b) {
        // Bit 2 is the left column, so a row value of 6 sets the left and middle pixels.
        if (!((rows[r] >> (2 - b)) & 1)) continue;
        for (int32_t dy = 0; dy < scale; ++dy)
          for (int32_t dx = 0; dx < scale; ++dx) {
            const int32_t px = x + b * scale + dx, py = y + r * scale + dy;
            // Clipping is per pixel, so text wider than a narrow picture is cut off instead of
            // being written outside the buffer.
            if (px < 0 || py < 0 || px >= image.width || py >= image.height) continue;
            uint8_t* p = &image.pixels[(size_t(py) * size_t(image.width) + size_t(px)) * 3];
            p[0] = p[1] = p[2] = value;
          }
      }
    // Three columns of glyph and one of space.
    x += 4 * scale;
  }
}

std::string number_text(double v) {
  char text[32];
  if (v == std::floor(v))
    std::snprintf(text, sizeof text, "%.0f", v);
  else
    std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}

}  // namespace

void shade_colour(difference_map map, int32_t shade, uint8_t rgb[3]) {
  shade = std::clamp(shade, 0, 255);
  if (map == difference_map::grey) {
    rgb[0] = rgb[1] = rgb[2] = uint8_t(shade);
    return;
  }
  // The channels fill one after another, from black through red and yellow to white: shade 85 is
  // (255, 0, 0), 170 is (255, 255, 0) and 255 is (255, 255, 255).
  rgb[0] = uint8_t(std::min(255, 3 * shade));
  rgb[1] = uint8_t(std::clamp(3 * shade - 255, 0, 255));
  rgb[2] = uint8_t(std::clamp(3 * shade - 510, 0, 255));
}

difference_picture luma_difference(const ycbcr_planes& a, const ycbcr_planes& b, difference_map map,
                                   std::optional<double> gain) {
  // Both checks come before the loops, which index b by the size of a and compare raw sample
  // values.
  if (a.width != b.width || a.height != b.height)
    throw tool_error("the pictures differ in size: " + std::to_string(a.width) + "x" +
                     std::to_string(a.height) + " and " + std::to_string(b.width) + "x" +
                     std::to_string(b.height));
  if (a.bit_depth != b.bit_depth) throw tool_error("the pictures differ in bit depth");
  difference_picture d;
  for (size_t i = 0; i < a.y.size(); ++i)
    d.max_error = std::max(d.max_error, std::abs(int32_t(a.y[i]) - int32_t(b.y[i])));
  // Without a given gain the largest error lands on shade 255: a maximum of 10 gives 25.5, and an
  // error of 4 becomes shade 102. Equal pictures get 1, which avoids dividing by zero.
  d.gain = gain ? *gain : d.max_error > 0 ? 255.0 / double(d.max_error) : 1.0;
  d.image.width = a.width;
  d.image.height = a.height;
  d.image.pixels.resize(a.y.size() * 3);
  // The colours are worked out once per shade; shade_of stays within 0..255, so it can index the
  // table directly.
  uint8_t colours[256][3];
  for (int32_t s = 0; s < 256; ++s) shade_colour(map, s, colours[s]);
  for (size_t i = 0; i < a.y.size(); ++i) {
    const int32_t s = shade_of(std::abs(int32_t(a.y[i]) - int32_t(b.y[i])), d.gain);
    std::copy(colours[s], colours[s] + 3, &d.image.pixels[i * 3]);
  }
  return d;
}

rgb_image with_legend(const difference_picture& d, difference_map map) {
  const int32_t scale = d.image.width >= 640 ? 2 : 1;
  const int32_t margin = 4 * scale, bar_height = 8 * scale, text_height = 5 * scale;
  // The strip is 25 rows high, or 50 at scale 2.
  const int32_t strip = margin + bar_height + margin + text_height + margin;
  rgb_image out;
  out.width = d.image.width;
  out.height = d.image.height + strip;
  out.pixels = d.image.pixels;
  // Rows are stored top to bottom, so growing the buffer keeps the picture in place and fills only
  // the new strip with mid grey.
  out.pixels.resize(size_t(out.width) * size_t(out.height) * 3, 128);
  const int32_t left = margin, right = out.width - margin;
  const int32_t bar_top = d.image.height + margin;
  for (int32_t x = left; x < right; ++x) {
    uint8_t rgb[3];
    // Dividing by the width less one puts shade 0 in the first column and 255 in the last; the
    // minimum of 1 covers a ramp one column wide.
    shade_colour(map, int32_t(std::lround(255.0 * (x - left) / std::max(1, right - left - 1))),
                 rgb);
    for (int32_t y = bar_top; y < bar_top + bar_height; ++y)
      std::copy(rgb, rgb + 3, &out.pixels[(size_t(y) * size_t(out.width) + size_t(x)) * 3]);
  }
  // The errors at the ends and the middle of the ramp: shade s stands for error s / gain.
  const int32_t text_top = bar_top + bar_height + margin;
  // Inverts the gain: at 25.5 the labels read 0, 5 and 10, and at 1 they read 0, 127.5 and 255.
  const double top_error = d.gain > 0 ? 255.0 / d.gain : 0;
  const std::string low = "0", middle = number_text(top_error / 2), high = number_text(top_error);
  const int32_t glyph_width = 4 * scale;
  draw_text(out, left, text_top, low, scale, 0);
  draw_text(out, (left + right) / 2 - int32_t(middle.size()) * glyph_width / 2, text_top, middle,
            scale, 0);
  draw_text(out, right - int32_t(high.size()) * glyph_width, text_top, high, scale, 0);
  return out;
}

std::string legend_text(const difference_picture& d, int32_t bit_depth) {
  char text[160];
  // The first number is the largest error found, the second the largest the depth allows: 255 for
  // 8 bits, 1023 for 10.
  std::snprintf(text, sizeof text,
                "absolute luma error 0..%d (of %d) shown as shades 0..255, x%.4g, clamped at 255",
                d.max_error, (1 << bit_depth) - 1, d.gain);
  return text;
}

}  // namespace zok_tool
