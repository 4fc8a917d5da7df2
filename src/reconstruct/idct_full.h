// Full-size inverse transforms: one coefficient block to 8 x 8 samples, rows 32 (frame) or
// 64 (field) bytes apart. The block is scratch and undefined afterwards.
#pragma once

#include <cstdint>

namespace zok::plain {
void idct_full_frame(int16_t* block, uint8_t* destination);
void idct_full_field(int16_t* block, uint8_t* destination);
}  // namespace zok::plain
