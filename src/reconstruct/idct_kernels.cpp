// SPDX-License-Identifier: BSD-2-Clause
// The inverse transform rows and their live slots.
#include "reconstruct/idct_kernels.h"

#include "reconstruct/idct_full.h"
#include "reconstruct/idct_reduced.h"

namespace zok {
namespace {

// The two single calls a pair stands for, for rows without a faster pair.
template <idct_kernels::single Single>
void two_full(int16_t* left, int16_t* right, uint8_t* destination) {
  // A full-size block fills 8 bytes of a row and rows lie 32 or 64 bytes apart, so the left block
  // takes bytes 0 to 7 and the right one bytes 8 to 15 of the same rows; neither call overwrites
  // the other's samples.
  Single(left, destination);
  Single(right, destination + 8);
}
// Takes two destinations, unlike two_full, because the distance between reduced blocks varies: 4
// bytes between the first and second of a band, 8 between the third and fourth. The blocks must be
// distinct, since a reduced kernel may use its block as scratch.
template <idct_kernels::single Single>
void two_reduced(int16_t* first, int16_t* second, uint8_t* first_destination,
                 uint8_t* second_destination) {
  Single(first, first_destination);
  Single(second, second_destination);
}

// For rows with neither a reduced pair nor a reduced quad of their own. Each block is 4 samples
// wide, so a band's row gets bytes 0-3, 4-7, 16-19 and 24-27, and the bytes between belong to no
// block of this band.
template <idct_kernels::single Single>
void four_reduced(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                  uint8_t* destination) {
  Single(first, destination);
  Single(second, destination + 4);
  Single(third, destination + 16);
  Single(fourth, destination + 24);
}
// Builds a quad from a pair kernel by passing both destinations of each pair explicitly.
template <idct_kernels::reduced_pair Pair>
void two_reduced_pairs(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                       uint8_t* destination) {
  Pair(first, second, destination, destination + 4);
  Pair(third, fourth, destination + 16, destination + 24);
}

// The pair may itself be a two_full wrapper, in which case one quad comes down to four single
// calls.
template <idct_kernels::full_pair Pair>
void two_full_pairs(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                    uint8_t* destination) {
  Pair(first, second, destination);
  // Only 16 is added here because the pair puts its right block 8 bytes on by itself: the four
  // blocks land at 0, 8, 16 and 24.
  Pair(third, fourth, destination + 16);
}

// The single transforms of one namespace, and the pairs made of two calls of them.
#define ZOK_IDCT_SINGLES(space)                                                                   \
  space::idct_full_frame, space::idct_full_field, space::idct_half_frame, space::idct_half_field, \
      space::idct_quarter_frame, space::idct_quarter_field_top, space::idct_quarter_field_bottom, \
      space::idct_quarter_top_lines, space::idct_quarter_bottom_lines
// Like the other lists, this fills fields by position, so frame must come before field; both have
// the same type, and a swap would still compile.
#define ZOK_IDCT_WRAPPED_FULL_PAIRS(space) \
  two_full<space::idct_full_frame>, two_full<space::idct_full_field>
#define ZOK_IDCT_WRAPPED_REDUCED_PAIRS(space)                                                    \
  two_reduced<space::idct_half_frame>, two_reduced<space::idct_half_field>,                      \
      two_reduced<space::idct_quarter_frame>, two_reduced<space::idct_quarter_field_top>,        \
      two_reduced<space::idct_quarter_field_bottom>, two_reduced<space::idct_quarter_top_lines>, \
      two_reduced<space::idct_quarter_bottom_lines>
// Needs a namespace that declares all seven reduced pairs itself. Here that is sse2, which is why
// the AVX2 and AVX-512 rows borrow its pairs.
#define ZOK_IDCT_REDUCED_PAIRS(space)                                                       \
  space::idct_half_frame_pair, space::idct_half_field_pair, space::idct_quarter_frame_pair, \
      space::idct_quarter_field_top_pair, space::idct_quarter_field_bottom_pair,            \
      space::idct_quarter_top_lines_pair, space::idct_quarter_bottom_lines_pair

#define ZOK_IDCT_WRAPPED_QUADS(space)                                                              \
  four_reduced<space::idct_half_frame>, four_reduced<space::idct_half_field>,                      \
      four_reduced<space::idct_quarter_frame>, four_reduced<space::idct_quarter_field_top>,        \
      four_reduced<space::idct_quarter_field_bottom>, four_reduced<space::idct_quarter_top_lines>, \
      four_reduced<space::idct_quarter_bottom_lines>
#define ZOK_IDCT_QUADS_OF_PAIRS(space)                                                            \
  two_reduced_pairs<space::idct_half_frame_pair>, two_reduced_pairs<space::idct_half_field_pair>, \
      two_reduced_pairs<space::idct_quarter_frame_pair>,                                          \
      two_reduced_pairs<space::idct_quarter_field_top_pair>,                                      \
      two_reduced_pairs<space::idct_quarter_field_bottom_pair>,                                   \
      two_reduced_pairs<space::idct_quarter_top_lines_pair>,                                      \
      two_reduced_pairs<space::idct_quarter_bottom_lines_pair>
#define ZOK_IDCT_QUADS(space)                                                               \
  space::idct_half_frame_quad, space::idct_half_field_quad, space::idct_quarter_frame_quad, \
      space::idct_quarter_field_top_quad, space::idct_quarter_field_bottom_quad,            \
      space::idct_quarter_top_lines_quad, space::idct_quarter_bottom_lines_quad

// Takes the pairs themselves, not a namespace, so that a two_full wrapper can stand in for a
// kernel. An argument must not contain a comma outside parentheses, or the preprocessor would
// split it.
#define ZOK_IDCT_FULL_QUADS_OF_PAIRS(frame_pair, field_pair) \
  two_full_pairs<frame_pair>, two_full_pairs<field_pair>

// The lists must follow the field order of idct_kernels: 9 singles, 2 full pairs, 7 reduced pairs,
// 7 reduced quads, 2 full quads, 27 in all. A list dropped from the end would compile and leave
// null pointers.
constexpr idct_kernels plain_row = {ZOK_IDCT_SINGLES(plain), ZOK_IDCT_WRAPPED_FULL_PAIRS(plain),
                                    ZOK_IDCT_WRAPPED_REDUCED_PAIRS(plain),
                                    ZOK_IDCT_WRAPPED_QUADS(plain),
                                    ZOK_IDCT_FULL_QUADS_OF_PAIRS(two_full<plain::idct_full_frame>,
                                                                 two_full<plain::idct_full_field>)};

#if ZOK_HAVE_X86_SIMD
// The AVX2 row's singles and pairs: the SSE2 singles and reduced pairs, the AVX2 full pairs.
#define ZOK_IDCT_AVX2_SINGLES_AND_PAIRS                                                          \
  sse2::idct_full_frame, sse2::idct_full_field, sse2::idct_half_frame, sse2::idct_half_field,    \
      sse2::idct_quarter_frame, sse2::idct_quarter_field_top, sse2::idct_quarter_field_bottom,   \
      sse2::idct_quarter_top_lines, sse2::idct_quarter_bottom_lines, avx2::idct_full_frame_pair, \
      avx2::idct_full_field_pair, ZOK_IDCT_REDUCED_PAIRS(sse2)
#endif

}  // namespace

// A row's position is its index, so each #else branch puts in as many plain rows as the SIMD
// branch has entries; otherwise the later rows would shift. Without x86 SIMD all six rows are the
// plain one.
const idct_kernels idct_rows[kernel_row_count] = {
    plain_row,  // level0_row
    plain_row,  // level1_row
#if ZOK_HAVE_X86_SIMD
    // sse2_row
    {ZOK_IDCT_SINGLES(sse2), ZOK_IDCT_WRAPPED_FULL_PAIRS(sse2), ZOK_IDCT_REDUCED_PAIRS(sse2),
     ZOK_IDCT_QUADS_OF_PAIRS(sse2),
     ZOK_IDCT_FULL_QUADS_OF_PAIRS(two_full<sse2::idct_full_frame>,
                                  two_full<sse2::idct_full_field>)},
    // avx2_row
    {ZOK_IDCT_AVX2_SINGLES_AND_PAIRS, ZOK_IDCT_QUADS(avx2),
     ZOK_IDCT_FULL_QUADS_OF_PAIRS(avx2::idct_full_frame_pair, avx2::idct_full_field_pair)},
#else
    plain_row, plain_row,
#endif
    plain_row,  // portable_row
#if ZOK_HAVE_X86_SIMD
    // avx512_row: the AVX2 row's singles and pairs, the AVX-512 quads.
    {ZOK_IDCT_AVX2_SINGLES_AND_PAIRS, ZOK_IDCT_QUADS(avx512), avx512::idct_full_frame_quad,
     avx512::idct_full_field_quad},
#else
    plain_row,
#endif
};

#if ZOK_HAVE_X86_SIMD
#undef ZOK_IDCT_AVX2_SINGLES_AND_PAIRS
#endif
#undef ZOK_IDCT_FULL_QUADS_OF_PAIRS
#undef ZOK_IDCT_QUADS
#undef ZOK_IDCT_QUADS_OF_PAIRS
#undef ZOK_IDCT_WRAPPED_QUADS
#undef ZOK_IDCT_REDUCED_PAIRS
#undef ZOK_IDCT_WRAPPED_REDUCED_PAIRS
#undef ZOK_IDCT_WRAPPED_FULL_PAIRS
#undef ZOK_IDCT_SINGLES

// Static storage makes every slot null at first, so a row must be copied in before any transform
// is called through it.
idct_kernels idct_slots;

}  // namespace zok
