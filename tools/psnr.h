// SPDX-License-Identifier: BSD-2-Clause
// PSNR from a mean squared error: the one formula of the tool, the tests and the benchmarks
// (header-only, so that builds without the tool use it too).
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace zok_tool {

// 10 log10(peak^2 / mse) with peak = 2^bit_depth - 1; +infinity for mse 0.
inline double psnr(double mse, int32_t bit_depth) {
  if (mse <= 0) return std::numeric_limits<double>::infinity();
  const double peak = double((1 << bit_depth) - 1);
  return 10.0 * std::log10(peak * peak / mse);
}

}  // namespace zok_tool
