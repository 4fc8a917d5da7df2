// The macroblock quantiser of rate control with the AVX2 generation: sixteen coefficients per
// limit and comparison, and the walk with the bit-manipulation instructions. The same lists,
// bit counts and limited values as the plain quantiser.
#include <immintrin.h>

#include "encoder/quantise.h"
#include "encoder/quantise_mb.h"

namespace zok {
namespace {

struct avx2_masks {
  static uint64_t limit_and_find(const int16_t* coefficients, const table_limits& t,
                                 int16_t* limited) {
    const __m256i low = _mm256_set1_epi16(t.low), high = _mm256_set1_epi16(t.high);
    const __m256i below = _mm256_set1_epi16(int16_t(t.first_nonzero - 1));
    const __m256i above = _mm256_set1_epi16(int16_t(1 - t.first_nonzero));
    uint64_t mask = 0;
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
      // The pack interleaves the 64-bit quarters (a0 b0 a1 b1); the permute puts them in order.
      const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi16(ma, mb), 0xD8);
      mask |= uint64_t(uint32_t(_mm256_movemask_epi8(packed))) << (32 * i);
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
