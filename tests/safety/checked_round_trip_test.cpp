// SPDX-License-Identifier: BSD-2-Clause
// The accepted paths of the checked layer: it passes exactly what the raw entry points would
// get, keeps frames within the destination and decodes pictures of exactly the probed size.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "safety/frames.h"
#include "zok.hpp"

namespace {

using zok::error;
using zok::test::canary_buffer;

// Reverses the row order of a picture of packed rows.
std::vector<uint8_t> flip_rows(const std::vector<uint8_t>& picture, size_t row_bytes) {
  // The picture size must be a whole multiple of row_bytes, and row_bytes must not be zero. A
  // leftover part of a row would not be copied and would stay zero in the result.
  std::vector<uint8_t> flipped(picture.size());
  const size_t rows = picture.size() / row_bytes;
  for (size_t r = 0; r < rows; ++r) {
    // Row r lands at rows - 1 - r, so with 120 rows, row 0 goes to 119 and row 119 to 0. Flipping
    // twice restores the picture, which lets the decode test undo a bottom-up result.
    std::copy_n(picture.begin() + ptrdiff_t(r * row_bytes), row_bytes,
                flipped.begin() + ptrdiff_t((rows - 1 - r) * row_bytes));
  }
  return flipped;
}

// Format ids count from 1, so the tests look them up at formats[id - 1]. The capacity is given per
// macroblock, and the test adds the header size to get the byte count.
struct encode_case {
  int32_t format_id;
  int32_t layout;
  int32_t capacity_per_macroblock;  // 16 is the minimum
  int32_t quality;
  uint32_t flags;
};

// Encodes each picture three times, through the checked call, the raw entry point and the checked
// call on a bottom-up copy. The first result is the reference for the other two, and its bytes are
// then probed.
TEST(CheckedRoundTrip, EncodeMatchesTheRawEntryPointAndStaysWithinCapacity) {
  const encode_case cases[] = {
      {11, ZOK_LAYOUT_YUY2, 16, 4, 0},             // the minimum capacity
      {11, ZOK_LAYOUT_BGR_601_STUDIO, 300, 4, 0},  // room to spare
      {11, ZOK_LAYOUT_YUV422_10BIT, 40, 2, 0},     // quality below 4
      {16, ZOK_LAYOUT_BGRX_709_FULL, 24, 9, ZOK_ENCODE_FRAME_DCT_ONLY},
      {2, ZOK_LAYOUT_YUY2, 16, 4, 0},              // partial bottom row
      {10, ZOK_LAYOUT_BGR_709_STUDIO, 17, 25, 0},  // odd capacity
  };
  for (const auto& c : cases) {
    const zok::format& f = zok::formats[c.format_id - 1];
    SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height << " layout " << c.layout
                                      << " capacity/MB " << c.capacity_per_macroblock);
    const int32_t row_bytes = f.width * zok::layout_bytes_per_pixel(c.layout);
    const std::vector<uint8_t> picture =
        zok::test::seeded_picture(f.width, f.height, c.layout, zok::test::test_seed());
    // The whole sum is formed in int32_t before the cast, so a larger format or capacity in the
    // table must still fit that type.
    const size_t capacity = size_t(f.header_size + c.capacity_per_macroblock * f.macroblocks);

    // The inner bytes start as the canary value 0xA5, with 64 guard bytes on either side.
    canary_buffer checked(capacity);
    const auto r =
        zok::encode(zok::top_down(std::span<const uint8_t>(picture), row_bytes, c.layout), f.width,
                    f.height, checked.inner(), c.quality, c.flags);
    // The value is a frame length only on success, and the comparisons below use it as their
    // range, so the test stops here on an error.
    ASSERT_TRUE(r) << zok::message(r.err);
    // This checks the length the call reports. The guards on the next line check where it really
    // wrote, since a call could report a fitting length and still write outside.
    EXPECT_LE(size_t(r.value), capacity);
    EXPECT_TRUE(checked.guards_intact());

    std::vector<uint8_t> raw(capacity);
    // Value initialization zeroes the fields that are not set below.
    zok_encode_param p{};
    p.flags = c.flags;
    p.picture = picture.data();
    p.stride = row_bytes;
    p.bytes_per_pixel = zok::layout_bytes_per_pixel(c.layout);
    p.pixel_layout = uintptr_t(c.layout);
    p.destination = raw.data();
    p.capacity = int32_t(capacity);
    p.width = f.width;
    p.height = f.height;
    p.quality = c.quality;
    // Equal lengths are needed first, because the byte comparison below runs over r.value bytes
    // only.
    ASSERT_EQ(zok_encode(&p), r.value);
    // The header's last byte is padding that the encoder leaves as it found it.
    const size_t padding = size_t(f.header_size - 1);
    // The raw buffer began as zeros and the checked one as 0xA5, so this untouched byte would
    // differ between two otherwise equal frames. Copying it over takes it out of the comparison.
    raw[padding] = checked.inner()[padding];
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + r.value, checked.inner().begin()));

    // The same picture stored bottom-up gives the same frame.
    const std::vector<uint8_t> flipped = flip_rows(picture, size_t(row_bytes));
    std::vector<uint8_t> from_bottom_up(capacity);
    // The height is passed as well because the top row of a bottom-up picture is the last one in
    // memory, at (height - 1) * row_bytes.
    const auto b = zok::encode(
        zok::bottom_up(std::span<const uint8_t>(flipped), row_bytes, c.layout, f.height), f.width,
        f.height, from_bottom_up, c.quality, c.flags);
    ASSERT_TRUE(b) << zok::message(b.err);
    ASSERT_EQ(b.value, r.value);
    // This buffer also began as zeros, so its padding byte needs the same treatment as the raw
    // one.
    from_bottom_up[padding] = checked.inner()[padding];
    EXPECT_TRUE(std::equal(from_bottom_up.begin(), from_bottom_up.begin() + b.value,
                           checked.inner().begin()));

    // The probe sees just the bytes of the frame, without the unused rest of the capacity, so
    // byte_count has to agree with the length the encoder returned.
    const auto info = zok::probe(checked.inner().first(size_t(r.value)));
    ASSERT_TRUE(info) << zok::message(info.err);
    EXPECT_EQ(info.value.format_id, c.format_id);
    EXPECT_EQ(info.value.byte_count, r.value);
    // The requested quality is a lower bound after clamping: 2 counts as 4, 9 stays 9 and 25
    // counts as 19. A higher value in the frame is accepted.
    EXPECT_GE(info.value.quality, std::clamp(c.quality, 4, 19));
  }
}

// For each format, size mode and layout, the same frame is decoded into two differently filled
// buffers, through the raw entry point and bottom-up. All the results must agree.
TEST(CheckedRoundTrip, DecodeWritesExactlyThePictureInEveryMode) {
  const uint32_t mode_cases[] = {
      0,
      ZOK_DECODE_HALF_WIDTH,
      ZOK_DECODE_QUARTER,
      ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD,
      ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD,
      ZOK_DECODE_HALF_HEIGHT,
  };
  const int32_t layouts[] = {ZOK_LAYOUT_YUY2, ZOK_LAYOUT_BGR_601_FULL, ZOK_LAYOUT_BGRX_709_STUDIO,
                             ZOK_LAYOUT_YUV422_10BIT};
  for (int32_t id : {11, 2}) {
    const zok::format& f = zok::formats[id - 1];
    const std::vector<uint8_t> source =
        zok::test::seeded_picture(f.width, f.height, ZOK_LAYOUT_YUY2, zok::test::test_seed());
    // encode_picture returns an empty vector when the call is refused, hence the check before the
    // frame is used.
    const std::vector<uint8_t> frame = zok::test::encode_picture(
        source, f.width, f.height, ZOK_LAYOUT_YUY2, size_t(zok::minimum_capacity(f)) * 3);
    ASSERT_FALSE(frame.empty());
    for (uint32_t flags : mode_cases) {
      for (int32_t layout : layouts) {
        SCOPED_TRACE(::testing::Message() << "id " << id << " flags 0x" << std::hex << flags
                                          << " layout " << std::dec << layout);
        // The size depends on the flags, so the buffers and their guards fit the reduced picture
        // and not the coded one.
        const zok::picture_size size = zok::decoded_size(f, flags);
        const int32_t row_bytes = size.width * zok::layout_bytes_per_pixel(layout);
        const size_t bytes = size_t(row_bytes) * size_t(size.height);
        // Two pictures with different fill bytes decode alike only where every byte is
        // written; guards around them show that nothing outside is.
        canary_buffer zeros(bytes, 64, 0x00), ones(bytes, 64, 0xFF);
        ASSERT_EQ(zok::decode(frame, zok::top_down(zeros.inner(), row_bytes, layout), flags),
                  error::none);
        ASSERT_EQ(zok::decode(frame, zok::top_down(ones.inner(), row_bytes, layout), flags),
                  error::none);
        EXPECT_TRUE(zeros.guards_intact());
        EXPECT_TRUE(ones.guards_intact());
        EXPECT_TRUE(std::equal(zeros.inner().begin(), zeros.inner().end(), ones.inner().begin()));
        // The checked call hands the raw entry point the same picture.
        const std::vector<uint8_t> raw = zok::test::raw_decode(frame, layout, flags);
        // This form of std::equal reads as many bytes from the second range as the first one has.
        // Both sizes come from decoded_size and the same bytes per pixel, so it stays inside the
        // buffer.
        EXPECT_TRUE(std::equal(raw.begin(), raw.end(), zeros.inner().begin()));
        // Bottom-up, the same rows land in reverse order.
        canary_buffer bottom_up(bytes);
        ASSERT_EQ(
            zok::decode(frame, zok::bottom_up(bottom_up.inner(), row_bytes, layout, size.height),
                        flags),
            error::none);
        EXPECT_TRUE(bottom_up.guards_intact());
        const std::vector<uint8_t> flipped(bottom_up.inner().begin(), bottom_up.inner().end());
        EXPECT_EQ(flip_rows(flipped, size_t(row_bytes)), raw);
      }
    }
  }
}

TEST(CheckedRoundTrip, FrameWithoutDataDecodesFlat) {
  // Slices of zero bits decode as flat blocks of sample 128: in YUY2 every byte is 128.
  for (int32_t id : {11, 2, 4}) {
    for (uint32_t flags : {0u, uint32_t{ZOK_DECODE_HALF_WIDTH}, uint32_t{ZOK_DECODE_QUARTER}}) {
      SCOPED_TRACE(::testing::Message() << "id " << id << " flags 0x" << std::hex << flags);
      // Each slice holds two zero bytes, so the entries of the slice table rise in steps of 2.
      const std::vector<uint8_t> frame = zok::test::synthetic_frame(id, 2);
      const zok::picture_size size = zok::decoded_size(zok::formats[id - 1], flags);
      // YUY2 takes 2 bytes per pixel. The buffer starts as 0xA5, which is 165, so a byte the
      // decoder leaves out cannot pass for 128.
      canary_buffer picture(size_t(size.width) * 2 * size_t(size.height));
      ASSERT_EQ(zok::decode(frame, zok::top_down(picture.inner(), size.width * 2, ZOK_LAYOUT_YUY2),
                            flags),
                error::none);
      EXPECT_TRUE(picture.guards_intact());
      EXPECT_TRUE(std::all_of(picture.inner().begin(), picture.inner().end(),
                              [](uint8_t b) { return b == 128; }));
    }
  }
}

}  // namespace
