// SPDX-License-Identifier: BSD-2-Clause
// The C helpers of zok.h (version, the 21 sizes, the minimum capacity), called from C through
// header_c_test.c, against the library's own format table and against zok_encode itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "common/rng.h"
#include "encoder/encode_frame.h"
#include "format/format_table.h"
#include "zok.h"

extern "C" {
struct zok_c_format_row {
  int32_t format_id, width, height, slices, minimum_capacity;
};
int zok_c_format_rows(zok_c_format_row* rows, int count);
int32_t zok_c_format_id(int32_t width, int32_t height);
int32_t zok_c_minimum_capacity(int32_t width, int32_t height);
int zok_c_format_size(int32_t format_id, int32_t* width, int32_t* height);
int32_t zok_c_version(void);
}

namespace zok {
namespace {

TEST(CHelpers, VersionNumberCombinesTheParts) {
  EXPECT_EQ(zok_c_version(), ZOK_VERSION);
  EXPECT_EQ(ZOK_VERSION / 10000, ZOK_VERSION_MAJOR);
  EXPECT_EQ(ZOK_VERSION / 100 % 100, ZOK_VERSION_MINOR);
  EXPECT_EQ(ZOK_VERSION % 100, ZOK_VERSION_PATCH);
  EXPECT_LT(ZOK_VERSION_MINOR, 100);
  EXPECT_LT(ZOK_VERSION_PATCH, 100);
}

TEST(CHelpers, FormatListMatchesTheLibraryTable) {
  zok_c_format_row rows[ZOK_FORMAT_COUNT + 1] = {};
  ASSERT_EQ(zok_c_format_rows(rows, ZOK_FORMAT_COUNT + 1), ZOK_FORMAT_COUNT);
  ASSERT_EQ(ZOK_FORMAT_COUNT, format_count);
  for (int i = 0; i < ZOK_FORMAT_COUNT; ++i) {
    const zok_c_format_row& c = rows[i];
    SCOPED_TRACE(::testing::Message() << "format " << c.format_id);
    const format_info& f = format_by_id(uint32_t(i + 1));
    EXPECT_EQ(c.format_id, f.format_id);
    EXPECT_EQ(c.width, f.width);
    EXPECT_EQ(c.height, f.height);
    EXPECT_EQ(c.slices, f.slice_count);
    EXPECT_EQ(ZOK_HEADER_BYTES(c.slices), f.header_size);
    EXPECT_EQ(ZOK_MACROBLOCKS(c.width, c.height), macroblock_count(f));
    EXPECT_EQ(c.minimum_capacity, minimum_capacity(f));
    EXPECT_EQ(zok_c_minimum_capacity(c.width, c.height), minimum_capacity(f));
    EXPECT_EQ(zok_c_format_id(c.width, c.height), f.format_id);
    int32_t width = 0, height = 0;
    EXPECT_EQ(zok_c_format_size(c.format_id, &width, &height), 1);
    EXPECT_EQ(width, f.width);
    EXPECT_EQ(height, f.height);
    // The entry point names the same format.
    zok_encode_param p{};
    p.width = c.width;
    p.height = c.height;
    EXPECT_EQ(zok_encode(&p), c.format_id);
  }
  struct size_case {
    int32_t width, height;
  };
  for (const size_case s : {size_case{720, 487}, size_case{0, 0}, size_case{-720, 480},
                            size_case{480, 720}, size_case{1920, 1088}, size_case{16, 16}}) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    EXPECT_EQ(zok_c_format_id(s.width, s.height), 0);
    EXPECT_EQ(zok_c_minimum_capacity(s.width, s.height), 0);
  }
  for (const int32_t id : {0, 22, -1, 255}) {
    int32_t width = -7, height = -7;
    EXPECT_EQ(zok_c_format_size(id, &width, &height), 0) << id;
    EXPECT_EQ(width, -7);
    EXPECT_EQ(height, -7);
  }
}

// The minimum is the encoder's own threshold: a noise picture (the hardest to fit) encodes at
// exactly the minimum without writing past it, and one byte less is refused untouched.
TEST(CHelpers, MinimumCapacityIsWhereEncodingStartsToSucceed) {
  test::rng gen(test::test_seed());
  constexpr size_t guard = 64;
  constexpr uint8_t canary = 0xA5;
  for (int32_t id = 1; id <= ZOK_FORMAT_COUNT; ++id) {
    int32_t width = 0, height = 0;
    ASSERT_EQ(zok_c_format_size(id, &width, &height), 1);
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 2);
    for (uint8_t& b : picture) b = gen.byte();
    const int32_t minimum = zok_c_minimum_capacity(width, height);
    for (const int32_t capacity : {minimum - 1, minimum}) {
      std::vector<uint8_t> destination(size_t(capacity) + guard, canary);
      zok_encode_param p{};
      p.picture = picture.data();
      p.stride = width * 2;
      p.bytes_per_pixel = 2;
      p.pixel_layout = ZOK_LAYOUT_YUY2;
      p.destination = destination.data();
      p.capacity = capacity;
      p.width = width;
      p.height = height;
      p.quality = 4;
      const int32_t length = zok_encode(&p);
      if (capacity < minimum) {
        EXPECT_EQ(length, 0);
        EXPECT_TRUE(std::all_of(destination.begin(), destination.end(),
                                [](uint8_t b) { return b == canary; }));
      } else {
        EXPECT_GT(length, ZOK_HEADER_BYTES(format_by_id(uint32_t(id)).slice_count));
        EXPECT_LE(length, capacity);
        EXPECT_TRUE(std::all_of(destination.begin() + capacity, destination.end(),
                                [](uint8_t b) { return b == canary; }));
      }
    }
  }
}

}  // namespace
}  // namespace zok
