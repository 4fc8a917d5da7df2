// SPDX-License-Identifier: BSD-2-Clause
// The plain pixel readers, both chroma arithmetics: level shift and limits, colour values, the
// difference between the two roundings, and the exact bytes read and values written.
#include "pixel/readers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/kernels.h"
#include "common/kernel_level.h"
#include "common/rng.h"
#include "pixel/pixel_kernels.h"
#include "pixel/pixel_reference.h"
#include "zok.h"

namespace zok {
namespace {

using test::layout_info;
using test::layouts;

// The plain readers of the two chroma arithmetics: the whole sum (the portable row) and each
// product rounded on its own (the level-1 row; it has the per-product arithmetic for the RGB
// layouts only, the others read the same at every level).
const zok_pixel_reader* const plain_readers = pixel_reader_rows[portable_row];
const zok_pixel_reader* const per_product_readers = pixel_reader_rows[level1_row];

struct mb_input {
  alignas(16) int16_t values[16][32];
  explicit mb_input(int16_t canary = 0x7A5A) {
    for (auto& row : values)
      for (auto& v : row) v = canary;
  }
  bool operator==(const mb_input& o) const {
    return std::memcmp(values, o.values, sizeof values) == 0;
  }
};

// A 16 x 16 picture of one RGB colour in the layout's byte order, rows packed.
std::vector<uint8_t> flat_rgb(const layout_info& l, int r, int g, int b) {
  std::vector<uint8_t> picture(size_t(16) * 16 * l.bytes_per_pixel, 0x33);
  for (size_t p = 0; p < picture.size(); p += l.bytes_per_pixel) {
    picture[p] = uint8_t(b);
    picture[p + 1] = uint8_t(g);
    picture[p + 2] = uint8_t(r);
  }
  return picture;
}

// Every value of every row is one of (Y', Cr', Cb') here.
void expect_flat(const mb_input& got, int16_t y, int16_t cb, int16_t cr) {
  for (int r = 0; r < 16; ++r) {
    for (int i = 0; i < 32; ++i) {
      const int16_t want = i < 16 ? y : i < 24 ? cr : cb;
      ASSERT_EQ(got.values[r][i], want) << "row " << r << ", value " << i;
    }
  }
}

TEST(PixelReaders, PackedYuvLevelShiftAndLimits) {
  struct byte_case {
    uint8_t byte;
    int16_t value;
  };
  for (const byte_case c :
       {byte_case{0, -127}, {1, -127}, {2, -126}, {128, 0}, {254, 126}, {255, 126}}) {
    SCOPED_TRACE(::testing::Message() << "byte " << int(c.byte));
    std::vector<uint8_t> picture(16 * 32, c.byte);
    mb_input got;
    plain::read_yuy2(picture.data(), 32, &got.values[0][0], 16, 16);
    expect_flat(got, c.value, c.value, c.value);
  }
  struct word_case {
    uint16_t word;
    int16_t value;
  };
  for (const word_case c : {word_case{0, -127},
                            {5, -127},
                            {6, -126},
                            {512, 0},
                            {1013, 125},
                            {1014, 126},
                            {1017, 126},
                            {1018, 126},
                            {1023, 126},
                            {65535, 126}}) {
    SCOPED_TRACE(::testing::Message() << "word " << c.word);
    std::vector<uint8_t> picture(16 * 64);
    for (size_t i = 0; i < picture.size(); i += 2) {
      picture[i] = uint8_t(c.word & 0xFF);
      picture[i + 1] = uint8_t(c.word >> 8);
    }
    mb_input got;
    plain::read_yuv422_10bit(picture.data(), 64, &got.values[0][0], 16, 16);
    expect_flat(got, c.value, c.value, c.value);
  }
}

TEST(PixelReaders, PackedYuvSampleOrder) {
  uint8_t yuy2[32];
  uint8_t ten_bit[64];
  for (int i = 0; i < 32; ++i) {
    yuy2[i] = uint8_t(40 + 5 * i);
    const int word = 4 * (40 + 5 * i) + 1;  // rounds down to the same 8-bit value
    ten_bit[2 * i] = uint8_t(word & 0xFF);
    ten_bit[2 * i + 1] = uint8_t(word >> 8);
  }
  for (int layout : {0, 9}) {
    SCOPED_TRACE(layouts[layout].name);
    mb_input got;
    plain_readers[layout](layout == 0 ? static_cast<const void*>(yuy2) : ten_bit, 0,
                          &got.values[0][0], 16, 1);
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(got.values[0][2 * k], 40 + 5 * (4 * k) - 128) << "Y " << 2 * k;
      EXPECT_EQ(got.values[0][24 + k], 40 + 5 * (4 * k + 1) - 128) << "Cb " << k;
      EXPECT_EQ(got.values[0][2 * k + 1], 40 + 5 * (4 * k + 2) - 128) << "Y " << 2 * k + 1;
      EXPECT_EQ(got.values[0][16 + k], 40 + 5 * (4 * k + 3) - 128) << "Cr " << k;
    }
    EXPECT_EQ(got.values[1][0], 0x7A5A);  // one row only
  }
}

TEST(PixelReaders, KnownColours) {
  struct colour_case {
    int layout;
    uint8_t r, g, b;
    int16_t y, cb, cr;
  };
  const colour_case cases[] = {
      // Grey in the luma range keeps its value, limited to -127..126.
      {1, 16, 16, 16, -112, 0, 0},
      {1, 128, 128, 128, 0, 0, 0},
      {1, 255, 255, 255, 126, 0, 0},
      {1, 0, 0, 0, -127, 0, 0},
      {2, 16, 16, 16, -112, 0, 0},
      {5, 128, 128, 128, 0, 0, 0},
      {6, 255, 255, 255, 126, 0, 0},
      {5, 0, 0, 0, -127, 0, 0},
      // Grey in the full range is compressed to 16..235.
      {3, 0, 0, 0, -112, 0, 0},
      {3, 255, 255, 255, 107, 0, 0},
      {3, 128, 128, 128, -2, 0, 0},
      {4, 0, 0, 0, -112, 0, 0},
      {7, 255, 255, 255, 107, 0, 0},
      {8, 128, 128, 128, -2, 0, 0},
      // Pure red: Cr' beyond the limit in the luma range.
      {1, 255, 0, 0, -52, -44, 126},
      {2, 255, 0, 0, -52, -44, 126},
      {3, 255, 0, 0, -47, -38, 112},
      {4, 255, 0, 0, -47, -38, 112},
  };
  for (const auto& c : cases) {
    for (const bool per_product : {false, true}) {
      SCOPED_TRACE(::testing::Message()
                   << layouts[c.layout].name << " (" << int(c.r) << ", " << int(c.g) << ", "
                   << int(c.b) << ")" << (per_product ? " per product" : " whole sum"));
      const auto picture = flat_rgb(layouts[c.layout], c.r, c.g, c.b);
      mb_input got;
      (per_product ? per_product_readers : plain_readers)[c.layout](
          picture.data(), 16 * layouts[c.layout].bytes_per_pixel, &got.values[0][0], 16, 16);
      expect_flat(got, c.y, c.cb, c.cr);
    }
  }
}

// The pair (12, 0, 50) sits where the two chroma roundings part: Cb' is 24 when every product
// is rounded down by itself and 23 when the sum is, which the level rows must keep apart.
TEST(PixelReaders, ChromaRoundingByLevel) {
  const auto picture = flat_rgb(layouts[1], 12, 0, 50);
  for (int row : test::rows_here()) {
    SCOPED_TRACE(::testing::Message() << "kernel row " << row);
    mb_input got;
    pixel_reader_rows[row][1](picture.data(), 64, &got.values[0][0], 16, 16);
    EXPECT_EQ(got.values[0][24], row < 2 ? 24 : 23);
    EXPECT_EQ(got.values[0][16], 2);
    EXPECT_EQ(got.values[15][31], row < 2 ? 24 : 23);
  }
}

// Random pictures through both arithmetics: each matches the 64-bit evaluation of its recipe,
// luma agrees, and the whole-sum chroma is the per-product one or 1 below it.
TEST(PixelReaders, RgbMatchesWideReference) {
  test::rng gen(test::test_seed());
  for (const layout_info& l : layouts) {
    if (l.kind != test::layout_kind::rgb) continue;
    int lower = 0;
    for (int i = 0; i < 200; ++i) {
      SCOPED_TRACE(::testing::Message()
                   << l.name << " case " << i << " seed " << test::test_seed());
      std::vector<uint8_t> picture(size_t(16) * 16 * l.bytes_per_pixel);
      for (auto& b : picture) {
        // Mostly random, some cases from the extremes only.
        b = i % 4 == 3 ? uint8_t(gen.byte() & 1 ? 255 : 0) : gen.byte();
      }
      const int32_t stride = 16 * l.bytes_per_pixel;
      mb_input whole, per, want_whole, want_per;
      plain_readers[l.layout](picture.data(), stride, &whole.values[0][0], 16, 16);
      per_product_readers[l.layout](picture.data(), stride, &per.values[0][0], 16, 16);
      test::reference_read(l, picture.data(), stride, 16, false, &want_whole.values[0][0]);
      test::reference_read(l, picture.data(), stride, 16, true, &want_per.values[0][0]);
      ASSERT_TRUE(whole == want_whole);
      ASSERT_TRUE(per == want_per);
      for (int r = 0; r < 16; ++r) {
        for (int v = 0; v < 32; ++v) {
          const int difference = per.values[r][v] - whole.values[r][v];
          if (v < 16) ASSERT_EQ(difference, 0) << "luma at row " << r << ", value " << v;
          ASSERT_TRUE(difference == 0 || difference == 1) << "row " << r << ", value " << v;
          lower += difference;
        }
      }
    }
    EXPECT_GT(lower, 0) << l.name << ": the two roundings never differed";
  }
}

TEST(PixelReaders, FourthByteIsIgnored) {
  test::rng gen(test::test_seed());
  for (int layout : {1, 3, 5, 7}) {
    SCOPED_TRACE(layouts[layout].name);
    std::vector<uint8_t> picture(16 * 64);
    for (auto& b : picture) b = gen.byte();
    auto other = picture;
    for (size_t p = 3; p < other.size(); p += 4) other[p] = uint8_t(~other[p]);
    for (const auto* readers : {plain_readers, per_product_readers}) {
      mb_input a, b;
      readers[layout](picture.data(), 64, &a.values[0][0], 16, 16);
      readers[layout](other.data(), 64, &b.values[0][0], 16, 16);
      EXPECT_TRUE(a == b);
    }
  }
}

// Every layout and row count, both stride signs: the source holds exactly the bytes the reader
// may read (a further read is an out-of-bounds access), rows 0..rows-1 are filled with the
// reference values and rows rows..15 keep their canary.
TEST(PixelReaders, ReadAndFillExactlyTheirRows) {
  test::rng gen(test::test_seed());
  for (const layout_info& l : layouts) {
    for (int rows = 1; rows <= 16; ++rows) {
      for (int direction : {1, -1}) {
        for (const bool per_product : {false, true}) {
          SCOPED_TRACE(::testing::Message() << l.name << " rows " << rows << " stride sign "
                                            << direction << (per_product ? " per product" : ""));
          const int row_bytes = 16 * l.bytes_per_pixel;
          const int32_t pitch = row_bytes + 5;
          std::vector<uint8_t> picture(size_t(rows - 1) * pitch + row_bytes);
          for (auto& b : picture) b = gen.byte();
          const uint8_t* top =
              direction > 0 ? picture.data() : picture.data() + size_t(rows - 1) * pitch;
          mb_input got, want;
          (per_product ? per_product_readers : plain_readers)[l.layout](
              top, direction * pitch, &got.values[0][0], 16, rows);
          test::reference_read(l, top, direction * pitch, rows,
                               per_product && l.kind == test::layout_kind::rgb, &want.values[0][0]);
          ASSERT_TRUE(got == want);
        }
      }
    }
  }
}

TEST(PixelReaders, UnalignedYuy2Rows) {
  test::rng gen(test::test_seed());
  std::vector<uint8_t> buffer(16 + 16 * 48);
  for (auto& b : buffer) b = gen.byte();
  for (int offset = 0; offset < 16; ++offset) {
    for (int32_t stride : {32, 33, 40, 47}) {
      SCOPED_TRACE(::testing::Message() << "offset " << offset << " stride " << stride);
      mb_input got, want;
      plain::read_yuy2(buffer.data() + offset, stride, &got.values[0][0], 16, 16);
      test::reference_read(layouts[0], buffer.data() + offset, stride, 16, false,
                           &want.values[0][0]);
      ASSERT_TRUE(got == want);
    }
  }
}

}  // namespace
}  // namespace zok
