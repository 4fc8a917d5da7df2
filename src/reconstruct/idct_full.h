// Full-size inverse transforms: one coefficient block to 8 x 8 samples, rows 32 (frame) or
// 64 (field) bytes apart. The block is scratch and undefined afterwards. The SSE2 variants give
// the same bytes for every block and need it on a 16-byte boundary.
#pragma once

#include <cstdint>

namespace zok::plain {
void idct_full_frame(int16_t* block, uint8_t* destination);
void idct_full_field(int16_t* block, uint8_t* destination);
}  // namespace zok::plain

#if ZOK_HAVE_X86_SIMD
namespace zok::sse2 {
void idct_full_frame(int16_t* block, uint8_t* destination);
void idct_full_field(int16_t* block, uint8_t* destination);
}  // namespace zok::sse2
#endif
