// SPDX-License-Identifier: BSD-2-Clause
// The JSON records that commands print with --json: the quality figures of a picture pair and
// the one way a document is printed.
#pragma once

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "metrics.h"

namespace zok_tool {

// A PSNR in dB, or null for the infinite PSNR of equal planes (JSON has no infinity).
inline nlohmann::ordered_json decibels(double v) {
  if (std::isinf(v)) return nullptr;
  return v;
}

// psnr_y, psnr_cb, psnr_cr, ssim_y, ms_ssim_y, mse_y, mse_cb, mse_cr.
inline nlohmann::ordered_json metrics_json(const picture_metrics& m) {
  nlohmann::ordered_json j;
  j["psnr_y"] = decibels(m.psnr_y());
  j["psnr_cb"] = decibels(m.psnr_cb());
  j["psnr_cr"] = decibels(m.psnr_cr());
  j["ssim_y"] = m.ssim_y;
  j["ms_ssim_y"] = m.ms_ssim_y;
  j["mse_y"] = m.mse_y;
  j["mse_cb"] = m.mse_cb;
  j["mse_cr"] = m.mse_cr;
  return j;
}

// Prints the document on standard output, one key per line; names that are not UTF-8 get
// U+FFFD for their stray bytes.
inline void print_json(const nlohmann::ordered_json& doc) {
  std::printf("%s\n", doc.dump(1, ' ', false, nlohmann::json::error_handler_t::replace).c_str());
}

}  // namespace zok_tool
