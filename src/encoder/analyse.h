// SPDX-License-Identifier: BSD-2-Clause
// Macroblock analysis: field decision, the eight forward transforms, the red test and the
// class of every block.
#pragma once

#include <cstdint>

#include "encoder/records.h"

namespace zok {
// flags: the encode call's flags; only ZOK_ENCODE_FRAME_DCT_ONLY is read.
void analyse_mb(const mb_input& input, mb_record& record, uint32_t flags);
}  // namespace zok
