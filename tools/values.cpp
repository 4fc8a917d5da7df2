// SPDX-License-Identifier: BSD-2-Clause
// The text forms of sizes, ratios and numbers.
#include "values.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace zok_tool {

// out is written only on success. strtoll stops at the first character it cannot use, so comparing
// end with the end of the text turns away "12x", and errno catches values too large for 64 bits.
bool parse_integer(const std::string& text, int64_t& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno != 0 || end != text.c_str() + text.size()) return false;
  out = v;
  return true;
}

bool parse_number(const std::string& text, double& out) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  // strtod also accepts "inf" and "nan", which the isfinite test rejects.
  if (errno != 0 || end != text.c_str() + text.size() || !std::isfinite(v)) return false;
  out = v;
  return true;
}

bool parse_size(const std::string& text, int32_t& width, int32_t& height) {
  const size_t cut = text.find_first_of("xX:");
  if (cut == std::string::npos) return false;
  int64_t w = 0, h = 0;
  if (!parse_integer(text.substr(0, cut), w) || !parse_integer(text.substr(cut + 1), h))
    return false;
  // Both ranges are checked on the 64-bit values, before the narrowing casts below could wrap
  // them.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535) return false;
  width = int32_t(w);
  height = int32_t(h);
  return true;
}

bool parse_rational(const std::string& text, rational& out) {
  const size_t slash = text.find_first_of("/:");
  if (slash != std::string::npos) {
    int64_t n = 0, d = 0;
    if (!parse_integer(text.substr(0, slash), n) || !parse_integer(text.substr(slash + 1), d))
      return false;
    if (n <= 0 || d <= 0 || n > 1000000000 || d > 1000000000) return false;
    out = {n, d};
    return true;
  }
  double v = 0;
  if (!parse_number(text, v) || v <= 0 || v > 1e6) return false;
  const double whole = std::round(v);
  // 23.98 * 1.001 rounds to 24, and 24000/1001 is 23.976, within 0.006 of the text, so the result
  // is 24000/1001.
  const double ntsc = std::round(v * 1.001);  // 29.97 and 59.94 mean 30000/1001, 60000/1001
  if (std::fabs(whole - v) < 1e-9) {
    out = {int64_t(whole), 1};
  } else if (std::fabs(ntsc * 1000.0 / 1001.0 - v) < 0.006) {
    out = {int64_t(ntsc) * 1000, 1001};
  } else {
    // Thousandths, reduced by the prime factors of 1000: 12.5 starts as 12500/1000, becomes
    // 3125/250 after the twos and 25/2 after the fives.
    int64_t n = int64_t(std::llround(v * 1000.0)), d = 1000;
    for (const int64_t p : {2, 5})
      while (n % p == 0 && d % p == 0) n /= p, d /= p;
    if (n <= 0) return false;
    out = {n, d};
  }
  return true;
}

}  // namespace zok_tool
