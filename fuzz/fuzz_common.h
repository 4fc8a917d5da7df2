// SPDX-License-Identifier: BSD-2-Clause
// Shared pieces of the fuzz targets: how the first input bytes choose a decode or encode call,
// exact-size buffers (so that the address checker sees any access past them) and a fatal
// check that stops the fuzzer with a message.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zok.hpp"

namespace zok::fuzz {

[[noreturn]] inline void fail(const char* what, long a = 0, long b = 0) {
  std::fprintf(stderr, "fuzz check failed: %s (%ld, %ld)\n", what, a, b);
  std::abort();
}
#define ZOK_FUZZ_CHECK(cond, ...)                                     \
  do {                                                                \
    if (!(cond)) ::zok::fuzz::fail(#cond __VA_OPT__(, ) __VA_ARGS__); \
  } while (0)

// An exact-size heap block: one byte past it is outside any allocation.
struct exact_buffer {
  explicit exact_buffer(size_t size) : bytes(new uint8_t[size ? size : 1]), size(size) {}
  std::unique_ptr<uint8_t[]> bytes;
  size_t size;
  uint8_t* data() { return bytes.get(); }
  std::span<uint8_t> span() { return {bytes.get(), size}; }
};

// The decode flags chosen by one control byte: the low three bits pick the size mode, the
// high four bits the slice-range selector (every value 0..15, including those meaning "all").
inline uint32_t decode_flags(uint8_t control) {
  static constexpr uint32_t modes[8] = {
      0,
      ZOK_DECODE_HALF_WIDTH,
      ZOK_DECODE_QUARTER,
      ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD,
      ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD,
      ZOK_DECODE_EIGHTH_A,
      ZOK_DECODE_EIGHTH_B | ZOK_DECODE_HALF_WIDTH,
      ZOK_DECODE_HALF_HEIGHT,  // alone: full size
  };
  return modes[control & 7] | ZOK_DECODE_SLICES(control >> 4);
}

// A picture of exactly the bytes the checked layer asks for, top-down or bottom-up.
struct exact_picture {
  exact_picture(int32_t width, int32_t height, int32_t layout, bool bottom_up)
      : row_bytes(width * layout_bytes_per_pixel(layout)),
        buffer(size_t(row_bytes) * size_t(height)) {
    std::memset(buffer.data(), 0xA5, buffer.size);
    ref = bottom_up ? zok::bottom_up(buffer.span(), row_bytes, layout, height)
                    : zok::top_down(buffer.span(), row_bytes, layout);
  }
  uint8_t* top_left() { return buffer.data() + ref.top_left; }
  int32_t row_bytes;
  exact_buffer buffer;
  picture_ref ref;
};

}  // namespace zok::fuzz
