// The full-size inverse transform for two blocks whose samples lie side by side: each 256-bit
// register holds a row of both blocks, the left block in its low half and the right block in
// its high half. The passes are lane-wise and the transpose and the narrowing work within each
// half, so both blocks come out exactly as the eight-lane kernel gives them.
#include <immintrin.h>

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

inline __m256i add(__m256i a, __m256i b) { return _mm256_add_epi16(a, b); }
inline __m256i sub(__m256i a, __m256i b) { return _mm256_sub_epi16(a, b); }
// The high half of the signed product floors, as the plain mul does.
inline __m256i mul(__m256i a, __m256i k) { return _mm256_mulhi_epi16(a, k); }
#define ZOK_SHL(a, n) _mm256_slli_epi16((a), (n))
#define ZOK_SAR(a, n) _mm256_srai_epi16((a), (n))

// Pass 1: x[k] holds horizontal frequency k in lane v; y[c] receives output column c.
inline void horizontal(const __m256i* x, __m256i* y, const constants& k) {
  const __m256i z10 = sub(x[5], x[3]);
  const __m256i z12 = sub(x[1], x[7]);
  const __m256i z11 = add(x[1], x[7]);
  const __m256i z13 = add(x[3], x[5]);
  const __m256i z5 = mul(add(z10, z12), k.k4);
  const __m256i b10 = ZOK_SHL(sub(mul(z12, k.k3), z5), 2);
  const __m256i b12 = ZOK_SHL(sub(z5, ZOK_SHL(mul(z10, k.k1), 1)), 2);
  const __m256i b7 = add(z11, z13);
  const __m256i b11 = ZOK_SHL(mul(sub(z11, z13), k.k2), 2);
  const __m256i b6 = sub(b12, b7);
  const __m256i b5 = sub(b11, b6);
  const __m256i b4 = add(b10, b5);
  const __m256i e10 = add(x[0], x[4]);
  const __m256i e11 = sub(x[0], x[4]);
  const __m256i e13 = add(x[2], x[6]);
  const __m256i e12 = sub(ZOK_SHL(mul(sub(x[2], x[6]), k.k2), 2), e13);
  const __m256i t0 = add(e10, e13);
  const __m256i t3 = sub(e10, e13);
  const __m256i t1 = add(e11, e12);
  const __m256i t2 = sub(e11, e12);
  y[0] = add(t0, b7);
  y[1] = add(t1, b6);
  y[2] = add(t2, b5);
  y[3] = sub(t3, b4);
  y[4] = add(t3, b4);
  y[5] = sub(t2, b5);
  y[6] = sub(t1, b6);
  y[7] = sub(t0, b7);
}

// Pass 2: w[k] holds vertical frequency k in lane c; r[y] receives output row y before the
// final shift.
inline void vertical(const __m256i* w, __m256i* r, const constants& k) {
  const __m256i a0 = ZOK_SAR(w[0], 1);
  const __m256i a1 = ZOK_SHL(w[1], 1);
  const __m256i a4 = ZOK_SAR(w[4], 1);
  const __m256i a6 = ZOK_SAR(w[6], 1);
  const __m256i a7 = ZOK_SAR(w[7], 2);
  const __m256i z10 = sub(w[5], w[3]);
  const __m256i z12 = sub(a1, a7);
  const __m256i z11 = add(a1, a7);
  const __m256i z13 = add(w[3], w[5]);
  const __m256i z5 = mul(add(z10, z12), k.k4);
  const __m256i b10 = ZOK_SHL(sub(mul(z12, k.k3), z5), 1);
  const __m256i b12 = ZOK_SHL(sub(z5, ZOK_SHL(mul(z10, k.k1), 1)), 1);
  const __m256i b7 = ZOK_SAR(add(z11, z13), 1);
  const __m256i b11 = ZOK_SHL(mul(sub(z11, z13), k.k2), 1);
  const __m256i b6 = sub(b12, b7);
  const __m256i b5 = sub(b11, b6);
  const __m256i b4 = add(b10, b5);
  const __m256i s = add(a0, k.bias);
  const __m256i e10 = add(s, a4);
  const __m256i e11 = sub(s, a4);
  const __m256i e13 = ZOK_SAR(add(w[2], a6), 1);
  const __m256i e12 = sub(ZOK_SHL(mul(sub(w[2], a6), k.k2), 1), e13);
  const __m256i t0 = add(e10, e13);
  const __m256i t3 = sub(e10, e13);
  const __m256i t1 = add(e11, e12);
  const __m256i t2 = sub(e11, e12);
  r[0] = add(t0, b7);
  r[1] = add(t1, b6);
  r[2] = add(t2, b5);
  r[3] = sub(t3, b4);
  r[4] = add(t3, b4);
  r[5] = sub(t2, b5);
  r[6] = sub(t1, b6);
  r[7] = sub(t0, b7);
}

#undef ZOK_SHL
#undef ZOK_SAR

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
  horizontal(x, columns, k);
  transpose(columns, w);
  vertical(w, r, k);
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
