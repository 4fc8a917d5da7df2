// The run-time kernel slots, filled once at load time for the processor's level, and the
// constant rows they are filled from. Only src/api knows about processor levels.
#pragma once

#include <cstdint>

#include "encoder/fdct.h"
#include "zok.h"

namespace zok {

struct mb_work;
struct owed_transforms;

struct decoder_kernels {
  int (*decode_mb_coefficients)(mb_work* work);
  void (*idct_full_frame)(int16_t* block, uint8_t* destination);
  void (*idct_full_field)(int16_t* block, uint8_t* destination);
  void (*idct_half_frame)(int16_t* block, uint8_t* destination);
  void (*idct_half_field)(int16_t* block, uint8_t* destination);
  void (*idct_quarter_frame)(int16_t* block, uint8_t* destination);
  void (*idct_quarter_field_top)(int16_t* block, uint8_t* destination);
  void (*idct_quarter_field_bottom)(int16_t* block, uint8_t* destination);
  void (*idct_quarter_top_lines)(int16_t* block, uint8_t* destination);
  void (*idct_quarter_bottom_lines)(int16_t* block, uint8_t* destination);
  // decode_mb_coefficients after finishing the transforms of the macroblock before.
  int (*decode_mb_coefficients_after)(mb_work* work, const owed_transforms* owed);
};

struct encoder_kernels {
  int32_t (*fdct_luma_frame)(const int16_t* source, int16_t* coefficients);
  int32_t (*fdct_luma_field)(const int16_t* source, int16_t* coefficients);
  int32_t (*fdct_chroma_frame)(const int16_t* source, int16_t* coefficients);
  int32_t (*fdct_chroma_field)(const int16_t* source, int16_t* coefficients);
  int32_t (*field_measure)(const int16_t* mb_input);
  int32_t (*chroma_red_test)(const int16_t* source, int32_t pitch);
};

// Forward transforms of two blocks side by side (a luma pair or a Cr/Cb pair of mb_input), for
// processors that do that faster than two calls; all null where there are none. They equal
// two calls of the per-block kernels they stand for (`singles`), and analysis uses them only
// while exactly those are in the live slots.
struct encoder_pair_kernels {
  fdct_activities (*fdct_luma_frame)(const int16_t* source, int16_t* left, int16_t* right);
  fdct_activities (*fdct_luma_field)(const int16_t* source, int16_t* left, int16_t* right);
  fdct_activities (*fdct_chroma_frame)(const int16_t* source, int16_t* left, int16_t* right);
  fdct_activities (*fdct_chroma_field)(const int16_t* source, int16_t* left, int16_t* right);
  encoder_kernels singles;  // only the four transforms are compared
};

// Inverse transforms of two blocks per call, for processors that do that faster than two
// calls; null where there are none. The full-size ones take blocks side by side in the pixel
// area (the luma pairs and the Cr/Cb pairs), the reduced-size ones a destination for each.
// They equal two calls of the per-block kernels they stand for (`singles`), and
// reconstruction uses each only while exactly its single is in the live slots.
struct decoder_pair_kernels {
  using full_pair = void (*)(int16_t* left, int16_t* right, uint8_t* destination);
  using reduced_pair = void (*)(int16_t* first, int16_t* second, uint8_t* first_destination,
                                uint8_t* second_destination);
  full_pair idct_full_frame;
  full_pair idct_full_field;
  reduced_pair idct_half_frame;
  reduced_pair idct_half_field;
  reduced_pair idct_quarter_frame;
  reduced_pair idct_quarter_field_top;
  reduced_pair idct_quarter_field_bottom;
  reduced_pair idct_quarter_top_lines;
  reduced_pair idct_quarter_bottom_lines;
  decoder_kernels singles;  // the coefficient decoder is not compared
};

inline constexpr int cpu_level_count = 3;
// Rows 0..2 serve processor levels 0..2; the portable row holds plain kernels only, with the
// level-2 arithmetic, for processors without MMX and for other architectures.
inline constexpr int portable_row = 3;
inline constexpr int kernel_row_count = 4;

// Constant rows, one per processor level 0, 1, 2, then the portable row.
extern const zok_pixel_writer pixel_writer_rows[kernel_row_count][ZOK_LAYOUT_COUNT];
extern const decoder_kernels decoder_rows[kernel_row_count];
extern const zok_pixel_reader pixel_reader_rows[kernel_row_count][ZOK_LAYOUT_COUNT];
extern const encoder_kernels encoder_rows[kernel_row_count];

// The live slots: written by select_kernels, read everywhere else.
extern zok_pixel_writer pixel_writer_slots[ZOK_LAYOUT_COUNT];
extern decoder_kernels decoder_slots;
extern zok_pixel_reader pixel_reader_slots[ZOK_LAYOUT_COUNT];
extern encoder_kernels encoder_slots;
extern encoder_pair_kernels encoder_pair_slots;  // filled beside the level-2 row
extern decoder_pair_kernels decoder_pair_slots;  // filled beside the level-2 row

// Whether picture lines may be prefetched for writing (PREFETCHW), set with the slots: the
// decoder then asks for the lines it will store to in the state that lets the stores go
// straight in.
extern bool prefetch_for_write;

// -1 (no CPUID or no MMX, or not x86), 0 (MMX), 1 (SSE), 2 (SSE2).
int detect_cpu_level();
// Whether the processor and the operating system let programs use AVX2, together with the
// BMI1, BMI2, LZCNT and MOVBE instructions that the AVX2 kernels are also built with.
bool cpu_has_avx2();
// Whether the processor has the PREFETCHW instruction.
bool cpu_has_prefetchw();
// Fills all four tables for level; levels outside 0..2 take the portable row. Internal (not
// exported from the shared library): tests use it to run the library at every level.
void select_kernels(int level);
// The row select_kernels last filled the tables from: 0, 1, 2 or portable_row.
int selected_kernel_row();

}  // namespace zok
