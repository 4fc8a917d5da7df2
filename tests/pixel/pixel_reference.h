// SPDX-License-Identifier: BSD-2-Clause
// Test-side references for the pixel writers and readers: the colour recipes evaluated pixel by
// pixel in 64-bit integers with explicit floor divisions, independent of the kernels' 16-bit
// helpers, plus the table of the ten layouts.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pixel/colour_constants.h"
#include "pixel/pixel_kernels.h"

namespace zok::test {

inline int64_t floor_div(int64_t a, int64_t d) {  // d > 0
  const int64_t q = a / d;
  return (a % d != 0 && a < 0) ? q - 1 : q;
}
inline int64_t limit(int64_t v, int64_t lo, int64_t hi) { return v < lo ? lo : v > hi ? hi : v; }

enum class layout_kind { yuy2, rgb, ten_bit };

struct layout_info {
  int layout;
  const char* name;
  layout_kind kind;
  int bytes_per_pixel;
  const colour::writer_constants* writer;  // rgb only
  const colour::reader_constants* reader;  // rgb only
};

// The layout's name and pixel size from the library's one table of them.
constexpr layout_info layout_of(int layout, layout_kind kind,
                                const colour::writer_constants* writer = nullptr,
                                const colour::reader_constants* reader = nullptr) {
  return {layout, pixel_layouts[layout].name, kind, pixel_layouts[layout].bytes_per_pixel, writer,
          reader};
}

inline constexpr layout_info layouts[ZOK_LAYOUT_COUNT] = {
    layout_of(0, layout_kind::yuy2),
    layout_of(1, layout_kind::rgb, &colour::writer_601_studio, &colour::reader_601_studio),
    layout_of(2, layout_kind::rgb, &colour::writer_601_studio, &colour::reader_601_studio),
    layout_of(3, layout_kind::rgb, &colour::writer_601_full, &colour::reader_601_full),
    layout_of(4, layout_kind::rgb, &colour::writer_601_full, &colour::reader_601_full),
    layout_of(5, layout_kind::rgb, &colour::writer_709_studio, &colour::reader_709_studio),
    layout_of(6, layout_kind::rgb, &colour::writer_709_studio, &colour::reader_709_studio),
    layout_of(7, layout_kind::rgb, &colour::writer_709_full, &colour::reader_709_full),
    layout_of(8, layout_kind::rgb, &colour::writer_709_full, &colour::reader_709_full),
    layout_of(9, layout_kind::ten_bit),
};

// (B, G, R) of one pixel by the writer recipes.
inline std::array<uint8_t, 3> reference_bgr(const colour::writer_constants& k, int y, int cb,
                                            int cr) {
  const auto c = [](int64_t v) { return uint8_t(limit(v, 0, 255)); };
  if (!k.full_range) {
    const int64_t b = floor_div(floor_div(int64_t(cb - 128) * k.kb, 256) + 32, 64);
    const int64_t g = floor_div(32 - (floor_div(int64_t(cr - 128) * k.kgr, 256) +
                                      floor_div(int64_t(cb - 128) * k.kgb, 256)),
                                64);
    const int64_t r = floor_div(floor_div(int64_t(cr - 128) * k.kr, 256) + 32, 64);
    return {c(y + b), c(y + g), c(y + r)};
  }
  const int64_t ys = floor_div(int64_t(y) * k.ky, 512);
  const int64_t b = floor_div(int64_t(cb - 128) * k.kb, 256) - 580;
  const int64_t r = floor_div(int64_t(cr - 128) * k.kr, 512) - 580;
  const int64_t g =
      floor_div(int64_t(cb - 128) * k.kgb, 256) + floor_div(int64_t(cr - 128) * k.kgr, 512) + 580;
  return {c(floor_div(ys + b, 32)), c(floor_div(ys - g, 32)), c(floor_div(ys + r, 32))};
}

// The bytes one pixel x occupies in the picture, from its own Y and its pair's Cb, Cr.
// Its first bytes_per_pixel bytes are the pixel's.
inline std::array<uint8_t, 4> reference_pixel_bytes(const layout_info& l, int x, int y, int cb,
                                                    int cr) {
  switch (l.kind) {
    case layout_kind::yuy2: return {uint8_t(y), uint8_t(x % 2 == 0 ? cb : cr), 0, 0};
    case layout_kind::ten_bit: {
      const int w0 = y * 4, w1 = (x % 2 == 0 ? cb : cr) * 4;
      return {uint8_t(w0 & 0xFF), uint8_t(w0 >> 8), uint8_t(w1 & 0xFF), uint8_t(w1 >> 8)};
    }
    case layout_kind::rgb: break;
  }
  const auto p = reference_bgr(*l.writer, y, cb, cr);
  return {p[0], p[1], p[2], p[2]};  // the fourth byte repeats R
}

// Reader recipes: Y' of one pixel, and one chroma sample from the pair sums.
inline int16_t reference_luma(const colour::reader_constants& k, int r, int g, int b) {
  const int64_t t = floor_div(int64_t(r) * k.kyr, 512) - k.yoff +
                    floor_div(int64_t(g) * k.kyg, 512) + floor_div(int64_t(b) * k.kyb, 512);
  return int16_t(limit(floor_div(t, 64), -127, 126));
}

struct chroma_pair {
  int16_t cb, cr;
};
inline chroma_pair reference_chroma(const colour::reader_constants& k, int rs, int gs, int bs,
                                    bool per_product) {
  int64_t cb, cr;
  if (per_product) {
    cb = floor_div(int64_t(bs) * k.kbb, 1024) - floor_div(int64_t(rs) * k.krb, 1024) -
         floor_div(int64_t(gs) * k.kgb, 1024);
    cr = floor_div(int64_t(rs) * k.krr, 1024) - floor_div(int64_t(gs) * k.kgr, 1024) -
         floor_div(int64_t(bs) * k.kbr, 1024);
  } else {
    cb = floor_div(int64_t(bs) * k.kbb - int64_t(rs) * k.krb - int64_t(gs) * k.kgb, 1024);
    cr = floor_div(int64_t(rs) * k.krr - int64_t(gs) * k.kgr - int64_t(bs) * k.kbr, 1024);
  }
  return {int16_t(limit(floor_div(cb + 32, 64), -127, 126)),
          int16_t(limit(floor_div(cr + 32, 64), -127, 126))};
}

// The whole macroblock by the references. Writer: stores rows x width pixels of the 32-byte
// pitch sample area into the picture at row pointer picture + r * stride.
inline void reference_write(const layout_info& l, const uint8_t* area, int width, int rows,
                            uint8_t* picture, int32_t stride) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* s = area + 32 * r;
    uint8_t* line = picture + ptrdiff_t{r} * stride;
    for (int x = 0; x < width; ++x) {
      const auto bytes = reference_pixel_bytes(l, x, s[x], s[24 + x / 2], s[16 + x / 2]);
      for (int i = 0; i < l.bytes_per_pixel; ++i) line[x * l.bytes_per_pixel + i] = bytes[i];
    }
  }
}

// Reader: fills rows 0..rows-1 of the 16 x 32 destination.
inline void reference_read(const layout_info& l, const uint8_t* picture, int32_t stride, int rows,
                           bool per_product, int16_t* destination) {
  for (int r = 0; r < rows; ++r) {
    const uint8_t* line = picture + ptrdiff_t{r} * stride;
    int16_t* out = destination + 32 * r;
    for (int k = 0; k < 8; ++k) {
      int16_t v[4];  // Y'[2k], Cb'[k], Y'[2k+1], Cr'[k]
      if (l.kind == layout_kind::rgb) {
        const uint8_t* p0 = line + 2 * k * l.bytes_per_pixel;
        const uint8_t* p1 = p0 + l.bytes_per_pixel;
        const auto c =
            reference_chroma(*l.reader, p0[2] + p1[2], p0[1] + p1[1], p0[0] + p1[0], per_product);
        v[0] = reference_luma(*l.reader, p0[2], p0[1], p0[0]);
        v[1] = c.cb;
        v[2] = reference_luma(*l.reader, p1[2], p1[1], p1[0]);
        v[3] = c.cr;
      } else {
        for (int i = 0; i < 4; ++i) {
          if (l.kind == layout_kind::yuy2) {
            v[i] = int16_t(limit(line[4 * k + i], 1, 254) - 128);
          } else {
            const int w = line[8 * k + 2 * i] + 256 * line[8 * k + 2 * i + 1];
            v[i] = int16_t(limit(floor_div(w + 2, 4) - 128, -127, 126));
          }
        }
      }
      out[2 * k] = v[0];
      out[24 + k] = v[1];
      out[2 * k + 1] = v[2];
      out[16 + k] = v[3];
    }
  }
}

}  // namespace zok::test
