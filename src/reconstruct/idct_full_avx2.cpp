// The full-size inverse transform for two blocks whose samples lie side by side: each 256-bit
// register holds a row of both blocks, the left block in its low half and the right block in
// its high half. The passes are lane-wise and the transpose and the narrowing work within each
// half, so both blocks come out exactly as the eight-lane kernel gives them.
#include <immintrin.h>

#include "reconstruct/idct_butterflies.h"
#include "reconstruct/idct_full.h"

namespace zok::avx2 {
namespace {

struct constants {
  __m256i k1, k2, k3, k4, bias;
};

inline constants load_constants() {
  return {_mm256_set1_epi16(21407), _mm256_set1_epi16(23170), _mm256_set1_epi16(17734),
          _mm256_set1_epi16(30274), _mm256_set1_epi16(128 * 64 + 32)};
}

// Sixteen 16-bit values, a row of each block, as the lane of the shared butterflies.
struct lanes {
  using lane = __m256i;
  using constants = avx2::constants;
  static __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
  static __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
  // The high half of the signed product floors, as the plain mul does.
  static __m256i mul(__m256i a, __m256i k) { return _mm256_mulhi_epi16(a, k); }
  template <int Bits>
  static __m256i shl(__m256i a) {
    return _mm256_slli_epi16(a, Bits);
  }
  template <int Bits>
  static __m256i sar(__m256i a) {
    return _mm256_srai_epi16(a, Bits);
  }
};

// out[k] lane c = in[c] lane k, within each 128-bit half.
inline void transpose(const __m256i* in, __m256i* out) {
  const __m256i a0 = _mm256_unpacklo_epi16(in[0], in[1]);
  const __m256i a1 = _mm256_unpackhi_epi16(in[0], in[1]);
  const __m256i a2 = _mm256_unpacklo_epi16(in[2], in[3]);
  const __m256i a3 = _mm256_unpackhi_epi16(in[2], in[3]);
  const __m256i a4 = _mm256_unpacklo_epi16(in[4], in[5]);
  const __m256i a5 = _mm256_unpackhi_epi16(in[4], in[5]);
  const __m256i a6 = _mm256_unpacklo_epi16(in[6], in[7]);
  const __m256i a7 = _mm256_unpackhi_epi16(in[6], in[7]);
  const __m256i b0 = _mm256_unpacklo_epi32(a0, a2);
  const __m256i b1 = _mm256_unpackhi_epi32(a0, a2);
  const __m256i b2 = _mm256_unpacklo_epi32(a1, a3);
  const __m256i b3 = _mm256_unpackhi_epi32(a1, a3);
  const __m256i b4 = _mm256_unpacklo_epi32(a4, a6);
  const __m256i b5 = _mm256_unpackhi_epi32(a4, a6);
  const __m256i b6 = _mm256_unpacklo_epi32(a5, a7);
  const __m256i b7 = _mm256_unpackhi_epi32(a5, a7);
  out[0] = _mm256_unpacklo_epi64(b0, b4);
  out[1] = _mm256_unpackhi_epi64(b0, b4);
  out[2] = _mm256_unpacklo_epi64(b1, b5);
  out[3] = _mm256_unpackhi_epi64(b1, b5);
  out[4] = _mm256_unpacklo_epi64(b2, b6);
  out[5] = _mm256_unpackhi_epi64(b2, b6);
  out[6] = _mm256_unpacklo_epi64(b3, b7);
  out[7] = _mm256_unpackhi_epi64(b3, b7);
}

template <int Pitch>
inline void idct_full_pair(const int16_t* left, const int16_t* right, uint8_t* destination) {
  const constants k = load_constants();
  __m256i x[8], columns[8], w[8], r[8];
  for (int i = 0; i < 8; ++i) {  // row i of each block: horizontal frequency i
    const __m128i l = _mm_load_si128(reinterpret_cast<const __m128i*>(left + 8 * i));
    const __m128i h = _mm_load_si128(reinterpret_cast<const __m128i*>(right + 8 * i));
    x[i] = _mm256_inserti128_si256(_mm256_castsi128_si256(l), h, 1);
  }
  idct_butterflies::horizontal8<lanes>(x, columns, k);
  transpose(columns, w);
  idct_butterflies::vertical8<lanes>(w, r, k);
  for (int y = 0; y < 8; y += 2) {
    // The saturating narrowing is the clamp to 0..255. Within each half it gives rows y and
    // y + 1 of one block; the permutation puts row y of both blocks in the low half.
    const __m256i samples =
        _mm256_packus_epi16(_mm256_srai_epi16(r[y], 6), _mm256_srai_epi16(r[y + 1], 6));
    const __m256i rows = _mm256_permute4x64_epi64(samples, _MM_SHUFFLE(3, 1, 2, 0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + y * Pitch),
                     _mm256_castsi256_si128(rows));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(destination + (y + 1) * Pitch),
                     _mm256_extracti128_si256(rows, 1));
  }
}

}  // namespace

void idct_full_frame_pair(int16_t* left, int16_t* right, uint8_t* destination) {
  idct_full_pair<32>(left, right, destination);
}
void idct_full_field_pair(int16_t* left, int16_t* right, uint8_t* destination) {
  idct_full_pair<64>(left, right, destination);
}

}  // namespace zok::avx2
