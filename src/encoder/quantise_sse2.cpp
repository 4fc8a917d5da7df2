// SPDX-License-Identifier: BSD-2-Clause
// The macroblock quantiser of rate control built for SSE2: the masks eight coefficients per
// comparison also where the plain build has no SSE2 (32-bit x86). The same lists, bit counts
// and limited values as the plain quantiser.
#include <emmintrin.h>

#include "encoder/quantise.h"
#include "encoder/quantise_mb.h"

namespace zok::sse2 {

int32_t mb_ac_bits(mb_record& record, int32_t quant_index) {
  return quantise_mb<plain_masks>(record, quant_index);
}

}  // namespace zok::sse2
