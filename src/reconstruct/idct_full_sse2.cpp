// The full-size inverse transform on eight 16-bit lanes: the steps of the plain kernel, with
// pass 1 run on all eight vertical frequencies at once and pass 2 on all eight columns.
#include <emmintrin.h>

#include "reconstruct/idct_full.h"
#include "reconstruct/idct_sse2_steps.h"

namespace zok::sse2 {
namespace {

using namespace idct;

// Pass 1: x[k] holds horizontal frequency k in lane v; y[c] receives output column c.
inline void horizontal(const __m128i* x, __m128i* y, const constants& k) {
  const __m128i z10 = sub(x[5], x[3]);
  const __m128i z12 = sub(x[1], x[7]);
  const __m128i z11 = add(x[1], x[7]);
  const __m128i z13 = add(x[3], x[5]);
  const __m128i z5 = mul(add(z10, z12), k.k4);
  const __m128i b10 = _mm_slli_epi16(sub(mul(z12, k.k3), z5), 2);
  const __m128i b12 = _mm_slli_epi16(sub(z5, _mm_slli_epi16(mul(z10, k.k1), 1)), 2);
  const __m128i b7 = add(z11, z13);
  const __m128i b11 = _mm_slli_epi16(mul(sub(z11, z13), k.k2), 2);
  const __m128i b6 = sub(b12, b7);
  const __m128i b5 = sub(b11, b6);
  const __m128i b4 = add(b10, b5);
  const __m128i e10 = add(x[0], x[4]);
  const __m128i e11 = sub(x[0], x[4]);
  const __m128i e13 = add(x[2], x[6]);
  const __m128i e12 = sub(_mm_slli_epi16(mul(sub(x[2], x[6]), k.k2), 2), e13);
  const __m128i t0 = add(e10, e13);
  const __m128i t3 = sub(e10, e13);
  const __m128i t1 = add(e11, e12);
  const __m128i t2 = sub(e11, e12);
  y[0] = add(t0, b7);
  y[1] = add(t1, b6);
  y[2] = add(t2, b5);
  y[3] = sub(t3, b4);
  y[4] = add(t3, b4);
  y[5] = sub(t2, b5);
  y[6] = sub(t1, b6);
  y[7] = sub(t0, b7);
}

template <int Pitch>
inline void idct_full(const int16_t* block, uint8_t* destination) {
  const constants k = load_constants();
  __m128i x[8], columns[8], w[8], r[8];
  for (int i = 0; i < 8; ++i)  // row i of the block: horizontal frequency i
    x[i] = _mm_load_si128(reinterpret_cast<const __m128i*>(block + 8 * i));
  horizontal(x, columns, k);
  transpose(columns, w);
  vertical8(w, r, k);  // pass 2: w[k] holds vertical frequency k in lane c
  for (int y = 0; y < 8; ++y) {
    // The saturating narrowing is the clamp to 0..255.
    const __m128i shifted = _mm_srai_epi16(r[y], 6);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(destination + y * Pitch),
                     _mm_packus_epi16(shifted, shifted));
  }
}

}  // namespace

void idct_full_frame(int16_t* block, uint8_t* destination) { idct_full<32>(block, destination); }
void idct_full_field(int16_t* block, uint8_t* destination) { idct_full<64>(block, destination); }

}  // namespace zok::sse2
