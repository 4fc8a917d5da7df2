// SPDX-License-Identifier: BSD-2-Clause
// The packing state of the group writer and of the quantiser that packs each macroblock's bits
// as it counts them: pending bits left-aligned in 64, of which at most 7 are left between codes
// once the whole bytes have gone out. Internal to each file that includes it, as every file
// has its own instruction set.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zok {
namespace {

struct byte_writer {
  uint64_t accumulator;
  uint32_t pending;  // 0..7 between codes
  uint8_t* out;

  static void store_be64(uint8_t* p, uint64_t accumulator) {
    // Most significant byte first, as one 64-bit store.
    if constexpr (std::endian::native == std::endian::little)
      accumulator = __builtin_bswap64(accumulator);
    std::memcpy(p, &accumulator, 8);
  }

  static uint64_t load_be64(const uint8_t* p) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
    return v;
  }

  // bits (length 1..56, left-aligned in 64, zeros below) stored exactly: only whole bytes.
  void put(uint64_t bits, uint32_t length) {
    accumulator |= bits >> pending;
    pending += length;  // below 64
    while (pending >= 8) {
      *out++ = uint8_t(accumulator >> 56);
      accumulator <<= 8;
      pending -= 8;
    }
  }

  // Stores all 64 bits every time and moves on by the whole bytes among them: no branch, but
  // up to eight bytes beyond the bits written so far are touched.
  void put_ahead(uint64_t bits, uint32_t length) {
    accumulator |= bits >> pending;
    const uint32_t sum = pending + length;  // below 64
    store_be64(out, accumulator);
    out += size_t{sum >> 3};
    accumulator <<= sum & ~7u;
    pending = sum & 7;
  }
};

}  // namespace
}  // namespace zok
