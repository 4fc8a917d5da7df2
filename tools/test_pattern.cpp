// SPDX-License-Identifier: BSD-2-Clause
// The demo's test picture.
#include "test_pattern.h"

#include <algorithm>
#include <cmath>

namespace zok_tool {
namespace {

constexpr double pi = 3.14159265358979323846;

struct ycc {
  double y, cb, cr;
};

// 8-bit studio-range Y'CbCr of R'G'B' in 0..1.
ycc from_rgb(double r, double g, double b, bool bt709) {
  const double kr = bt709 ? 0.2126 : 0.299, kb = bt709 ? 0.0722 : 0.114;
  const double e = kr * r + (1 - kr - kb) * g + kb * b;
  return {16 + 219 * e, 128 + 224 * (b - e) / (2 * (1 - kb)), 128 + 224 * (r - e) / (2 * (1 - kr))};
}

// One sample of the pattern at pixel (x, y).
ycc sample(int32_t x, int32_t y, int32_t width, int32_t height, bool bt709) {
  const double u = (x + 0.5) / width, v = (y + 0.5) / height;
  if (v < 0.25) {
    // 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
    static constexpr int bars[8][3] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                                       {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};
    const int* bar = bars[std::min(7, int(u * 8))];
    return from_rgb(0.75 * bar[0], 0.75 * bar[1], 0.75 * bar[2], bt709);
  }
  if (v < 0.45) {
    if (u < 0.5) return {16 + 219 * (u / 0.5), 128, 128};  // grey ramp, black to white
    // Colour sweep at mid grey: Cb across, Cr down.
    const double across = (u - 0.5) / 0.5, down = (v - 0.25) / 0.2;
    return {128, 16 + 224 * across, 240 - 224 * down};
  }
  const int32_t top = int32_t(0.45 * height);
  const int32_t panel = width / 3;
  const int32_t px = x % panel, py = y - top;
  const int32_t panel_h = height - top;
  if (x < panel) {
    // Zone plate: the spatial frequency grows with the distance from the centre and reaches
    // half a cycle per pixel at the radius s.
    const double s = 0.5 * std::min(panel, panel_h);
    const double dx = px - panel / 2.0, dy = py - panel_h / 2.0;
    const double phase = pi * (dx * dx + dy * dy) / (2 * s);
    return {126 + 100 * std::cos(phase), 128, 128};
  }
  if (x < 2 * panel) {
    // Fine detail in four quadrants: one-pixel columns, one-pixel lines (which only field
    // coding keeps apart), a pixel checkerboard, and coloured two-pixel stripes.
    const bool right = px >= panel / 2, lower = py >= panel_h / 2;
    if (!right && !lower) return {x % 2 ? 235.0 : 16.0, 128, 128};
    if (right && !lower) return {y % 2 ? 235.0 : 16.0, 128, 128};
    if (!right && lower) return {(x + y) % 2 ? 200.0 : 50.0, 128, 128};
    const bool stripe = ((px + py) / 2) % 2 != 0;
    return stripe ? from_rgb(0.8, 0.2, 0.1, bt709) : from_rgb(0.1, 0.3, 0.9, bt709);
  }
  // Interlaced motion: a disc and a bar that moved between the two fields, so the even and
  // odd lines show them at different places, over a soft diagonal gradient.
  const double shift = 0.08 * panel * (y % 2 ? 1 : -1);
  const double cx = panel * 0.4 + shift, cy = panel_h * 0.4;
  const double r = 0.22 * std::min(panel, panel_h);
  const double bar_x = panel * 0.78 + shift;
  if ((px - cx) * (px - cx) + (py - cy) * (py - cy) < r * r)
    return from_rgb(0.95, 0.85, 0.1, bt709);
  if (std::fabs(px - bar_x) < panel * 0.05 && py > panel_h * 0.1 && py < panel_h * 0.9)
    return from_rgb(0.1, 0.8, 0.9, bt709);
  const double t = double(px + py) / double(panel + panel_h);
  return from_rgb(0.15 + 0.3 * t, 0.1 + 0.2 * t, 0.35 - 0.2 * t, bt709);
}

uint16_t to_sample(double v) { return uint16_t(std::clamp(std::lround(v), 1L, 254L)); }

}  // namespace

ycbcr_planes make_test_pattern(int32_t width, int32_t height) {
  const bool bt709 = height >= 720;
  ycbcr_planes out(width, height, 8);
  const int32_t half = width / 2;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t k = 0; k < half; ++k) {
      const ycc a = sample(2 * k, y, width, height, bt709);
      const ycc b = sample(2 * k + 1, y, width, height, bt709);
      out.y[size_t(y) * size_t(width) + size_t(2 * k)] = to_sample(a.y);
      out.y[size_t(y) * size_t(width) + size_t(2 * k + 1)] = to_sample(b.y);
      out.cb[size_t(y) * size_t(half) + size_t(k)] = to_sample((a.cb + b.cb) / 2);
      out.cr[size_t(y) * size_t(half) + size_t(k)] = to_sample((a.cr + b.cr) / 2);
    }
  return out;
}

}  // namespace zok_tool
