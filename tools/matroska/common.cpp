// SPDX-License-Identifier: BSD-2-Clause
// The parts of Matroska that the reader and the writer share.
#include "matroska/common.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "file_io.h"

namespace zok_tool {
namespace mkv {

uint64_t frame_duration_ns(const rational& rate) {
  return uint64_t(std::llround(1e9 * double(rate.denominator) / double(rate.numerator)));
}

rational reduced(int64_t n, int64_t d) {
  const int64_t g = std::gcd(n, d);
  return g > 0 ? rational{n / g, d / g} : rational{n, d};
}

}  // namespace mkv

namespace {

using mkv::reduced;

// The simplest fraction p/q (smallest q) with lo <= p/q <= hi, by the Stern-Brocot descent.
rational simplest_between(double lo, double hi) {
  int64_t pn = 0, pd = 1, qn = 1, qd = 0;  // the bounds lo > pn/pd and hi < qn/qd
  for (int i = 0; i < 200; ++i) {
    const int64_t mn = pn + qn, md = pd + qd;
    const double m = double(mn) / double(md);
    if (m < lo) {
      // Take as many steps towards q as stay below lo at once.
      int64_t k = 1;
      while (double(pn + (k * 2) * qn) / double(pd + (k * 2) * qd) < lo && k < (1 << 30)) k *= 2;
      pn += k * qn, pd += k * qd;
    } else if (m > hi) {
      int64_t k = 1;
      while (double(qn + (k * 2) * pn) / double(qd + (k * 2) * pd) > hi && k < (1 << 30)) k *= 2;
      qn += k * pn, qd += k * pd;
    } else {
      return {mn, md};
    }
    if (pd > 1000000000 || qd > 1000000000) break;
  }
  return reduced(std::max<int64_t>(1, std::llround(hi * 1000)), 1000);
}

}  // namespace

rational rate_from_duration(uint64_t ns) {
  const double d = double(ns);
  const double lo = 1e9 / (d + 0.5), hi = 1e9 / (d - 0.5);
  const int64_t whole = std::llround(1e9 / d), ntsc = std::llround(1e9 * 1.001 / d);
  if (whole > 0 && double(whole) >= lo && double(whole) <= hi) return {whole, 1};
  const double n = double(ntsc) * 1000.0 / 1001.0;
  if (ntsc > 0 && n >= lo && n <= hi) return reduced(ntsc * 1000, 1001);
  return simplest_between(lo, hi);
}

namespace mkv {

// The default duration of a rate, in whole nanoseconds as the track stores it.
bool rate_matches_duration(const rational& r, uint64_t ns) {
  return r.numerator > 0 && r.denominator > 0 && frame_duration_ns(r) == ns;
}

// The field order element for a Y4M interlace letter, and back.
void interlace_to_matroska(char i, uint64_t& flag, uint64_t& order) {
  switch (i) {
    case 't': flag = 1, order = 1; break;
    case 'b': flag = 1, order = 6; break;
    case 'm': flag = 1, order = 2; break;
    default: flag = 2, order = 0; break;
  }
}

// Without the interlaced flag (mkvmerge passes the field order on alone) the field order
// decides.
std::optional<char> interlace_from_matroska(std::optional<uint64_t> flag,
                                            std::optional<uint64_t> order) {
  if (flag == 2u) return 'p';
  if (flag != 1u && !order) return std::nullopt;
  if (!order) return 'm';
  switch (*order) {
    case 0: return 'p';
    case 1:
    case 14: return 't';
    case 6:
    case 9: return 'b';
    default: return 'm';
  }
}

}  // namespace mkv

bool looks_like_matroska(std::span<const uint8_t> head) {
  return head.size() >= 4 && head[0] == 0x1A && head[1] == 0x45 && head[2] == 0xDF &&
         head[3] == 0xA3;
}

bool is_matroska_name(const std::string& path) { return extension_of(path) == "mkv"; }

}  // namespace zok_tool
