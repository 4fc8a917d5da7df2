// The kernel rows against the equivalence table: every function a row holds is an entry of the
// table (so it is compared and timed), no row holds code for instructions its level lacks, row 2
// holds the vector variant wherever one exists, and each row's kernels have the arithmetic of
// their row (the level-2 row that of the portable row).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kernel_harness.h"

namespace zok::test {
namespace {

struct row_slot {
  std::string slot;
  int parameter;  // layout for the pixel slots, else unused (-1)
  kernel_fn fn;
};

std::vector<row_slot> slots_of_row(int row) {
  std::vector<row_slot> out;
  const decoder_kernels& d = decoder_rows[row];
  out.push_back({"decode_mb_coefficients", -1, d.decode_mb_coefficients});
  out.push_back({"idct_full_frame", -1, d.idct_full_frame});
  out.push_back({"idct_full_field", -1, d.idct_full_field});
  out.push_back({"idct_half_frame", -1, d.idct_half_frame});
  out.push_back({"idct_half_field", -1, d.idct_half_field});
  out.push_back({"idct_quarter_frame", -1, d.idct_quarter_frame});
  out.push_back({"idct_quarter_field_top", -1, d.idct_quarter_field_top});
  out.push_back({"idct_quarter_field_bottom", -1, d.idct_quarter_field_bottom});
  out.push_back({"idct_quarter_top_lines", -1, d.idct_quarter_top_lines});
  out.push_back({"idct_quarter_bottom_lines", -1, d.idct_quarter_bottom_lines});
  out.push_back({"decode_mb_coefficients_after", -1, d.decode_mb_coefficients_after});
  const encoder_kernels& e = encoder_rows[row];
  out.push_back({"fdct_luma_frame", -1, e.fdct_luma_frame});
  out.push_back({"fdct_luma_field", -1, e.fdct_luma_field});
  out.push_back({"fdct_chroma_frame", -1, e.fdct_chroma_frame});
  out.push_back({"fdct_chroma_field", -1, e.fdct_chroma_field});
  out.push_back({"field_measure", -1, e.field_measure});
  out.push_back({"chroma_red_test", -1, e.chroma_red_test});
  for (int l = 0; l < ZOK_LAYOUT_COUNT; ++l) {
    out.push_back({"write", l, pixel_writer_rows[row][l]});
    out.push_back({"read", l, pixel_reader_rows[row][l]});
  }
  static_assert(sizeof(decoder_kernels) == 11 * sizeof(void (*)()), "every decoder slot listed");
  static_assert(sizeof(encoder_kernels) == 6 * sizeof(void (*)()), "every encoder slot listed");
  return out;
}

bool same_slot(const kernel_variant& v, const row_slot& s) {
  return s.slot == v.slot && (s.parameter < 0 || s.parameter == v.parameter);
}

const kernel_variant* entry_of(const row_slot& s) {
  for (const kernel_variant& v : kernel_variants())
    if (same_slot(v, s) && v.fn == s.fn) return &v;
  return nullptr;
}

TEST(KernelRows, EveryRowFunctionIsInTheEquivalenceTable) {
  for (int row = 0; row < kernel_row_count; ++row) {
    for (const row_slot& s : slots_of_row(row)) {
      SCOPED_TRACE(::testing::Message() << "row " << row << ", slot " << s.slot << " " << s.parameter);
      const kernel_variant* v = entry_of(s);
      ASSERT_NE(v, nullptr) << "the row holds a function the equivalence table does not list";
      // Only instructions the row's level has; the portable row holds plain code only.
      EXPECT_LE(v->level, row == portable_row ? -1 : row) << v->name();
    }
  }
}

TEST(KernelRows, LevelTwoHoldsTheVectorVariantsWithThePortableArithmetic) {
  const std::vector<row_slot> portable = slots_of_row(portable_row);
  const std::vector<row_slot> level_two = slots_of_row(2);
  for (size_t i = 0; i < level_two.size(); ++i) {
    const row_slot& s = level_two[i];
    SCOPED_TRACE(::testing::Message() << "slot " << s.slot << " " << s.parameter);
    const kernel_variant* v = entry_of(s);
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(v->reference == portable[i].fn) << v->name() << " is not the level-2 arithmetic";
#if ZOK_HAVE_X86_SIMD
    for (const kernel_variant& other : kernel_variants())
      if (same_slot(other, s) && other.level == 2)
        EXPECT_TRUE(s.fn == other.fn) << "row 2 does not hold " << other.name();
#endif
  }
}

// Levels 0 and 1 decode with the same routines and differ only in the encoder table (where
// level 0 has the 32-bit transforms).
TEST(KernelRows, LevelsZeroAndOneShareTheDecodingRoutines) {
  const std::vector<row_slot> zero = slots_of_row(0), one = slots_of_row(1);
  for (size_t i = 0; i < zero.size(); ++i) {
    const std::string& slot = zero[i].slot;
    if (slot.rfind("fdct", 0) == 0 || slot == "field_measure" || slot == "chroma_red_test") continue;
    EXPECT_TRUE(zero[i].fn == one[i].fn) << slot << " " << zero[i].parameter;
  }
  EXPECT_EQ(encoder_rows[0].fdct_luma_frame, &scalar32::fdct_luma_frame);
  EXPECT_EQ(encoder_rows[1].fdct_luma_frame, &plain::fdct_luma_frame);
}

}  // namespace
}  // namespace zok::test
