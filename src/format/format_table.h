// SPDX-License-Identifier: BSD-2-Clause
// The 21 frame formats: picture size, slices, groups and the generated macroblock order.
#pragma once

#include <cstdint>

namespace zok {

struct mb_position {
  uint8_t column;
  uint8_t row;
};

struct format_info {
  int32_t format_id;
  int32_t width;
  int32_t height;
  int32_t mb_columns;
  int32_t mb_rows;
  int32_t slice_count;          // S: 8, 12, 16 or 20
  int32_t group_count;          // G
  int32_t group_size;           // D macroblocks per group, at most 25
  int32_t strip_count;          // N
  int32_t region_width;         // w
  bool per_picture_row;         // row direction rule: per picture row (true) or per region
  int32_t header_size;          // 3S + 8
  const mb_position* mb_order;  // G x D entries, group g at g x D
};

inline constexpr int format_count = 21;
inline constexpr int max_group_size = 25;
inline constexpr int max_slice_count = 20;

// Decoder lookup: ids 1..21 take their row; 11 and every other value take 160x120.
const format_info& format_by_id(uint32_t format_id);
// Encoder lookup: the exact size of one row, or nullptr.
const format_info* format_by_size(int32_t width, int32_t height);

// First group of slice s (0..S): floor(s x G / S). Slice s holds groups
// slice_first_group(f, s) .. slice_first_group(f, s + 1) - 1.
constexpr int32_t slice_first_group(const format_info& f, int32_t s) {
  return s * f.group_count / f.slice_count;
}
constexpr int32_t macroblock_count(const format_info& f) { return f.group_count * f.group_size; }

}  // namespace zok
