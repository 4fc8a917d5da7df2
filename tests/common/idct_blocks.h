// SPDX-License-Identifier: BSD-2-Clause
// Coefficient blocks of several kinds for the inverse-transform tests, and a canary-filled
// pixel area to compare whole.
#pragma once

#include <cstdint>
#include <cstring>
#include <sstream>
#include <string>

#include "common/rng.h"

namespace zok::test {

enum class block_kind { full_range, extremes, sparse, dc_only, wrap_provoking, typical };
inline constexpr block_kind block_kinds[] = {block_kind::full_range,     block_kind::extremes,
                                             block_kind::sparse,         block_kind::dc_only,
                                             block_kind::wrap_provoking, block_kind::typical};
inline constexpr int block_kind_count = 6;

inline const char* block_kind_name(block_kind kind) {
  switch (kind) {
    case block_kind::full_range: return "full range";
    case block_kind::extremes: return "extremes";
    case block_kind::sparse: return "sparse";
    case block_kind::dc_only: return "dc only";
    case block_kind::wrap_provoking: return "wrap provoking";
    case block_kind::typical: return "typical";
  }
  return "?";
}

// Fills all 64 elements (element 8u + v: horizontal frequency u, vertical frequency v).
inline void fill_block(rng& gen, block_kind kind, int16_t* block) {
  std::memset(block, 0, 64 * sizeof(int16_t));
  switch (kind) {
    case block_kind::full_range:
      for (int i = 0; i < 64; ++i) block[i] = int16_t(gen.uniform(-32768, 32767));
      break;
    case block_kind::extremes: {
      constexpr int16_t values[] = {-32768, -32767, 32767, 32766, 0, -1, 1, 16384, -16384};
      for (int i = 0; i < 64; ++i) block[i] = values[gen.uniform(0, 8)];
      break;
    }
    case block_kind::sparse: {
      const int count = gen.uniform(1, 6);
      for (int n = 0; n < count; ++n) block[gen.uniform(0, 63)] = int16_t(gen.uniform(-2048, 2047));
      break;
    }
    case block_kind::dc_only: block[0] = int16_t(64 * gen.uniform(-256, 255)); break;
    case block_kind::wrap_provoking: {
      // Large values whose signs line up, so the butterflies' sums leave 16 bits.
      const int32_t sign_u = gen.uniform(0, 1) ? 1 : -1, sign_v = gen.uniform(0, 1) ? 1 : -1;
      for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
          if (gen.uniform(0, 3) == 0) continue;
          const int32_t sign = ((u & 1) ? sign_u : 1) * ((v & 1) ? sign_v : 1);
          block[8 * u + v] = int16_t(sign * gen.uniform(8000, 32767));
        }
      break;
    }
    case block_kind::typical:
      // Magnitudes falling with frequency, as dequantised picture blocks have them.
      block[0] = int16_t(64 * gen.uniform(-200, 200));
      for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
          if (u + v == 0 || gen.uniform(0, u + v) > 2) continue;
          const int32_t limit = 1200 / (1 + u + v);
          block[8 * u + v] = int16_t(gen.uniform(-limit, limit));
        }
      break;
  }
}

// The 16-row by 32-byte pixel area of the decoder's work area.
struct pixel_area {
  explicit pixel_area(uint8_t canary) { std::memset(bytes, canary, sizeof bytes); }
  uint8_t* at(int row, int byte) { return &bytes[row][byte]; }
  bool operator==(const pixel_area& other) const {
    return std::memcmp(bytes, other.bytes, sizeof bytes) == 0;
  }
  alignas(32) uint8_t bytes[16][32];
};

// The first few differing bytes, for a failure message.
inline std::string describe_difference(const pixel_area& want, const pixel_area& got) {
  std::ostringstream out;
  int shown = 0;
  for (int r = 0; r < 16; ++r)
    for (int c = 0; c < 32; ++c)
      if (want.bytes[r][c] != got.bytes[r][c] && shown++ < 8)
        out << " (row " << r << ", byte " << c << "): want " << int(want.bytes[r][c]) << " got "
            << int(got.bytes[r][c]) << ";";
  return out.str();
}

}  // namespace zok::test
