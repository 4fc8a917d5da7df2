// SPDX-License-Identifier: BSD-2-Clause
// The calls whose resource use the tests in this folder measure: encodes of a textured
// picture in two layouts and decodes of its frame in every mode.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/rng.h"
#include "zok.h"

namespace zok::test {

struct picture_under_test {
  int32_t width, height;
  std::vector<uint8_t> yuy2, bgr;
  std::vector<uint8_t> frame;
};

// Gradients with noise, so that every block has AC codes and rate control makes trials.
inline picture_under_test make_picture(int32_t width, int32_t height) {
  picture_under_test p{width, height, {}, {}, {}};
  rng gen(test_seed());
  p.yuy2.resize(size_t(width) * height * 2);
  p.bgr.resize(size_t(width) * height * 3);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t i = size_t(y) * width + size_t(x);
      const int v = (x * 3 + y * 2) % 200 + 20 + gen.uniform(-12, 12);
      p.yuy2[2 * i] = uint8_t(v);
      p.yuy2[2 * i + 1] = uint8_t(x % 2 ? 128 + (y % 64) : 128 - (x % 64));
      for (int c = 0; c < 3; ++c) p.bgr[3 * i + size_t(c)] = uint8_t((v + 40 * c) % 256);
    }
  p.frame.resize(size_t(width) * height);  // 4 bits per pixel
  zok_encode_param e{};
  e.picture = p.yuy2.data();
  e.stride = width * 2;
  e.bytes_per_pixel = 2;
  e.pixel_layout = ZOK_LAYOUT_YUY2;
  e.destination = p.frame.data();
  e.capacity = int32_t(p.frame.size());
  e.width = width;
  e.height = height;
  e.quality = 4;
  p.frame.resize(size_t(zok_encode(&e)));
  return p;
}

struct call_case {
  std::string name;
  bool encode;
  uint32_t flags;
  bool bgr;             // BGR layout instead of YUY2
  bool no_destination;  // encode: the query for the format id
};

inline std::vector<call_case> call_cases() {
  return {
      {"encode YUY2", true, 0, false, false},
      {"encode BGR", true, 0, true, false},
      {"encode frame DCT only", true, ZOK_ENCODE_FRAME_DCT_ONLY, false, false},
      {"encode without destination", true, 0, false, true},
      {"decode full", false, 0, false, false},
      {"decode full to BGR", false, 0, true, false},
      {"decode half height alone", false, ZOK_DECODE_HALF_HEIGHT, false, false},
      {"decode half width", false, ZOK_DECODE_HALF_WIDTH, false, false},
      {"decode quarter", false, ZOK_DECODE_QUARTER, false, false},
      {"decode quarter, first field", false,
       ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD, false, false},
      {"decode quarter, second field", false, ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD, false,
       false},
      {"decode eighth", false, ZOK_DECODE_EIGHTH, false, false},
      {"decode eighth to BGR", false, ZOK_DECODE_EIGHTH_A, true, false},
      {"decode third quarter of the slices", false, ZOK_DECODE_SLICES(ZOK_SLICES_THIRD_QUARTER),
       false, false},
      {"decode query", false, ZOK_DECODE_QUERY, false, false},
  };
}

// Buffers for one call, made before it so that the call itself is all that runs.
struct call_buffers {
  zok_encode_param encode{};
  zok_decode_param decode{};
  std::vector<uint8_t> out;
};

inline void prepare(const picture_under_test& p, const call_case& c, call_buffers& b) {
  b.out.assign(size_t(p.width) * p.height * 3 + 64, 0);
  if (c.encode) {
    b.encode.flags = c.flags;
    b.encode.picture = c.bgr ? p.bgr.data() : p.yuy2.data();
    b.encode.bytes_per_pixel = c.bgr ? 3 : 2;
    b.encode.stride = p.width * b.encode.bytes_per_pixel;
    b.encode.pixel_layout = c.bgr ? ZOK_LAYOUT_BGR_601_STUDIO : ZOK_LAYOUT_YUY2;
    b.encode.destination = c.no_destination ? nullptr : b.out.data();
    b.encode.capacity = int32_t(p.width) * p.height / 2;  // 4 bits per pixel
    b.encode.width = p.width;
    b.encode.height = p.height;
    b.encode.quality = 4;
  } else {
    b.decode.flags = c.flags;
    b.decode.picture = b.out.data();
    b.decode.bytes_per_pixel = c.bgr ? 3 : 2;
    b.decode.stride = p.width * b.decode.bytes_per_pixel;
    b.decode.pixel_layout = c.bgr ? ZOK_LAYOUT_BGR_601_STUDIO : ZOK_LAYOUT_YUY2;
    b.decode.frame = p.frame.data();
  }
}

// Runs the prepared call; the result of an encode, the decode's return value otherwise.
inline int32_t run(const call_case& c, call_buffers& b) {
  return c.encode ? zok_encode(&b.encode) : zok_decode(&b.decode);
}

}  // namespace zok::test
