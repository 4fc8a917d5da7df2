// SPDX-License-Identifier: BSD-2-Clause
// The plain pixel writers: colour values, byte order and the exact set of bytes they store.
#include "pixel/writers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "common/rng.h"
#include "pixel/pixel_reference.h"
#include "zok.h"

namespace zok {
namespace {

using test::layout_info;
using test::layouts;

constexpr zok_pixel_writer plain_writers[10] = {
    plain::write_yuy2,           plain::write_bgrx_601_studio, plain::write_bgr_601_studio,
    plain::write_bgrx_601_full,  plain::write_bgr_601_full,    plain::write_bgrx_709_studio,
    plain::write_bgr_709_studio, plain::write_bgrx_709_full,   plain::write_bgr_709_full,
    plain::write_yuv422_10bit};

struct sample_area {
  alignas(32) uint8_t bytes[16][32] = {};
  // Every pixel of the area the same colour.
  void fill(int y, int cb, int cr) {
    for (auto& row : bytes) {
      std::memset(row, y, 16);
      std::memset(row + 16, cr, 8);
      std::memset(row + 24, cb, 8);
    }
  }
};

// Converts one full macroblock of a single colour and returns pixel 0's bytes.
std::vector<uint8_t> one_pixel(int layout, int y, int cb, int cr) {
  sample_area area;
  area.fill(y, cb, cr);
  uint8_t picture[16 * 64];
  plain_writers[layout](picture, 64, &area.bytes[0][0], 16, 16);
  const int bytes_per_pixel = layouts[layout].bytes_per_pixel;
  return {picture, picture + bytes_per_pixel};
}

TEST(PixelWriters, GreyInTheLumaRangeKeepsY) {
  sample_area area;
  for (int r = 0; r < 16; ++r) {
    for (int x = 0; x < 16; ++x) area.bytes[r][x] = uint8_t(16 * r + x);  // every Y once
    std::memset(&area.bytes[r][16], 128, 16);
  }
  for (int layout : {1, 2, 5, 6}) {
    SCOPED_TRACE(layouts[layout].name);
    uint8_t picture[16 * 64];
    plain_writers[layout](picture, 64, &area.bytes[0][0], 16, 16);
    const int bpp = layouts[layout].bytes_per_pixel;
    for (int y = 0; y < 256; ++y) {
      const uint8_t* p = picture + (y / 16) * 64 + (y % 16) * bpp;
      for (int i = 0; i < bpp; ++i) ASSERT_EQ(p[i], y) << "Y " << y << ", byte " << i;
    }
  }
}

TEST(PixelWriters, KnownColours) {
  struct colour_case {
    int layout, y, cb, cr;
    uint8_t b, g, r;
  };
  const colour_case cases[] = {
      // Grey in the full range: 16 is black, 235 white.
      {3, 16, 128, 128, 0, 0, 0},
      {3, 235, 128, 128, 255, 255, 255},
      {3, 128, 128, 128, 130, 130, 130},
      {4, 16, 128, 128, 0, 0, 0},
      {4, 235, 128, 128, 255, 255, 255},
      {4, 128, 128, 128, 130, 130, 130},
      {7, 16, 128, 128, 0, 0, 0},
      {7, 235, 128, 128, 255, 255, 255},
      {7, 128, 128, 128, 130, 130, 130},
      {8, 16, 128, 128, 0, 0, 0},
      {8, 235, 128, 128, 255, 255, 255},
      {8, 128, 128, 128, 130, 130, 130},
      // A saturated red and the extremes, where results leave 0..255 and are limited.
      {1, 81, 90, 240, 15, 16, 235},
      {2, 81, 90, 240, 15, 16, 235},
      {3, 81, 90, 240, 0, 0, 254},
      {4, 81, 90, 240, 0, 0, 254},
      {1, 255, 255, 255, 255, 124, 255},
      {1, 0, 0, 0, 0, 132, 0},
      {3, 0, 0, 0, 0, 136, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << layouts[c.layout].name << " (" << c.y << ", " << c.cb << ", " << c.cr << ")");
    const auto p = one_pixel(c.layout, c.y, c.cb, c.cr);
    EXPECT_EQ(p[0], c.b);
    EXPECT_EQ(p[1], c.g);
    EXPECT_EQ(p[2], c.r);
    if (p.size() == 4) EXPECT_EQ(p[3], c.r);  // R again in the fourth byte
  }
}

TEST(PixelWriters, PackedYuvByteOrder) {
  sample_area area;
  for (int x = 0; x < 16; ++x) area.bytes[0][x] = uint8_t(x == 1 ? 255 : 10 + x);
  for (int k = 0; k < 8; ++k) {
    area.bytes[0][16 + k] = uint8_t(k == 0 ? 0 : 100 + k);  // Cr
    area.bytes[0][24 + k] = uint8_t(200 + k);               // Cb
  }
  uint8_t yuy2[32], ten_bit[64];
  plain::write_yuy2(yuy2, 32, &area.bytes[0][0], 16, 1);
  plain::write_yuv422_10bit(ten_bit, 64, &area.bytes[0][0], 16, 1);
  const uint8_t first_yuy2[8] = {10, 200, 255, 0, 12, 201, 13, 101};
  EXPECT_EQ(std::memcmp(yuy2, first_yuy2, 8), 0);
  EXPECT_EQ(yuy2[28], 24);   // Y[14]
  EXPECT_EQ(yuy2[29], 207);  // Cb[7]
  EXPECT_EQ(yuy2[31], 107);  // Cr[7]
  // Words Y[0]*4 = 40, Cb[0]*4 = 800, Y[1]*4 = 1020, Cr[0]*4 = 0, little-endian.
  const uint8_t first_ten_bit[8] = {40, 0, 0x20, 0x03, 0xFC, 0x03, 0, 0};
  EXPECT_EQ(std::memcmp(ten_bit, first_ten_bit, 8), 0);
  EXPECT_EQ(ten_bit[62], uint8_t(107 * 4 & 0xFF));
  EXPECT_EQ(ten_bit[63], 107 * 4 >> 8);
}

// Every RGB writer against the 64-bit evaluation of its recipe: all 256 luma values for each
// (Cb, Cr) of a grid that includes both ends and the neutral value.
TEST(PixelWriters, RgbMatchesWideReference) {
  std::vector<int> chroma_values;
  for (int c = 0; c < 256; c += 7) chroma_values.push_back(c);
  for (int c : {1, 127, 128, 129, 254, 255}) chroma_values.push_back(c);
  sample_area area;
  for (int r = 0; r < 16; ++r)
    for (int x = 0; x < 16; ++x) area.bytes[r][x] = uint8_t(16 * r + x);
  for (const layout_info& l : layouts) {
    if (l.kind != test::layout_kind::rgb) continue;
    SCOPED_TRACE(l.name);
    int mismatches = 0;
    for (int cb : chroma_values) {
      for (int cr : chroma_values) {
        for (auto& row : area.bytes) {
          std::memset(row + 16, cr, 8);
          std::memset(row + 24, cb, 8);
        }
        uint8_t picture[16 * 64];
        plain_writers[l.layout](picture, 64, &area.bytes[0][0], 16, 16);
        for (int y = 0; y < 256; ++y) {
          const auto want = test::reference_pixel_bytes(l, y % 2, y, cb, cr);
          const uint8_t* got = picture + (y / 16) * 64 + (y % 16) * l.bytes_per_pixel;
          if (std::memcmp(got, want.data(), l.bytes_per_pixel) != 0 && ++mismatches <= 5) {
            ADD_FAILURE() << "(Y, Cb, Cr) = (" << y << ", " << cb << ", " << cr << "): got "
                          << int(got[0]) << " " << int(got[1]) << " " << int(got[2]) << ", want "
                          << int(want[0]) << " " << int(want[1]) << " " << int(want[2]);
          }
        }
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

// Stores exactly rows x width pixels for every even width, with either stride sign: the whole
// picture buffer, canary around and between the pixels, is compared, and the sample area is
// exactly rows x 32 bytes so that a read of a further row is an out-of-bounds access.
TEST(PixelWriters, StoreExactlyTheCoveredPixels) {
  test::rng gen(test::test_seed());
  for (const layout_info& l : layouts) {
    for (int width = 2; width <= 16; width += 2) {
      for (int rows : {1, 5, 8, 16}) {
        for (int direction : {1, -1}) {
          for (uint8_t canary : {uint8_t{0xA5}, uint8_t{0x5A}}) {
            SCOPED_TRACE(::testing::Message() << l.name << " width " << width << " rows " << rows
                                              << " stride sign " << direction << " canary "
                                              << int(canary) << " seed " << test::test_seed());
            // Random samples everywhere, so samples outside the width would show if they leaked.
            std::vector<uint8_t> area(size_t(rows) * 32);
            for (auto& b : area) b = gen.byte();
            const int pitch = 16 * l.bytes_per_pixel + 7;  // odd slack after each row
            const int32_t stride = direction * pitch;
            std::vector<uint8_t> got(size_t(16 + 16 * pitch + 16), canary);
            std::vector<uint8_t> want = got;
            const size_t top = direction > 0 ? 16 : 16 + size_t(rows - 1) * pitch;
            plain_writers[l.layout](got.data() + top, stride, area.data(), width, rows);
            test::reference_write(l, area.data(), width, rows, want.data() + top, stride);
            ASSERT_EQ(got, want);
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace zok
