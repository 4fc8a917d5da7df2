// SPDX-License-Identifier: BSD-2-Clause
// Reads one macroblock's bits into the eight dequantised coefficient blocks of mb_work; the
// `_after` form first finishes the inverse transforms of the macroblock decoded before into
// the same work area, which the vector variants interleave with the decoding.
#pragma once

#include "decoder/mb_work.h"

namespace zok {
// The inverse transforms still owed to the macroblock decoded before into the same work area:
// blocks 0 and 1 into `upper`, 2 and 3 into `lower`, 4 and 6 into upper + 16, 5 and 7 into
// lower + 16, each pair side by side through `pair`; or, the same bytes, the four blocks of a
// band at once through `quad`: 0, 1, 4, 6 into `upper` and 2, 3, 5, 7 into `lower`. Each
// variant uses one of the two.
struct owed_transforms {
  void (*pair)(int16_t* left, int16_t* right, uint8_t* destination);
  void (*quad)(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
               uint8_t* destination);
  uint8_t* upper;
  uint8_t* lower;
};

// The reduced-size transforms still owed to the macroblock decoded before, four blocks per
// call: blocks 0, 1, 4 and 6 into `upper` through `upper_quad`, 2, 3, 5 and 7 into `lower`
// through `lower_quad`, each at the destination, 4, 16 and 24 bytes on. A null quad is not run
// (a field macroblock decoded as one field uses only half of its blocks).
//
// `field_skip` concerns the macroblock the call decodes: when it is a field macroblock, the
// blocks whose bits are set in field_skip (bit k for block k) may be stepped over, their bits
// consumed but nothing decoded, and their content is undefined afterwards (they are cleared
// before any later macroblock is decoded into them). Only what a single-field decode uses of
// a field macroblock, blocks 0, 1, 4, 6 or 2, 3, 5, 7, may be left out of it.
struct owed_reduced_transforms {
  void (*upper_quad)(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                     uint8_t* destination);
  void (*lower_quad)(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                     uint8_t* destination);
  uint8_t* upper;
  uint8_t* lower;
  uint32_t field_skip = 0;
};

// The blocks of a field macroblock that a single-field decode does not use.
inline constexpr uint32_t second_field_blocks = 0xAC;  // 2, 3, 5, 7
inline constexpr uint32_t first_field_blocks = 0x53;   // 0, 1, 4, 6

// Runs the owed reduced transforms of `owed` on the blocks of `work` as they are.
inline void run_owed_reduced(mb_work* work, const owed_reduced_transforms& owed) {
  int16_t(*const b)[64] = work->blocks;
  if (owed.upper_quad) owed.upper_quad(b[0], b[1], b[4], b[6], owed.upper);
  if (owed.lower_quad) owed.lower_quad(b[2], b[3], b[5], b[7], owed.lower);
}
}  // namespace zok

namespace zok::plain {
// Returns field_dct (0 or 1). Never loads a word at or past work->reader.end.
int decode_mb_coefficients(mb_work* work);
// Runs the four owed pair transforms (0 and 1, 2 and 3, 4 and 6, 5 and 7) from the blocks as
// they are, then decodes as decode_mb_coefficients does.
int decode_mb_coefficients_after(mb_work* work, const owed_transforms* owed);
// The same with the reduced-size transforms owed: runs them (run_owed_reduced), then decodes.
int decode_mb_coefficients_after_reduced(mb_work* work, const owed_reduced_transforms* owed);
}  // namespace zok::plain

#if ZOK_HAVE_X86_SIMD
namespace zok::sse2 {
// The same blocks, reader state and result as the plain kernel for every input; the blocks are
// cleared with aligned 16-byte stores (mb_work's alignment puts them on 16-byte boundaries).
int decode_mb_coefficients(mb_work* work);
// The same pixels, blocks, reader state and result as the plain kernel; each owed pair runs
// just before the first of its blocks is decoded into.
int decode_mb_coefficients_after(mb_work* work, const owed_transforms* owed);
int decode_mb_coefficients_after_reduced(mb_work* work, const owed_reduced_transforms* owed);
}  // namespace zok::sse2
namespace zok::avx2 {
// The same again, with 32-byte clears (the blocks lie on 32-byte boundaries); needs the AVX2
// generation's instructions (it stands in the AVX2 and AVX-512 rows only).
int decode_mb_coefficients(mb_work* work);
int decode_mb_coefficients_after(mb_work* work, const owed_transforms* owed);
int decode_mb_coefficients_after_reduced(mb_work* work, const owed_reduced_transforms* owed);
// decode_mb_coefficients_after for the AVX-512 row, whose transforms run four blocks per call:
// the owed transforms through the quad, the upper band just before block 0 is decoded into,
// the lower band just before block 2.
int decode_mb_coefficients_after_quads(mb_work* work, const owed_transforms* owed);
}  // namespace zok::avx2
#endif
