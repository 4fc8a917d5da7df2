// SPDX-License-Identifier: BSD-2-Clause
// Picture quality measures: PSNR from the mean squared error of each plane, and SSIM of the
// luma plane (11x11 Gaussian window, sigma 1.5, K1 = 0.01, K2 = 0.03) at one scale and at five.
#pragma once

#include <cstdint>
#include <span>

#include "picture.h"
#include "psnr.h"

namespace zok_tool {

double mean_squared_error(std::span<const uint16_t> a, std::span<const uint16_t> b);
// Mean SSIM over every window position that lies inside the picture; a picture smaller than
// the window is taken as one window of its own size with equal weights.
double ssim(std::span<const uint16_t> a, std::span<const uint16_t> b, int32_t width, int32_t height,
            int32_t bit_depth);

// Multi-scale SSIM of a luma plane: five scales, each half the size of the one before (2x2
// means), the contrast-structure factor of the first four and the whole index of the fifth,
// weighted 0.0448, 0.2856, 0.3001, 0.2363, 0.1333; negative factors count as 0.
double ms_ssim(std::span<const uint16_t> a, std::span<const uint16_t> b, int32_t width,
               int32_t height, int32_t bit_depth);

struct picture_metrics {
  double mse_y = 0, mse_cb = 0, mse_cr = 0;
  double ssim_y = 1;
  double ms_ssim_y = 1;
  int32_t bit_depth = 8;
  double psnr_y() const { return psnr(mse_y, bit_depth); }
  double psnr_cb() const { return psnr(mse_cb, bit_depth); }
  double psnr_cr() const { return psnr(mse_cr, bit_depth); }
};

// Throws tool_error when the sizes or depths differ.
picture_metrics measure(const ycbcr_planes& a, const ycbcr_planes& b);

// Running mean over frames: the PSNRs of the mean squared errors and the mean SSIM.
class metrics_total {
 public:
  void add(const picture_metrics& m);
  picture_metrics mean() const;
  int64_t frames() const { return frames_; }

 private:
  picture_metrics sum_;
  int64_t frames_ = 0;
};

}  // namespace zok_tool
