// SPDX-License-Identifier: BSD-2-Clause
// PSNR, SSIM and MS-SSIM.
#include "metrics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "error.h"

namespace zok_tool {

// Scores how close two pictures are, by squared error on each plane and by windowed similarity on
// luma, and averages the scores over frames. measure is the checked entry: it rejects pictures of
// different size or depth, because the functions it calls index the second picture by the first
// one's dimensions. Luma samples are widened to doubles and go through ssim_of_maps, once for SSIM
// and once for each scale of MS-SSIM, the maps being halved in between. metrics_total keeps plain
// sums and divides only in mean.
double mean_squared_error(std::span<const uint16_t> a, std::span<const uint16_t> b) {
  if (a.empty()) return 0;
  uint64_t sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // The samples are widened to signed before subtracting, as either may be larger. A square is
    // at most 65535 * 65535, just under 2^32, so the 64-bit sum has room for over 2^32 samples.
    const int64_t d = int64_t(a[i]) - int64_t(b[i]);
    sum += uint64_t(d * d);
  }
  return double(sum) / double(a.size());
}

namespace {

constexpr int radius = 5;  // 11 taps

// Horizontal then vertical Gaussian filtering of one map, "valid" positions only: the result
// has (width - 10) x (height - 10) values.
std::vector<double> filter_valid(const std::vector<double>& in, int32_t width, int32_t height,
                                 const double (&taps)[2 * radius + 1]) {
  // Both dimensions must exceed 10, or these sizes drop to zero or below and turn huge as size_t;
  // ssim_of_maps handles smaller maps before calling.
  const int32_t out_w = width - 2 * radius, out_h = height - 2 * radius;
  // The first pass keeps all rows, since each output row needs 11 of them: a 16x12 map becomes
  // 6x12 here and 6x2 after the vertical pass.
  std::vector<double> across(size_t(out_w) * size_t(height));
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < out_w; ++x) {
      double s = 0;
      for (int t = 0; t <= 2 * radius; ++t)
        s += taps[t] * in[size_t(y) * size_t(width) + size_t(x + t)];
      across[size_t(y) * size_t(out_w) + size_t(x)] = s;
    }
  std::vector<double> out(size_t(out_w) * size_t(out_h));
  for (int32_t y = 0; y < out_h; ++y)
    for (int32_t x = 0; x < out_w; ++x) {
      double s = 0;
      for (int t = 0; t <= 2 * radius; ++t)
        s += taps[t] * across[size_t(y + t) * size_t(out_w) + size_t(x)];
      out[size_t(y) * size_t(out_w) + size_t(x)] = s;
    }
  return out;
}

}  // namespace

namespace {

struct ssim_means {
  double ssim = 1;       // mean of the whole index
  double structure = 1;  // mean of its contrast-structure factor
};

// The SSIM index and its contrast-structure factor over every window position inside a
// width x height map; a map smaller than the window is one window of its own size with equal
// weights.
ssim_means ssim_of_maps(const std::vector<double>& x, const std::vector<double>& y, int32_t width,
                        int32_t height, double peak) {
  // Both constants grow with the peak, so the index means the same at every depth, and they keep
  // the divisions defined for flat or black windows. For a peak of 255 they are 6.5025 and
  // 58.5225.
  const double c1 = (0.01 * peak) * (0.01 * peak), c2 = (0.03 * peak) * (0.03 * peak);
  auto index = [](double mx, double my, double vx, double vy, double cxy, double k1, double k2) {
    return ((2 * mx * my + k1) * (2 * cxy + k2)) / ((mx * mx + my * my + k1) * (vx + vy + k2));
  };
  // The index without its factor for the means, so a pure brightness shift leaves it at 1.
  auto structure = [](double vx, double vy, double cxy, double k2) {
    return (2 * cxy + k2) / (vx + vy + k2);
  };
  const size_t count = size_t(width) * size_t(height);
  // An empty map counts as identical, which also avoids dividing by a zero count.
  if (count == 0) return {};
  if (width <= 2 * radius || height <= 2 * radius) {
    double mx = 0, my = 0;
    for (size_t i = 0; i < count; ++i) mx += x[i], my += y[i];
    mx /= double(count), my /= double(count);
    double vx = 0, vy = 0, cxy = 0;
    for (size_t i = 0; i < count; ++i) {
      vx += (x[i] - mx) * (x[i] - mx);
      vy += (y[i] - my) * (y[i] - my);
      cxy += (x[i] - mx) * (y[i] - my);
    }
    vx /= double(count), vy /= double(count), cxy /= double(count);
    return {index(mx, my, vx, vy, cxy, c1, c2), structure(vx, vy, cxy, c2)};
  }
  double taps[2 * radius + 1];
  double total = 0;
  for (int t = -radius; t <= radius; ++t)
    total += taps[t + radius] = std::exp(-(t * t) / (2 * 1.5 * 1.5));
  // The weights must sum to 1: the variances below are differences of filtered values and hold
  // only for true weighted means.
  for (double& t : taps) t /= total;

  std::vector<double> xx(count), yy(count), xy(count);
  for (size_t i = 0; i < count; ++i) {
    xx[i] = x[i] * x[i];
    yy[i] = y[i] * y[i];
    xy[i] = x[i] * y[i];
  }
  const auto mx = filter_valid(x, width, height, taps);
  const auto my = filter_valid(y, width, height, taps);
  const auto sxx = filter_valid(xx, width, height, taps);
  const auto syy = filter_valid(yy, width, height, taps);
  const auto sxy = filter_valid(xy, width, height, taps);
  double sum = 0, sum_structure = 0;
  for (size_t i = 0; i < mx.size(); ++i) {
    // Variance as the mean of squares less the square of the mean, and covariance likewise, so
    // five filtered maps are enough for every window.
    const double vx = sxx[i] - mx[i] * mx[i], vy = syy[i] - my[i] * my[i],
                 cxy = sxy[i] - mx[i] * my[i];
    sum += index(mx[i], my[i], vx, vy, cxy, c1, c2);
    sum_structure += structure(vx, vy, cxy, c2);
  }
  return {sum / double(mx.size()), sum_structure / double(mx.size())};
}

std::vector<double> as_doubles(std::span<const uint16_t> samples) {
  return std::vector<double>(samples.begin(), samples.end());
}

}  // namespace

double ssim(std::span<const uint16_t> a, std::span<const uint16_t> b, int32_t width, int32_t height,
            int32_t bit_depth) {
  return ssim_of_maps(as_doubles(a), as_doubles(b), width, height, double((1 << bit_depth) - 1))
      .ssim;
}

double ms_ssim(std::span<const uint16_t> a, std::span<const uint16_t> b, int32_t width,
               int32_t height, int32_t bit_depth) {
  // The weights are exponents and are not rescaled when the loop ends early: an 8x8 picture
  // reaches 1x1 at the fourth scale and uses only the first four.
  static constexpr double weights[5] = {0.0448, 0.2856, 0.3001, 0.2363, 0.1333};
  const double peak = double((1 << bit_depth) - 1);
  std::vector<double> x = as_doubles(a), y = as_doubles(b);
  double result = 1;
  for (int scale = 0; scale < 5; ++scale) {
    const ssim_means m = ssim_of_maps(x, y, width, height, peak);
    // The coarsest scale (the fifth, or the last a tiny picture has) adds the luminance term.
    const bool last = scale == 4 || width < 2 || height < 2;
    // A negative factor (anti-correlated detail) counts as no similarity at that scale.
    result *= std::pow(std::max(last ? m.ssim : m.structure, 0.0), weights[scale]);
    if (last) break;
    // The next scale: the means of 2x2 samples (an odd last row or column is dropped).
    const int32_t w = width / 2, h = height / 2;
    std::vector<double> nx(size_t(w) * size_t(h)), ny(nx.size());
    for (int32_t r = 0; r < h; ++r)
      for (int32_t c = 0; c < w; ++c) {
        // Top left sample of the 2x2 block, addressed with the old width, so width and height may
        // change only after this loop. With width 5, w is 2 and the blocks cover columns 0 to 3.
        const size_t i = size_t(2 * r) * size_t(width) + size_t(2 * c);
        const size_t o = size_t(r) * size_t(w) + size_t(c);
        nx[o] = (x[i] + x[i + 1] + x[i + size_t(width)] + x[i + size_t(width) + 1]) / 4;
        ny[o] = (y[i] + y[i + 1] + y[i + size_t(width)] + y[i + size_t(width) + 1]) / 4;
      }
    x.swap(nx);
    y.swap(ny);
    width = w;
    height = h;
  }
  return result;
}

picture_metrics measure(const ycbcr_planes& a, const ycbcr_planes& b) {
  if (a.width != b.width || a.height != b.height)
    throw tool_error("the pictures differ in size: " + std::to_string(a.width) + "x" +
                     std::to_string(a.height) + " and " + std::to_string(b.width) + "x" +
                     std::to_string(b.height));
  if (a.bit_depth != b.bit_depth)
    throw tool_error("the pictures differ in bit depth: " + std::to_string(a.bit_depth) + " and " +
                     std::to_string(b.bit_depth));
  picture_metrics m;
  m.bit_depth = a.bit_depth;
  m.mse_y = mean_squared_error(a.y, b.y);
  m.mse_cb = mean_squared_error(a.cb, b.cb);
  m.mse_cr = mean_squared_error(a.cr, b.cr);
  m.ssim_y = ssim(a.y, b.y, a.width, a.height, a.bit_depth);
  m.ms_ssim_y = ms_ssim(a.y, b.y, a.width, a.height, a.bit_depth);
  return m;
}

void metrics_total::add(const picture_metrics& m) {
  sum_.mse_y += m.mse_y;
  sum_.mse_cb += m.mse_cb;
  sum_.mse_cr += m.mse_cr;
  // The similarity fields start at 1, not 0, so the first frame replaces them. Frames of 0.9 and
  // 0.7 sum to 1.6 and average 0.8; adding to the initial 1 would give 1.3.
  sum_.ssim_y = frames_ == 0 ? m.ssim_y : sum_.ssim_y + m.ssim_y;
  sum_.ms_ssim_y = frames_ == 0 ? m.ms_ssim_y : sum_.ms_ssim_y + m.ms_ssim_y;
  sum_.bit_depth = m.bit_depth;
  ++frames_;
}

picture_metrics metrics_total::mean() const {
  picture_metrics m;
  // With no frames the defaults are returned: zero error, similarity 1 and a depth of 8.
  if (frames_ == 0) return m;
  const double n = double(frames_);
  // Errors are averaged before any conversion to decibels, so the PSNR of the result is not the
  // mean of the frames' PSNRs.
  m.mse_y = sum_.mse_y / n;
  m.mse_cb = sum_.mse_cb / n;
  m.mse_cr = sum_.mse_cr / n;
  m.ssim_y = sum_.ssim_y / n;
  m.ms_ssim_y = sum_.ms_ssim_y / n;
  // The depth is that of the last frame added, so one total should hold frames of a single depth.
  m.bit_depth = sum_.bit_depth;
  return m;
}

}  // namespace zok_tool
