// Per-macroblock reconstruction: decode the coefficients of one macroblock through the kernel
// slots, then transform each block into its place in the pixel area of mb_work.
#pragma once

#include <cstdint>

#include "reconstruct/mb_work.h"

namespace zok {
void reconstruct_mb_full(mb_work* work);
void reconstruct_mb_half_width(mb_work* work);
// flags: the decode call's flags; reads ZOK_DECODE_SINGLE_FIELD and ZOK_DECODE_FIRST_FIELD.
void reconstruct_mb_quarter(uint32_t flags, mb_work* work);
}  // namespace zok
