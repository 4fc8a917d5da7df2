// The fast coefficient decoder for the AVX2 generation of processors: the blocks are cleared
// with aligned 32-byte stores, and the shared wide kernel is built with the bit-manipulation
// instructions that come with it (shifts by a register without the count register, and
// byte-swapping loads), which take fewer instructions per code.
#include <immintrin.h>

#include "decoder/decode_mb_coefficients.h"
#include "decoder/decode_mb_coefficients_wide.h"

namespace zok::avx2 {

int decode_mb_coefficients(mb_work* work) {
  __m256i* const area = reinterpret_cast<__m256i*>(&work->blocks[0][0]);
  const __m256i zero = _mm256_setzero_si256();
  for (int i = 0; i < int(sizeof(work->blocks) / sizeof(__m256i)); i += 4) {
    _mm256_store_si256(area + i, zero);
    _mm256_store_si256(area + i + 1, zero);
    _mm256_store_si256(area + i + 2, zero);
    _mm256_store_si256(area + i + 3, zero);
  }
  return wide::decode(work);
}

}  // namespace zok::avx2
