// A program linked against the static library that only refers to the entry points (it never
// calls them): the load-time kernel selection must still have run before main, so every slot
// of the four tables holds the function of the row this processor's level selects. Exits 0
// when it does.
#include <cstdio>

#include "api/kernels.h"
#include "decoder/decode_mb_coefficients.h"
#include "zok.h"

namespace {

int failures = 0;

template <typename Function>
void check(const char* table, int slot, Function live, Function expected) {
  if (live == nullptr || live != expected) {
    std::printf("%s slot %d: %s\n", table, slot, live == nullptr ? "empty" : "not the selected row's");
    ++failures;
  }
}

}  // namespace

// The references keep the entry points' object in the link, as a real caller's would.
decltype(&zok_encode) volatile keep_encode = zok_encode;
decltype(&zok_decode) volatile keep_decode = zok_decode;

int main() {
  using namespace zok;
  const int level = detect_cpu_level();
  const int row = (level >= 0 && level < cpu_level_count) ? level : portable_row;
  if (selected_kernel_row() != row) {
    std::printf("selected row %d, expected %d for level %d\n", selected_kernel_row(), row, level);
    ++failures;
  }
  for (int i = 0; i < ZOK_LAYOUT_COUNT; ++i) {
    check("pixel writer", i, pixel_writer_slots[i], pixel_writer_rows[row][i]);
    check("pixel reader", i, pixel_reader_slots[i], pixel_reader_rows[row][i]);
  }
  const decoder_kernels& d = decoder_slots;
  const decoder_kernels& dr = decoder_rows[row];
  // Beside row 2 the AVX2 generation takes its own coefficient decoder.
  auto coefficients = dr.decode_mb_coefficients;
  auto coefficients_after = dr.decode_mb_coefficients_after;
#if ZOK_HAVE_X86_SIMD
  if (row == 2 && cpu_has_avx2()) {
    coefficients = avx2::decode_mb_coefficients;
    coefficients_after = avx2::decode_mb_coefficients_after;
  }
#endif
  check("decoder", 0, d.decode_mb_coefficients, coefficients);
  check("decoder", 1, d.idct_full_frame, dr.idct_full_frame);
  check("decoder", 2, d.idct_full_field, dr.idct_full_field);
  check("decoder", 3, d.idct_half_frame, dr.idct_half_frame);
  check("decoder", 4, d.idct_half_field, dr.idct_half_field);
  check("decoder", 5, d.idct_quarter_frame, dr.idct_quarter_frame);
  check("decoder", 6, d.idct_quarter_field_top, dr.idct_quarter_field_top);
  check("decoder", 7, d.idct_quarter_field_bottom, dr.idct_quarter_field_bottom);
  check("decoder", 8, d.idct_quarter_top_lines, dr.idct_quarter_top_lines);
  check("decoder", 9, d.idct_quarter_bottom_lines, dr.idct_quarter_bottom_lines);
  check("decoder", 10, d.decode_mb_coefficients_after, coefficients_after);
  const encoder_kernels& e = encoder_slots;
  const encoder_kernels& er = encoder_rows[row];
  check("encoder", 0, e.fdct_luma_frame, er.fdct_luma_frame);
  check("encoder", 1, e.fdct_luma_field, er.fdct_luma_field);
  check("encoder", 2, e.fdct_chroma_frame, er.fdct_chroma_frame);
  check("encoder", 3, e.fdct_chroma_field, er.fdct_chroma_field);
  check("encoder", 4, e.field_measure, er.field_measure);
  check("encoder", 5, e.chroma_red_test, er.chroma_red_test);
  static_assert(sizeof(decoder_kernels) == 11 * sizeof(void (*)()), "eleven decoder slots checked");
  static_assert(sizeof(encoder_kernels) == 6 * sizeof(void (*)()), "six encoder slots checked");
  if (failures == 0) std::printf("all slots filled from row %d\n", row);
  return failures == 0 ? 0 : 1;
}
