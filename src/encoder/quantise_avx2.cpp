// SPDX-License-Identifier: BSD-2-Clause
// The macroblock quantiser of rate control with the AVX2 generation: sixteen coefficients per
// limit and comparison, and the walk with the bit-manipulation instructions. The same lists,
// bit counts and limited values as the plain quantiser.
#include <immintrin.h>

#include "encoder/quantise.h"
#include "encoder/quantise_mb.h"
#include "format/stream_tables.h"

namespace zok {
namespace {

// Byte shuffles that move the 64 comparison bytes (element order, sixteen in each of four
// 128-bit quarters) into scan order: output register h holds scan positions 32h..32h+31, one
// 128-bit half each of 16, and select[h][q] takes from quarter q (broadcast to both halves) the
// bytes of the positions whose elements lie there (0x80 clears the others).
struct scan_shuffles {
  alignas(32) uint8_t select[2][4][32];
};
constexpr scan_shuffles build_scan_shuffles() {
  scan_shuffles t{};
  for (int h = 0; h < 2; ++h)
    for (int q = 0; q < 4; ++q)
      for (int p = 0; p < 32; ++p) {
        const int element = scan_order[32 * h + p];
        t.select[h][q][p] = element / 16 == q ? uint8_t(element % 16) : uint8_t(0x80);
      }
  return t;
}
constexpr scan_shuffles shuffles = build_scan_shuffles();

struct avx2_masks {
  static constexpr bool scan_ordered = false;
  // The limited coefficients as the plain masks store them, and the mask of the AC positions
  // that reach the table's first non-zero level, in scan order: the comparison bytes are
  // shuffled into scan order, with no table of bits to look up.
  static uint64_t limit_and_find_scan(const int16_t* coefficients, const table_limits& t,
                                      int16_t* limited) {
    const __m256i low = _mm256_set1_epi16(t.low), high = _mm256_set1_epi16(t.high);
    const __m256i below = _mm256_set1_epi16(int16_t(t.first_nonzero - 1));
    const __m256i above = _mm256_set1_epi16(int16_t(1 - t.first_nonzero));
    __m256i found[2];  // the comparison bytes of elements 0-31 and 32-63
    for (int i = 0; i < 2; ++i) {
      const auto* source = reinterpret_cast<const __m256i*>(coefficients + 32 * i);
      auto* target = reinterpret_cast<__m256i*>(limited + 32 * i);
      const __m256i a = _mm256_min_epi16(_mm256_max_epi16(_mm256_loadu_si256(source), low), high);
      const __m256i b =
          _mm256_min_epi16(_mm256_max_epi16(_mm256_loadu_si256(source + 1), low), high);
      _mm256_store_si256(target, a);
      _mm256_store_si256(target + 1, b);
      const __m256i ma =
          _mm256_or_si256(_mm256_cmpgt_epi16(a, below), _mm256_cmpgt_epi16(above, a));
      const __m256i mb =
          _mm256_or_si256(_mm256_cmpgt_epi16(b, below), _mm256_cmpgt_epi16(above, b));
      // The pack interleaves the 64-bit quarters (a0 b0 a1 b1): as bytes of elements, the
      // quarters hold 0-7 and 16-23, then 8-15 and 24-31; the permute puts them in order.
      found[i] = _mm256_permute4x64_epi64(_mm256_packs_epi16(ma, mb), 0xD8);
    }
    // Each 16-element quarter in both halves.
    const __m256i quarter[4] = {_mm256_permute2x128_si256(found[0], found[0], 0x00),
                                _mm256_permute2x128_si256(found[0], found[0], 0x11),
                                _mm256_permute2x128_si256(found[1], found[1], 0x00),
                                _mm256_permute2x128_si256(found[1], found[1], 0x11)};
    uint64_t mask = 0;
    for (int h = 0; h < 2; ++h) {
      __m256i scanned = _mm256_setzero_si256();
      for (int q = 0; q < 4; ++q) {
        const __m256i select =
            _mm256_load_si256(reinterpret_cast<const __m256i*>(shuffles.select[h][q]));
        scanned = _mm256_or_si256(scanned, _mm256_shuffle_epi8(quarter[q], select));
      }
      mask |= uint64_t(uint32_t(_mm256_movemask_epi8(scanned))) << (32 * h);
    }
    return mask & ~uint64_t{1};  // the DC is never quantised
  }
};

}  // namespace

namespace avx2 {
int32_t mb_ac_bits(mb_record& record, int32_t quant_index) {
  return quantise_mb<avx2_masks>(record, quant_index);
}
}  // namespace avx2
}  // namespace zok
