// SPDX-License-Identifier: BSD-2-Clause
// The fixed-point primitives every kernel shares. Plain code wraps exactly where a 16-bit
// vector lane wraps, so the plain kernels are bit-exact references for the vector ones.
#pragma once

#include <cstdint>

namespace zok {

// High half of the signed 32-bit product, as a multiply-high lane keeps it (>> floors).
constexpr int16_t mul(int16_t a, int16_t k) { return int16_t((int32_t{a} * k) >> 16); }
// A 16-bit lane's wrap-around: the low 16 bits as two's complement.
constexpr int16_t wrap16(int32_t v) { return int16_t(uint16_t(uint32_t(v))); }
constexpr uint8_t clamp_u8(int32_t v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }
// The level-shifted sample range of the encoder's input.
constexpr int16_t clamp_s(int32_t v) { return int16_t(v < -127 ? -127 : v > 126 ? 126 : v); }

constexpr uint32_t load_be24(const uint8_t* p) {
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

}  // namespace zok
