// Reads one macroblock's bits into the eight dequantised coefficient blocks of mb_work.
#pragma once

#include "reconstruct/mb_work.h"

namespace zok::plain {
// Returns field_dct (0 or 1). Never loads a word at or past work->reader.end.
int decode_mb_coefficients(mb_work* work);
}  // namespace zok::plain

#if ZOK_HAVE_X86_SIMD
namespace zok::sse2 {
// The same blocks, reader state and result as the plain kernel for every input; the blocks are
// cleared with aligned 16-byte stores (mb_work's alignment puts them on 16-byte boundaries).
int decode_mb_coefficients(mb_work* work);
}  // namespace zok::sse2
namespace zok::avx2 {
// The same again, with 32-byte clears (the blocks lie on 32-byte boundaries); needs the AVX2
// generation's instructions (see cpu_has_avx2).
int decode_mb_coefficients(mb_work* work);
}  // namespace zok::avx2
#endif
