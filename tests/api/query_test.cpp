// SPDX-License-Identifier: BSD-2-Clause
// Query mode, the format lookups of both entry points and the record layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "format/format_table.h"
#include "zok.h"

extern "C" int zok_header_c_probe(void);

namespace {

// A frame header with a slice table whose last entry is byte_count and a first slice byte.
std::vector<uint8_t> query_frame(uint8_t format_id, int slices, uint32_t byte_count,
                                 uint8_t first_byte) {
  std::vector<uint8_t> f(3 * slices + 8 + 2, 0);
  std::memcpy(f.data(), "ZOK", 3);
  f[3] = format_id;
  const uint32_t start = uint32_t(3 * slices + 8);
  for (int s = 0; s <= slices; ++s) {
    const uint32_t v = s == slices ? byte_count : start;
    f[4 + 3 * s] = uint8_t(v >> 16);
    f[5 + 3 * s] = uint8_t(v >> 8);
    f[6 + 3 * s] = uint8_t(v);
  }
  f[start] = first_byte;
  return f;
}

zok_decode_param query(const std::vector<uint8_t>& frame, uint32_t flags) {
  zok_decode_param p{};
  p.flags = flags | ZOK_DECODE_QUERY;
  p.frame = frame.data();
  p.info_code = -1;
  zok_decode(&p);
  return p;
}

TEST(Query, SizeFollowsFlags) {
  struct query_case {
    uint32_t flags;
    int32_t width, height;
  };
  const query_case cases[] = {
      {0, 1920, 1080},
      {ZOK_DECODE_HALF_WIDTH, 960, 1080},
      {ZOK_DECODE_HALF_WIDTH | ZOK_DECODE_HALF_HEIGHT, 960, 540},
      {ZOK_DECODE_HALF_HEIGHT, 1920, 1080},  // half height alone has no effect
      {ZOK_DECODE_EIGHTH_A, 240, 135},
      {ZOK_DECODE_EIGHTH_B, 240, 135},
      {ZOK_DECODE_EIGHTH_A | ZOK_DECODE_HALF_WIDTH, 240, 135},
      {ZOK_DECODE_EIGHTH_B | ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD, 240, 135},
      {ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_SLICES(5), 960, 540},
  };
  const auto frame = query_frame(8, 20, 123456, 0x35);
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags);
    const zok_decode_param p = query(frame, c.flags);
    EXPECT_EQ(p.width, c.width);
    EXPECT_EQ(p.height, c.height);
    EXPECT_EQ(p.info_code, 2);
    EXPECT_EQ(p.byte_count, 123456);
    EXPECT_EQ(p.quality, 3 + 4);
  }
}

TEST(Query, OddHeightAndUnknownIds) {
  const auto ntsc = query_frame(2, 8, 1000, 0xF0);
  const zok_decode_param p = query(ntsc, ZOK_DECODE_EIGHTH_A);
  EXPECT_EQ(p.width, 90);
  EXPECT_EQ(p.height, 60);
  EXPECT_EQ(p.quality, 19);
  for (uint8_t id : {0, 11, 22, 200}) {
    SCOPED_TRACE(int(id));
    const auto frame = query_frame(id, 8, 4242, 0);
    const zok_decode_param q = query(frame, 0);
    EXPECT_EQ(q.width, 160);
    EXPECT_EQ(q.height, 120);
    EXPECT_EQ(q.byte_count, 4242);  // entry 8: an 8-slice table
    EXPECT_EQ(q.quality, 4);
    EXPECT_EQ(q.info_code, 2);
  }
}

// A damaged entry 0 never makes the query read outside the frame's own length (entry S): an
// offset below the header reads the header's first slice byte, as the decoder does; one at or
// past the end reads as 0. The frame is exactly entry S bytes long, so the address checker
// sees any byte read beyond it.
TEST(Query, DamagedFirstEntryStaysInsideTheFrame) {
  struct entry_case {
    uint32_t entry0;
    int32_t quality;
  };
  const entry_case cases[] = {{0, 0xB + 4}, {31, 0xB + 4}, {32, 0xB + 4}, {33, 0x7 + 4},
                              {34, 4},      {35, 4},       {0xFFFFFF, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry0);
    auto frame = query_frame(1, 8, 34, 0xB5);  // 720x480: header 32, one two-byte slice
    frame.resize(34);
    frame.shrink_to_fit();
    frame[33] = 0x70;
    frame[4] = uint8_t(c.entry0 >> 16);
    frame[5] = uint8_t(c.entry0 >> 8);
    frame[6] = uint8_t(c.entry0);
    EXPECT_EQ(query(frame, 0).quality, c.quality);
  }
}

TEST(Encode, FormatIdWithoutDestination) {
  struct size_case {
    int32_t width, height, result;
  };
  const size_case cases[] = {{720, 486, 2}, {160, 120, 11}, {720, 487, 0}, {1920, 1080, 8},
                             {0, 0, 0},     {-720, 486, 0}, {704, 576, 21}};
  for (const auto& c : cases) {
    zok_encode_param e{};
    e.width = c.width;
    e.height = c.height;
    e.pixel_layout = 12345;  // never dereferenced without a destination
    EXPECT_EQ(zok_encode(&e), c.result) << c.width << "x" << c.height;
  }
  EXPECT_EQ(zok_header_c_probe(), 2);
}

TEST(Encode, UnsupportedSizeWritesNothing) {
  std::vector<uint8_t> picture(720 * 487 * 2, 0x80), destination(1 << 20, 0xA5);
  zok_encode_param e{};
  e.picture = picture.data();
  e.stride = 1440;
  e.bytes_per_pixel = 2;
  e.destination = destination.data();
  e.capacity = int32_t(destination.size());
  e.width = 720;
  e.height = 487;
  e.quality = 4;
  EXPECT_EQ(zok_encode(&e), 0);
  for (uint8_t b : destination) ASSERT_EQ(b, 0xA5);
}

}  // namespace
