// SPDX-License-Identifier: BSD-2-Clause
// Small builders for the safety tests: synthetic frames with a chosen slice table, seeded
// pictures, and buffers with canary bytes around the part a call may touch.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <vector>

#include "common/rng.h"
#include "zok.hpp"

namespace zok {
// Test failures print the error's message rather than its bytes.
inline void PrintTo(error e, std::ostream* os) { *os << message(e); }
}  // namespace zok

namespace zok::test {

inline void store_be24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}

inline uint32_t load_entry(const std::vector<uint8_t>& frame, int32_t s) {
  const uint8_t* p = frame.data() + 4 + 3 * s;
  return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
}

// A well-formed frame of format `id` whose slices each hold `slice_bytes` (even) bytes of
// `fill`: magic, id, slice table, padding byte 0.
inline std::vector<uint8_t> synthetic_frame(int32_t id, int32_t slice_bytes, uint8_t fill = 0) {
  const zok::format& f = zok::formats[id - 1];
  std::vector<uint8_t> frame(size_t(f.header_size + f.slice_count * slice_bytes), fill);
  std::memcpy(frame.data(), "ZOK", 3);
  frame[3] = uint8_t(id);
  for (int32_t s = 0; s <= f.slice_count; ++s) {
    store_be24(frame.data() + 4 + 3 * s, uint32_t(f.header_size + s * slice_bytes));
  }
  frame[size_t(f.header_size - 1)] = 0;
  return frame;
}

// A picture of the layout's bytes per pixel: a smooth ramp plus seeded noise, so that both
// flat and detailed macroblocks occur.
inline std::vector<uint8_t> seeded_picture(int32_t width, int32_t height, int32_t layout,
                                           uint64_t seed) {
  const int32_t bytes_per_pixel = zok::layout_bytes_per_pixel(layout);
  std::vector<uint8_t> picture(size_t(width) * size_t(height) * size_t(bytes_per_pixel));
  rng gen(seed);
  size_t i = 0;
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width * bytes_per_pixel; ++x, ++i) {
      const int32_t ramp = (x * 3 + y * 5) & 0xFF;
      picture[i] = uint8_t((ramp + (gen.byte() & 0x3F)) & 0xFF);
    }
  }
  if (layout == ZOK_LAYOUT_YUV422_10BIT) {  // keep each 16-bit word within 10 bits
    for (size_t k = 1; k < picture.size(); k += 2) picture[k] &= 0x03;
  }
  return picture;
}

// A buffer with `guard` canary bytes before and after the `size` bytes a call may use.
class canary_buffer {
 public:
  static constexpr uint8_t canary = 0xA5;
  canary_buffer(size_t size, size_t guard = 64, uint8_t fill = canary)
      : size_(size), guard_(guard) {
    if (size > SIZE_MAX / 4 || guard > (size_t{1} << 20)) std::abort();  // test bug
    bytes_.assign(size + 2 * guard, canary);
    for (size_t i = 0; i < size_; ++i) bytes_[guard_ + i] = fill;
  }
  std::span<uint8_t> inner() { return {bytes_.data() + guard_, size_}; }
  std::span<const uint8_t> inner() const { return {bytes_.data() + guard_, size_}; }
  bool guards_intact() const {
    for (size_t i = 0; i < guard_; ++i) {
      if (bytes_[i] != canary || bytes_[guard_ + size_ + i] != canary) return false;
    }
    return true;
  }

 private:
  std::vector<uint8_t> bytes_;
  size_t size_, guard_;
};

}  // namespace zok::test

namespace zok::test {

// Encodes `picture` (top-down, rows packed) with the checked layer into a frame of at most
// `capacity` bytes; an empty vector when the call is refused.
inline std::vector<uint8_t> encode_picture(const std::vector<uint8_t>& picture, int32_t width,
                                           int32_t height, int32_t layout, size_t capacity,
                                           int32_t quality = 4) {
  std::vector<uint8_t> frame(capacity);
  const int32_t stride = width * zok::layout_bytes_per_pixel(layout);
  const auto r = zok::encode(zok::top_down(std::span<const uint8_t>(picture), stride, layout),
                             width, height, frame, quality);
  if (!r) return {};
  frame.resize(size_t(r.value));
  return frame;
}

// Decodes with the raw entry point into a top-down picture of packed rows.
inline std::vector<uint8_t> raw_decode(const std::vector<uint8_t>& frame, int32_t layout,
                                       uint32_t flags, uint8_t fill = 0) {
  const zok::format& f = zok::formats[frame[3] - 1];
  const zok::picture_size size = zok::decoded_size(f, flags);
  const int32_t stride = size.width * zok::layout_bytes_per_pixel(layout);
  std::vector<uint8_t> picture(size_t(stride) * size_t(size.height), fill);
  zok_decode_param p{};
  p.flags = flags;
  p.picture = picture.data();
  p.stride = stride;
  p.bytes_per_pixel = zok::layout_bytes_per_pixel(layout);
  p.pixel_layout = uintptr_t(layout);
  p.frame = frame.data();
  zok_decode(&p);
  return picture;
}

}  // namespace zok::test
