// Reads one macroblock's bits into the eight dequantised coefficient blocks of mb_work.
#pragma once

#include "reconstruct/mb_work.h"

namespace zok::plain {
// Returns field_dct (0 or 1). Never loads a word at or past work->reader.end.
int decode_mb_coefficients(mb_work* work);
}  // namespace zok::plain
