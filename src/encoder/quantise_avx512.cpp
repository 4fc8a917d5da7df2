// SPDX-License-Identifier: BSD-2-Clause
// The macroblock quantiser of rate control with AVX-512: a block's 64 coefficients in two
// registers, limited, moved into scan order by two word permutes and compared into the mask of
// the non-zero positions in two mask registers. The walk then reads the limited values by scan
// position. The same lists, bit counts and packed bits as the plain quantiser.
#include "format/avx512_intrinsics.h"

#include "encoder/quantise.h"
#include "encoder/quantise_mb.h"
#include "format/stream_tables.h"

namespace zok {
namespace {

// The permute indices: word p of the first output is element scan_order[p] (0-31 from the
// first source register, 32-63 from the second), of the second output element
// scan_order[32 + p].
struct scan_permutes {
  alignas(64) uint16_t index[2][32];
};
constexpr scan_permutes build_scan_permutes() {
  scan_permutes t{};
  for (int h = 0; h < 2; ++h)
    for (int p = 0; p < 32; ++p) t.index[h][p] = scan_order[32 * h + p];
  return t;
}
constexpr scan_permutes permutes = build_scan_permutes();

struct avx512_masks {
  static constexpr bool scan_ordered = true;
  // The limited coefficients in scan order, and the mask of the AC positions that reach the
  // table's first non-zero level.
  static uint64_t limit_and_find_scan(const int16_t* coefficients, const table_limits& t,
                                      int16_t* limited) {
    const __m512i low = _mm512_set1_epi16(t.low), high = _mm512_set1_epi16(t.high);
    const __m512i below = _mm512_set1_epi16(int16_t(t.first_nonzero - 1));
    const __m512i a =
        _mm512_min_epi16(_mm512_max_epi16(_mm512_loadu_si512(coefficients), low), high);
    const __m512i b =
        _mm512_min_epi16(_mm512_max_epi16(_mm512_loadu_si512(coefficients + 32), low), high);
    const __m512i first = _mm512_permutex2var_epi16(a, _mm512_load_si512(permutes.index[0]), b);
    const __m512i second = _mm512_permutex2var_epi16(a, _mm512_load_si512(permutes.index[1]), b);
    _mm512_storeu_si512(limited, first);
    _mm512_storeu_si512(limited + 32, second);
    // |c| > first_nonzero - 1; the limited values are at least -2048, so the magnitude fits.
    const uint64_t low_half = _mm512_cmpgt_epi16_mask(_mm512_abs_epi16(first), below);
    const uint64_t high_half = _mm512_cmpgt_epi16_mask(_mm512_abs_epi16(second), below);
    return (low_half | (high_half << 32)) & ~uint64_t{1};  // the DC is never quantised
  }
};

}  // namespace

namespace avx512 {
int32_t mb_ac_bits(mb_record& record, int32_t quant_index) {
  return quantise_mb<avx512_masks>(record, quant_index);
}
}  // namespace avx512
}  // namespace zok
