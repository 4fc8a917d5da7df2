// SPDX-License-Identifier: BSD-2-Clause
// The format table and the macroblock orders, generated at compile time by the scatter rule.
#include "format/format_table.h"

#include <array>
#include <cstddef>

namespace zok {
namespace {

// Expands a table of picture formats, during compilation, into one shared array holding the
// macroblock coding order of each format, and into descriptors that point into that array. The
// rows give the sizes, running offsets say where each format's slice of the array starts, and the
// generator fills the slices group after group. The two lookups at the end only read the finished
// descriptors, so nothing has to be initialised at run time.
struct format_row {
  int32_t format_id, width, height, slice_count, group_count, group_size, strip_count, region_width;
  // True takes the serpentine's direction from the picture row. Format 2 needs this: its regions
  // of 93 macroblocks are not whole rows of 9.
  bool per_picture_row;
};

// clang-format off
constexpr format_row format_rows[format_count] = {
    // id  width height S    G    D  N   w  row rule
    {1, 720, 480, 8, 54, 25, 5, 9, false},
    {2, 720, 486, 8, 93, 15, 5, 9, true},
    {3, 720, 576, 8, 81, 20, 5, 9, false},
    {4, 960, 720, 12, 108, 25, 5, 12, false},
    {5, 1280, 720, 16, 144, 25, 5, 16, false},
    {6, 1280, 1080, 16, 272, 20, 5, 16, false},
    {7, 1440, 1080, 16, 255, 24, 6, 15, false},
    {8, 1920, 1080, 20, 340, 24, 6, 20, false},
    {9, 640, 480, 8, 48, 25, 5, 8, false},
    {10, 320, 240, 8, 12, 25, 5, 4, true},
    {11, 160, 120, 8, 8, 10, 5, 2, false},
    {12, 800, 600, 8, 76, 25, 5, 10, true},
    {13, 352, 480, 8, 33, 20, 2, 11, true},
    {14, 352, 240, 8, 15, 22, 2, 11, true},
    {15, 352, 288, 8, 22, 18, 2, 11, false},
    {16, 176, 144, 8, 11, 9, 1, 11, true},
    {17, 1280, 1024, 16, 256, 20, 5, 16, false},
    {18, 1280, 960, 16, 192, 25, 5, 16, false},
    {19, 1024, 768, 16, 128, 24, 4, 16, false},
    {20, 704, 480, 8, 66, 20, 4, 11, false},
    {21, 704, 576, 8, 66, 24, 4, 11, false},
};
// clang-format on

constexpr int32_t mb_total(const format_row& f) { return f.group_count * f.group_size; }

constexpr size_t all_macroblocks() {
  size_t n = 0;
  for (const auto& f : format_rows) n += size_t(mb_total(f));
  return n;
}

// Must add up the rows in the same order and sizes as all_macroblocks: format 1 takes 54 x 25 =
// 1350 entries, so format 2 starts at 1350.
constexpr std::array<size_t, format_count> order_offsets() {
  std::array<size_t, format_count> offsets{};
  size_t n = 0;
  for (int i = 0; i < format_count; ++i) {
    offsets[size_t(i)] = n;
    n += size_t(mb_total(format_rows[i]));
  }
  return offsets;
}
constexpr auto mb_order_offset = order_offsets();

// Position `position` along the serpentine path of strip t.
constexpr mb_position path_position(const format_row& f, int32_t t, int32_t position) {
  const int32_t w = f.region_width;
  const int32_t row = position / w;
  const int32_t along = position % w;
  // The alternation restarts at the top row of each region under the per-region rule; those
  // formats all have whole rectangular regions of G / w rows.
  const int32_t local_row = f.per_picture_row ? row : row % (f.group_count / w);
  // Odd rows run right to left, so consecutive positions stay adjacent where the path turns.
  const int32_t column = (local_row % 2 == 0) ? along : w - 1 - along;
  return {uint8_t(t * w + column), uint8_t(row)};
}

constexpr void generate_order(const format_row& f, mb_position* out) {
  const int32_t G = f.group_count, D = f.group_size, N = f.strip_count, w = f.region_width;
  // A start near the middle of the region, for cells where i + t is odd: G = 54 and w = 9 give 3 x
  // 9 + 4 = 31.
  const int32_t c0 = ((G / w) / 2) * w + (w / 2);
  for (int32_t g = 0; g < G; ++g) {
    for (int32_t k = 0; k < D; ++k) {
      const int32_t i = k / N, t = k % N;
      // For a fixed k, g steps through all G positions of one region, wrapping at its end, so each
      // macroblock is coded exactly once.
      const int32_t offset = ((i + t) % 2 == 0) ? k % G : (k + c0) % G;
      *out++ = path_position(f, t, i * G + (offset + g) % G);
    }
  }
}

constexpr std::array<mb_position, all_macroblocks()> generate_all_orders() {
  std::array<mb_position, all_macroblocks()> orders{};
  for (int i = 0; i < format_count; ++i)
    generate_order(format_rows[i], orders.data() + mb_order_offset[size_t(i)]);
  return orders;
}
constexpr auto mb_orders = generate_all_orders();

constexpr std::array<format_info, format_count> build_infos() {
  std::array<format_info, format_count> infos{};
  for (int i = 0; i < format_count; ++i) {
    const format_row& r = format_rows[i];
    infos[size_t(i)] = {r.format_id,
                        r.width,
                        r.height,
                        r.width / 16,
                        (r.height + 15) / 16,
                        r.slice_count,
                        r.group_count,
                        r.group_size,
                        r.strip_count,
                        r.region_width,
                        r.per_picture_row,
                        3 * r.slice_count + 8,
                        mb_orders.data() + mb_order_offset[size_t(i)]};
  }
  return infos;
}
// Keeps pointers into mb_orders, which therefore has to be a static object defined before this.
constexpr auto format_infos = build_infos();

// Pins of the worked examples of the order rule.
static_assert(mb_orders[mb_order_offset[10] + 1].column == 3 &&
              mb_orders[mb_order_offset[10] + 1].row == 3);
// k = 24 gives i = 4, t = 4 and position 4 x 54 + 24 = 240: row 26, column 4 x 9 + 6 = 42.
static_assert(mb_orders[mb_order_offset[0] + 24].column == 42 &&
              mb_orders[mb_order_offset[0] + 24].row == 26);
static_assert(format_infos[7].mb_columns == 120 && format_infos[7].mb_rows == 68);

}  // namespace

const format_info& format_by_id(uint32_t format_id) {
  // Id 0 and ids past the table fall back to format 11, so the reference is always valid.
  if (format_id < 1 || format_id > uint32_t(format_count)) format_id = 11;
  return format_infos[format_id - 1];
}

// Matches the exact pixel size without rounding; the caller must handle the null result.
const format_info* format_by_size(int32_t width, int32_t height) {
  for (const auto& f : format_infos)
    if (f.width == width && f.height == height) return &f;
  return nullptr;
}

}  // namespace zok
