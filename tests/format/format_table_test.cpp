// SPDX-License-Identifier: BSD-2-Clause
// The format table and the generated macroblock orders.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "format/format_table.h"

namespace zok {
namespace {

// Group g is the run of group_size consecutive entries of mb_order that starts at g * group_size.
// The pairs keep the table's order, so comparing them checks the sequence as well as the members.
// There is no range check: g must be a group the format has.
std::vector<std::pair<int, int>> group(const format_info& f, int g) {
  std::vector<std::pair<int, int>> out;
  for (int k = 0; k < f.group_size; ++k) {
    const mb_position p = f.mb_order[g * f.group_size + k];
    out.emplace_back(p.column, p.row);
  }
  return out;
}

TEST(FormatTable, WorkedExamplesOfTheOrderRule) {
  using list = std::vector<std::pair<int, int>>;
  const format_info& f11 = format_by_id(11);
  // List equality also pins group_size, here 10. Group 1 visits the same rows as group 0 with the
  // lowest bit of each column flipped: (3, 3) becomes (2, 3).
  EXPECT_EQ(group(f11, 0),
            (list{{0, 0}, {3, 3}, {5, 1}, {6, 0}, {8, 2}, {1, 5}, {3, 7}, {4, 6}, {6, 4}, {9, 7}}));
  EXPECT_EQ(group(f11, 1),
            (list{{1, 0}, {2, 3}, {4, 1}, {7, 0}, {9, 2}, {0, 5}, {2, 7}, {5, 6}, {7, 4}, {8, 7}}));
  EXPECT_EQ(
      group(format_by_id(1), 0),
      (list{{0, 0},   {12, 3},  {20, 0},  {28, 3},  {40, 0},  {0, 10},  {15, 6}, {20, 10}, {35, 6},
            {40, 10}, {7, 13},  {15, 16}, {23, 13}, {35, 16}, {39, 13}, {7, 23}, {10, 19}, {23, 23},
            {27, 20}, {39, 23}, {2, 26},  {10, 29}, {22, 26}, {27, 24}, {42, 26}}));
  EXPECT_EQ(group(format_by_id(16), 0),
            (list{{0, 0}, {4, 1}, {2, 2}, {2, 3}, {4, 4}, {0, 5}, {6, 6}, {9, 7}, {8, 8}}));
}

TEST(FormatTable, EveryOrderCoversItsGridOnce) {
  for (uint32_t id = 1; id <= 21; ++id) {
    const format_info& f = format_by_id(id);
    SCOPED_TRACE(id);
    // Ids outside the table fall back to format 11, so this catches an id that was answered with
    // another format.
    EXPECT_EQ(f.format_id, int32_t(id));
    EXPECT_EQ(f.mb_columns * f.mb_rows, macroblock_count(f));
    EXPECT_EQ(f.mb_columns, f.strip_count * f.region_width);
    EXPECT_EQ(f.group_size % f.strip_count, 0);
    EXPECT_EQ(f.header_size, 3 * f.slice_count + 8);
    // Coverage follows by counting: as many entries as the grid has cells, all inside it and none
    // repeated, leave no cell out.
    std::set<std::pair<int, int>> seen;
    for (int i = 0; i < macroblock_count(f); ++i) {
      const mb_position p = f.mb_order[i];
      ASSERT_LT(p.column, f.mb_columns);
      ASSERT_LT(p.row, f.mb_rows);
      EXPECT_TRUE(seen.emplace(p.column, p.row).second) << int(p.column) << "," << int(p.row);
    }
  }
}

TEST(FormatTable, SliceSizes) {
  struct slice_case {
    uint32_t id;
    std::vector<int> groups_per_slice;
  };
  // The sizes follow from slice s starting at floor(s * groups / slices). Format 10 has 12 groups
  // in 8 slices, so the starts run 0, 1, 3, 4, 6 and the sizes alternate 1, 2.
  const slice_case cases[] = {
      {1, {6, 7, 7, 7, 6, 7, 7, 7}},
      {7, {15, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16, 16}},
      {16, {1, 1, 2, 1, 1, 2, 1, 2}},
      {10, {1, 2, 1, 2, 1, 2, 1, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const format_info& f = format_by_id(c.id);
    std::vector<int> sizes;
    // The last pass asks for the start of slice slice_count, which has to be the total number of
    // groups.
    for (int s = 0; s < f.slice_count; ++s)
      sizes.push_back(slice_first_group(f, s + 1) - slice_first_group(f, s));
    EXPECT_EQ(sizes, c.groups_per_slice);
  }
}

TEST(FormatTable, Lookups) {
  // Ids run from 1 to 21; those on either side get format 11, never a null.
  EXPECT_EQ(format_by_id(0).format_id, 11);
  EXPECT_EQ(format_by_id(22).format_id, 11);
  EXPECT_EQ(format_by_id(255).format_id, 11);
  EXPECT_EQ(format_by_id(8).width, 1920);
  // 3 * 20 + 8, so 20 slices.
  EXPECT_EQ(format_by_id(8).header_size, 68);
  EXPECT_EQ(format_by_id(4).header_size, 44);
  // Unlike the lookup by id, a size must match exactly or the result is null, hence the assertion
  // before the dereference.
  ASSERT_NE(format_by_size(720, 486), nullptr);
  EXPECT_EQ(format_by_size(720, 486)->format_id, 2);
  EXPECT_EQ(format_by_size(160, 120)->format_id, 11);
  EXPECT_EQ(format_by_size(720, 487), nullptr);
  EXPECT_EQ(format_by_size(0, 0), nullptr);
  // The bottom row of the formats whose height is not a multiple of 16.
  EXPECT_EQ(format_by_id(2).mb_rows, 31);
  EXPECT_EQ(format_by_id(8).mb_rows, 68);
}

}  // namespace
}  // namespace zok
