// The full-size inverse transform for the four blocks of one band: each 512-bit register holds
// a row of all four blocks, one block per 128-bit lane, in the order first, second, third,
// fourth. The passes are lane-wise and the transpose and the narrowing work within each
// 128-bit lane, exactly as the two-block AVX2 kernel does within each half, so every block
// comes out as the eight-lane kernel gives it; only the loads and the stores cross the lanes.
#include <immintrin.h>

// GCC 12's 512-bit intrinsics start their unused merge operand from an undefined value that
// its own -Wuninitialized then reports at every use; nothing here reads such a value.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "reconstruct/idct_butterflies.h"
#include "reconstruct/idct_full.h"

namespace zok::avx512 {
namespace {

struct constants {
  __m512i k1, k2, k3, k4, bias;
};

inline constants load_constants() {
  return {_mm512_set1_epi16(21407), _mm512_set1_epi16(23170), _mm512_set1_epi16(17734),
          _mm512_set1_epi16(30274), _mm512_set1_epi16(128 * 64 + 32)};
}

// Thirty-two 16-bit values, a row of each of four blocks, as the lane of the shared butterflies.
struct lanes {
  using lane = __m512i;
  using constants = avx512::constants;
  static __m512i add(__m512i a, __m512i b) { return _mm512_add_epi16(a, b); }
  static __m512i sub(__m512i a, __m512i b) { return _mm512_sub_epi16(a, b); }
  // The high half of the signed product floors, as the plain mul does.
  static __m512i mul(__m512i a, __m512i k) { return _mm512_mulhi_epi16(a, k); }
  template <int Bits>
  static __m512i shl(__m512i a) {
    return _mm512_slli_epi16(a, Bits);
  }
  template <int Bits>
  static __m512i sar(__m512i a) {
    return _mm512_srai_epi16(a, Bits);
  }
};

// Rows 4h..4h + 3 of the four blocks as x[4h..4h + 3], each register row i of every block: one
// 64-byte load per block gives its four rows, and a 4 x 4 transpose of 128-bit lanes regroups
// them by row.
inline void load_rows(const int16_t* const* blocks, int h, __m512i* x) {
  const __m512i a = _mm512_loadu_si512(blocks[0] + 32 * h);
  const __m512i b = _mm512_loadu_si512(blocks[1] + 32 * h);
  const __m512i c = _mm512_loadu_si512(blocks[2] + 32 * h);
  const __m512i d = _mm512_loadu_si512(blocks[3] + 32 * h);
  const __m512i ab01 = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(1, 0, 1, 0));  // a0 a1 b0 b1
  const __m512i ab23 = _mm512_shuffle_i64x2(a, b, _MM_SHUFFLE(3, 2, 3, 2));  // a2 a3 b2 b3
  const __m512i cd01 = _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(1, 0, 1, 0));
  const __m512i cd23 = _mm512_shuffle_i64x2(c, d, _MM_SHUFFLE(3, 2, 3, 2));
  x[4 * h + 0] = _mm512_shuffle_i64x2(ab01, cd01, _MM_SHUFFLE(2, 0, 2, 0));  // a0 b0 c0 d0
  x[4 * h + 1] = _mm512_shuffle_i64x2(ab01, cd01, _MM_SHUFFLE(3, 1, 3, 1));
  x[4 * h + 2] = _mm512_shuffle_i64x2(ab23, cd23, _MM_SHUFFLE(2, 0, 2, 0));
  x[4 * h + 3] = _mm512_shuffle_i64x2(ab23, cd23, _MM_SHUFFLE(3, 1, 3, 1));
}

// out[k] lane c = in[c] lane k, within each 128-bit lane.
inline void transpose(const __m512i* in, __m512i* out) {
  const __m512i a0 = _mm512_unpacklo_epi16(in[0], in[1]);
  const __m512i a1 = _mm512_unpackhi_epi16(in[0], in[1]);
  const __m512i a2 = _mm512_unpacklo_epi16(in[2], in[3]);
  const __m512i a3 = _mm512_unpackhi_epi16(in[2], in[3]);
  const __m512i a4 = _mm512_unpacklo_epi16(in[4], in[5]);
  const __m512i a5 = _mm512_unpackhi_epi16(in[4], in[5]);
  const __m512i a6 = _mm512_unpacklo_epi16(in[6], in[7]);
  const __m512i a7 = _mm512_unpackhi_epi16(in[6], in[7]);
  const __m512i b0 = _mm512_unpacklo_epi32(a0, a2);
  const __m512i b1 = _mm512_unpackhi_epi32(a0, a2);
  const __m512i b2 = _mm512_unpacklo_epi32(a1, a3);
  const __m512i b3 = _mm512_unpackhi_epi32(a1, a3);
  const __m512i b4 = _mm512_unpacklo_epi32(a4, a6);
  const __m512i b5 = _mm512_unpackhi_epi32(a4, a6);
  const __m512i b6 = _mm512_unpacklo_epi32(a5, a7);
  const __m512i b7 = _mm512_unpackhi_epi32(a5, a7);
  out[0] = _mm512_unpacklo_epi64(b0, b4);
  out[1] = _mm512_unpackhi_epi64(b0, b4);
  out[2] = _mm512_unpacklo_epi64(b1, b5);
  out[3] = _mm512_unpackhi_epi64(b1, b5);
  out[4] = _mm512_unpacklo_epi64(b2, b6);
  out[5] = _mm512_unpackhi_epi64(b2, b6);
  out[6] = _mm512_unpacklo_epi64(b3, b7);
  out[7] = _mm512_unpackhi_epi64(b3, b7);
}

template <int Pitch>
inline void idct_full_quad(const int16_t* first, const int16_t* second, const int16_t* third,
                           const int16_t* fourth, uint8_t* destination) {
  const constants k = load_constants();
  const int16_t* const blocks[4] = {first, second, third, fourth};
  __m512i x[8], columns[8], w[8], r[8];
  // Row i of each block: horizontal frequency i.
  load_rows(blocks, 0, x);
  load_rows(blocks, 1, x);
  idct_butterflies::horizontal8<lanes>(x, columns, k);
  transpose(columns, w);
  idct_butterflies::vertical8<lanes>(w, r, k);
  // Within each 128-bit lane the saturating narrowing (the clamp to 0..255) gives rows y and
  // y + 1 of one block, 8 bytes each; the permutation gathers row y of the four blocks, in
  // order, in the low 32 bytes and row y + 1 in the high 32.
  const __m512i by_row = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
  for (int y = 0; y < 8; y += 2) {
    const __m512i samples =
        _mm512_packus_epi16(_mm512_srai_epi16(r[y], 6), _mm512_srai_epi16(r[y + 1], 6));
    const __m512i rows = _mm512_permutexvar_epi64(by_row, samples);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + y * Pitch),
                        _mm512_castsi512_si256(rows));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(destination + (y + 1) * Pitch),
                        _mm512_extracti64x4_epi64(rows, 1));
  }
}

}  // namespace

void idct_full_frame_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination) {
  idct_full_quad<32>(first, second, third, fourth, destination);
}
void idct_full_field_quad(int16_t* first, int16_t* second, int16_t* third, int16_t* fourth,
                          uint8_t* destination) {
  idct_full_quad<64>(first, second, third, fourth, destination);
}

}  // namespace zok::avx512
