// SPDX-License-Identifier: BSD-2-Clause
// The plain pixel writers: the reference for every vector variant. All intermediate values of
// both colour recipes stay within signed 16 bits for every input, so this 32-bit arithmetic
// gives the bytes of 16-bit lanes without any wrap.
#include "pixel/writers.h"

#include <cstddef>

#include "format/arith.h"
#include "pixel/colour_constants.h"

namespace zok::plain {
namespace {

constexpr int sample_area_pitch = 32;
constexpr int cr_offset = 16;
constexpr int cb_offset = 24;

struct bgr {
  uint8_t b, g, r;
};

// Luma range: the chroma terms are added to the unscaled luma sample.
constexpr bgr convert_studio(const colour::writer_constants& k, int32_t y, int32_t cb, int32_t cr) {
  const int16_t u = int16_t((cb - 128) * 256);  // -32768..32512
  const int16_t v = int16_t((cr - 128) * 256);
  const int32_t b = (mul(u, k.kb) + 32) >> 6;
  const int32_t g = (32 - (mul(v, k.kgr) + mul(u, k.kgb))) >> 6;
  const int32_t r = (mul(v, k.kr) + 32) >> 6;
  return {clamp_u8(y + b), clamp_u8(y + g), clamp_u8(y + r)};
}

// Full range: luma is scaled too, and everything is divided by 32 at the end; v carries half
// the scale of u.
constexpr bgr convert_full(const colour::writer_constants& k, int32_t y, int32_t cb, int32_t cr) {
  const int16_t u = int16_t((cb - 128) * 256);
  const int16_t v = int16_t((cr - 128) * 128);
  const int32_t ys = mul(int16_t(y * 128), k.ky);
  const int32_t b = mul(u, k.kb) - colour::writer_full_bias;
  const int32_t r = mul(v, k.kr) - colour::writer_full_bias;
  const int32_t g = mul(u, k.kgb) + mul(v, k.kgr) + colour::writer_full_bias;
  return {clamp_u8((ys + b) >> 5), clamp_u8((ys - g) >> 5), clamp_u8((ys + r) >> 5)};
}

template <const colour::writer_constants& K, int BytesPerPixel>
void write_rgb(void* destination, int32_t stride, const uint8_t* source, int32_t width,
               int32_t rows) {
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  for (int32_t row = 0; row < rows; ++row) {
    // A negative stride stores a bottom-up picture: the rows then go upwards in memory.
    uint8_t* const line = picture + ptrdiff_t{row} * stride;
    const uint8_t* s = source + row * sample_area_pitch;
    uint8_t* d = line;
    for (int32_t x = 0; x < width; ++x) {
      const int32_t y = s[x], cr = s[cr_offset + x / 2], cb = s[cb_offset + x / 2];
      const bgr p = K.full_range ? convert_full(K, y, cb, cr) : convert_studio(K, y, cb, cr);
      d[0] = p.b;
      d[1] = p.g;
      d[2] = p.r;
      if constexpr (BytesPerPixel == 4) d[3] = p.r;  // R again, not alpha
      d += BytesPerPixel;
    }
  }
}

}  // namespace

void write_yuy2(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                int32_t rows) {
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  for (int32_t row = 0; row < rows; ++row) {
    // A negative stride stores a bottom-up picture: the rows then go upwards in memory.
    uint8_t* const line = picture + ptrdiff_t{row} * stride;
    const uint8_t* s = source + row * sample_area_pitch;
    for (int32_t k = 0; k < width / 2; ++k) {
      line[4 * k + 0] = s[2 * k];
      line[4 * k + 1] = s[cb_offset + k];
      line[4 * k + 2] = s[2 * k + 1];
      line[4 * k + 3] = s[cr_offset + k];
    }
  }
}

void write_yuv422_10bit(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                        int32_t rows) {
  uint8_t* const picture = static_cast<uint8_t*>(destination);
  for (int32_t row = 0; row < rows; ++row) {
    // A negative stride stores a bottom-up picture: the rows then go upwards in memory.
    uint8_t* const line = picture + ptrdiff_t{row} * stride;
    const uint8_t* s = source + row * sample_area_pitch;
    for (int32_t k = 0; k < width / 2; ++k) {
      const uint8_t samples[4] = {s[2 * k], s[cb_offset + k], s[2 * k + 1], s[cr_offset + k]};
      for (int i = 0; i < 4; ++i) {
        // The 8-bit sample in the top 8 of 10 bits, as a little-endian word.
        const uint32_t word = uint32_t{samples[i]} << 2;
        line[8 * k + 2 * i] = uint8_t(word);
        line[8 * k + 2 * i + 1] = uint8_t(word >> 8);
      }
    }
  }
}

#include "pixel/rgb_writer_definitions.h"

}  // namespace zok::plain
