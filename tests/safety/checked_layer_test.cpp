// SPDX-License-Identifier: BSD-2-Clause
// The checked C++ layer: its format table, frame validation and picture and capacity checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "encoder/encode_frame.h"
#include "format/format_table.h"
#include "safety/frames.h"
#include "zok.hpp"

namespace {

using zok::error;
using zok::test::canary_buffer;
using zok::test::store_be24;
using zok::test::synthetic_frame;

// Ids run from 1 to 21 while the public table is indexed from 0, so id 1 sits at formats[0]. Each
// public entry is checked field by field against the internal table, so a size, slice count or
// header size changed in one table alone fails here.
TEST(CheckedLayer, FormatTableMatchesTheLibrary) {
  for (int32_t id = 1; id <= 21; ++id) {
    SCOPED_TRACE(id);
    const zok::format& f = zok::formats[id - 1];
    const zok::format_info& internal = zok::format_by_id(uint32_t(id));
    EXPECT_EQ(f.format_id, id);
    EXPECT_EQ(f.width, internal.width);
    EXPECT_EQ(f.height, internal.height);
    EXPECT_EQ(f.slice_count, internal.slice_count);
    EXPECT_EQ(f.header_size, internal.header_size);
    EXPECT_EQ(f.macroblocks, zok::macroblock_count(internal));
    EXPECT_EQ(zok::minimum_capacity(f), zok::minimum_capacity(internal));
    // Both lookups must return the address of the table entry itself, not merely an entry with
    // equal fields.
    EXPECT_EQ(zok::find_format(f.width, f.height), &f);
    EXPECT_EQ(zok::find_format_id(id), &f);
    const auto capacity = zok::minimum_capacity(f.width, f.height);
    EXPECT_TRUE(capacity);
    EXPECT_EQ(capacity.value, zok::minimum_capacity(internal));
    // The raw entry point agrees on the id of every size.
    zok_encode_param p{};
    // Only the size is set, so picture and destination stay null. With no destination the encode
    // call acts as a query and returns the format id instead of a frame length.
    p.width = f.width;
    p.height = f.height;
    EXPECT_EQ(zok_encode(&p), id);
  }
  struct size_case {
    int32_t width, height;
  };
  // Near misses of real sizes: one line more than 720x486, an empty and a negative size, 160x120
  // with its sides swapped, and 1080 lines rounded up to a multiple of 16. The lookup must match
  // both dimensions exactly.
  for (const size_case c : {size_case{720, 487}, size_case{0, 0}, size_case{-160, 120},
                            size_case{120, 160}, size_case{1920, 1088}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    EXPECT_EQ(zok::find_format(c.width, c.height), nullptr);
    EXPECT_EQ(zok::minimum_capacity(c.width, c.height).err, error::unsupported_size);
  }
  // The ids just outside 1 to 21 on both sides, plus a negative one and the largest value that the
  // id byte of a frame can hold.
  for (int32_t id : {0, 22, -1, 255}) EXPECT_EQ(zok::find_format_id(id), nullptr) << id;
  EXPECT_EQ(zok::layout_bytes_per_pixel(ZOK_LAYOUT_YUY2), 2);
  EXPECT_EQ(zok::layout_bytes_per_pixel(ZOK_LAYOUT_BGR_709_FULL), 3);
  EXPECT_EQ(zok::layout_bytes_per_pixel(ZOK_LAYOUT_YUV422_10BIT), 4);
  // A layout number outside the known ones yields 0 bytes per pixel, which callers can test for
  // before using the result.
  EXPECT_EQ(zok::layout_bytes_per_pixel(10), 0);
  EXPECT_EQ(zok::layout_bytes_per_pixel(-1), 0);
}

TEST(CheckedLayer, MessagesAreDistinct) {
  const error all[] = {error::none,
                       error::frame_too_short,
                       error::bad_magic,
                       error::unknown_format,
                       error::bad_slice_table,
                       error::frame_truncated,
                       error::unsupported_size,
                       error::bad_layout,
                       error::bad_stride,
                       error::picture_too_small,
                       error::capacity_too_small,
                       error::encode_failed};
  // Each text is compared with those collected before it, so every pair in the list is covered
  // once. The text "unknown error" is refused as well, so each listed value needs wording of its
  // own.
  std::vector<std::string> seen;
  for (error e : all) {
    const std::string text = zok::message(e);
    EXPECT_NE(text, "unknown error") << int(e);
    EXPECT_EQ(std::count(seen.begin(), seen.end(), text), 0) << text;
    seen.push_back(text);
  }
}

// A damaged frame: a well-formed 720x480 frame (32-byte header, 8 slices of 4 bytes) with one
// change applied.
struct frame_case {
  const char* name;
  // Edits the frame in place and may also shorten it. The loop builds a new frame for every case,
  // so changes do not add up.
  std::function<void(std::vector<uint8_t>&)> damage;
  error expected;
};

// The sound frame has 3 magic bytes, the id at byte 3, nine 3-byte table entries from byte 4 and a
// padding byte, 32 in all. Entries count from the start of the frame in steps of 4: 32, 36, 40 up
// to 64. So 38 in entry 3 falls below entry 2 (40), and 58 in entry 8 below entry 7 (60), while 49
// and 63 keep the ascending order and break only the rule that entries are even.
TEST(CheckedLayer, ProbeRefusesDamagedFrames) {
  const frame_case cases[] = {
      {"empty", [](auto& f) { f.clear(); }, error::frame_too_short},
      {"magic only", [](auto& f) { f.resize(3); }, error::frame_too_short},
      {"magic and id", [](auto& f) { f.resize(4); }, error::frame_too_short},
      {"slice table cut", [](auto& f) { f.resize(20); }, error::frame_too_short},
      {"padding byte missing", [](auto& f) { f.resize(31); }, error::frame_too_short},
      {"lower-case magic", [](auto& f) { f[0] = 'z'; }, error::bad_magic},
      {"wrong third byte", [](auto& f) { f[2] = 'X'; }, error::bad_magic},
      {"short and no magic",
       [](auto& f) {
         // Two kinds of damage at once: five bytes cannot hold the header, and the second magic
         // byte is wrong. The expected result fixes the order of the checks, since the magic is
         // reported before the length once its bytes are there.
         f.resize(5);
         f[1] = 0;
       },
       error::bad_magic},
      {"id 0", [](auto& f) { f[3] = 0; }, error::unknown_format},
      {"id 22", [](auto& f) { f[3] = 22; }, error::unknown_format},
      {"id 255", [](auto& f) { f[3] = 255; }, error::unknown_format},
      {"entry 0 past the header", [](auto& f) { store_be24(&f[4], 34); }, error::bad_slice_table},
      {"entry 0 inside the header", [](auto& f) { store_be24(&f[4], 30); }, error::bad_slice_table},
      {"entry 3 below entry 2", [](auto& f) { store_be24(&f[4 + 9], 38); }, error::bad_slice_table},
      {"entry S below entry S-1", [](auto& f) { store_be24(&f[4 + 24], 58); },
       error::bad_slice_table},
      {"odd entry", [](auto& f) { store_be24(&f[4 + 12], 49); }, error::bad_slice_table},
      {"odd entry S", [](auto& f) { store_be24(&f[4 + 24], 63); }, error::bad_slice_table},
      {"entry S past the buffer", [](auto& f) { store_be24(&f[4 + 24], 66); },
       error::frame_truncated},
      {"entry S far past the buffer", [](auto& f) { store_be24(&f[4 + 24], 0xFFFFFE); },
       error::frame_truncated},
      {"last slice cut", [](auto& f) { f.resize(62); }, error::frame_truncated},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> frame = synthetic_frame(1, 4);
    // 32 header bytes and 8 slices of 4 bytes. The offsets and sizes in the table above hold only
    // for this length, so the case stops if the helper builds anything else.
    ASSERT_EQ(frame.size(), 64u);
    c.damage(frame);
    // Copy into an exact-size heap block, so that a read past the end is caught under ASan.
    const std::vector<uint8_t> exact(frame);
    EXPECT_EQ(zok::probe(exact).err, c.expected);
    // The picture is exactly large enough for 720x480 in YUY2, so a refusal can come only from the
    // frame. Decode must give the same error as probe and leave every picture byte as it was.
    canary_buffer picture(720 * 480 * 2);
    EXPECT_EQ(zok::decode(exact, zok::top_down(picture.inner(), 1440, ZOK_LAYOUT_YUY2)),
              c.expected);
    EXPECT_TRUE(std::all_of(picture.inner().begin(), picture.inner().end(),
                            [](uint8_t b) { return b == canary_buffer::canary; }));
  }
}

// Probe and the raw query read the same header by separate entry points. Their sizes must agree
// under every flag combination, since callers allocate the picture from these numbers.
TEST(CheckedLayer, ProbeAgreesWithTheRawQuery) {
  const uint32_t flag_cases[] = {
      0,
      ZOK_DECODE_HALF_WIDTH,
      ZOK_DECODE_QUARTER,
      ZOK_DECODE_HALF_HEIGHT,
      ZOK_DECODE_EIGHTH_A,
      ZOK_DECODE_EIGHTH_B | ZOK_DECODE_HALF_WIDTH,
      ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_SLICES(6),
  };
  for (int32_t id = 1; id <= 21; ++id) {
    // Slice 0 starts with quantiser 9; the buffer is longer than the frame.
    std::vector<uint8_t> frame = synthetic_frame(id, 6, 0x9C);
    // The 7 extra bytes make the buffer longer than the frame. The byte count must therefore come
    // from the last slice table entry, not from the length of the buffer.
    frame.resize(frame.size() + 7, 0xEE);
    for (uint32_t flags : flag_cases) {
      SCOPED_TRACE(::testing::Message() << "id " << id << " flags 0x" << std::hex << flags);
      const auto info = zok::probe(frame, flags);
      ASSERT_TRUE(info) << zok::message(info.err);
      // A query needs only the flags and the frame; picture, stride and layout stay zero. The
      // answers come back in the same structure.
      zok_decode_param q{};
      q.flags = flags | ZOK_DECODE_QUERY;
      q.frame = frame.data();
      zok_decode(&q);
      EXPECT_EQ(info.value.format_id, id);
      EXPECT_EQ(info.value.byte_count, int32_t(frame.size()) - 7);
      EXPECT_EQ(info.value.byte_count, q.byte_count);
      EXPECT_EQ(info.value.width, q.width);
      EXPECT_EQ(info.value.height, q.height);
      EXPECT_EQ(info.value.quality, q.quality);
      // The reported quality is the quantiser of slice 0 plus 4, here 9 + 4 = 13.
      EXPECT_EQ(info.value.quality, 9 + 4);
    }
  }
  // Slices may be empty; a frame of nothing but its header decodes from zero bits.
  const std::vector<uint8_t> header_only = synthetic_frame(5, 0);
  const auto info = zok::probe(header_only);
  ASSERT_TRUE(info) << zok::message(info.err);
  // With no slice data the frame is just the 56-byte header of format 5. The quantiser then reads
  // as 0, so the quality below is 0 + 4 = 4.
  EXPECT_EQ(info.value.byte_count, 56);
  EXPECT_EQ(info.value.quality, 4);
}

// A picture for decode_size_case: `bytes` in the buffer, rows `stride` apart from `top_left`.
struct picture_case {
  const char* name;
  // The flags choose the output size, and with it the number of rows and the row length that the
  // buffer has to hold.
  uint32_t flags;
  int32_t layout;
  // Signed: a negative stride means that each following row lies lower in memory than the one
  // before.
  int32_t stride;
  int64_t bytes;     // buffer size
  int64_t top_left;  // byte of the top-left pixel
  error expected;
};

// Top-down, the last byte needed is top_left + (rows - 1) * stride + row bytes, so the last row
// needs no padding: 1500 * 485 + 1440 = 728940 bytes are enough. Bottom-up, the top row must end
// inside the buffer and the last row must not start before it: 485 * 1440 = 698400 is the lowest
// valid top_left, and one less puts the last row at -1.
TEST(CheckedLayer, DecodeChecksThePicture) {
  // 720x486 (format 2): full 720x486, half width 360x486, quarter 360x243, eighth 90x60.
  constexpr int64_t full = 720 * 2, half = 360 * 2;
  // The size rule follows the output size, not the amount of work. Half height alone still needs
  // all 486 rows, a single field needs the same buffer as a quarter picture, and decoding half of
  // the slices still needs room for the full picture.
  const picture_case cases[] = {
      {"full, exact", 0, ZOK_LAYOUT_YUY2, 1440, full * 486, 0, error::none},
      {"full, one byte short", 0, ZOK_LAYOUT_YUY2, 1440, full * 486 - 1, 0,
       error::picture_too_small},
      {"full, padded rows, last row unpadded", 0, ZOK_LAYOUT_YUY2, 1500, 1500 * 485 + full, 0,
       error::none},
      {"full, padded rows, last row short", 0, ZOK_LAYOUT_YUY2, 1500, 1500 * 485 + full - 1, 0,
       error::picture_too_small},
      {"full, offset top-left", 0, ZOK_LAYOUT_YUY2, 1440, full * 486 + 10, 10, error::none},
      {"full, offset past the end", 0, ZOK_LAYOUT_YUY2, 1440, full * 486, 2,
       error::picture_too_small},
      {"top-left beyond the buffer", 0, ZOK_LAYOUT_YUY2, 1440, full * 486, full * 487,
       error::picture_too_small},
      {"bottom-up, exact", 0, ZOK_LAYOUT_YUY2, -1440, full * 486, full * 485, error::none},
      {"bottom-up, top row one too low", 0, ZOK_LAYOUT_YUY2, -1440, full * 486, full * 485 - 1,
       error::picture_too_small},
      {"bottom-up, top row at the start", 0, ZOK_LAYOUT_YUY2, -1440, full * 486, 0,
       error::picture_too_small},
      {"bottom-up, last row cut", 0, ZOK_LAYOUT_YUY2, -1440, full * 486 - 1, full * 485,
       error::picture_too_small},
      {"stride below a row", 0, ZOK_LAYOUT_YUY2, 1438, full * 486, 0, error::bad_stride},
      {"negative stride below a row", 0, ZOK_LAYOUT_YUY2, -1438, full * 486, full * 485,
       error::bad_stride},
      {"zero stride", 0, ZOK_LAYOUT_YUY2, 0, full * 486, 0, error::bad_stride},
      {"layout 10", 0, 10, 1440, full * 486, 0, error::bad_layout},
      {"layout -1", 0, -1, 1440, full * 486, 0, error::bad_layout},
      {"BGRx needs 4 bytes a pixel", 0, ZOK_LAYOUT_BGRX_601_FULL, 2880, 2880 * 486 - 1, 0,
       error::picture_too_small},
      {"BGR, exact", 0, ZOK_LAYOUT_BGR_601_STUDIO, 2160, 2160 * 486, 0, error::none},
      {"BGR, stride of 2 bytes a pixel", 0, ZOK_LAYOUT_BGR_709_FULL, 1440, 2160 * 486, 0,
       error::bad_stride},
      {"half width, exact", ZOK_DECODE_HALF_WIDTH, ZOK_LAYOUT_YUY2, 720, half * 486, 0,
       error::none},
      {"half width, short", ZOK_DECODE_HALF_WIDTH, ZOK_LAYOUT_YUY2, 720, half * 486 - 1, 0,
       error::picture_too_small},
      {"half height alone is full size", ZOK_DECODE_HALF_HEIGHT, ZOK_LAYOUT_YUY2, 1440, full * 243,
       0, error::picture_too_small},
      {"quarter, exact", ZOK_DECODE_QUARTER, ZOK_LAYOUT_YUY2, 720, half * 243, 0, error::none},
      {"quarter, short", ZOK_DECODE_QUARTER, ZOK_LAYOUT_YUY2, 720, half * 243 - 1, 0,
       error::picture_too_small},
      {"quarter bottom-up, exact", ZOK_DECODE_QUARTER, ZOK_LAYOUT_YUY2, -720, half * 243,
       half * 242, error::none},
      {"quarter bottom-up, short", ZOK_DECODE_QUARTER, ZOK_LAYOUT_YUY2, -720, half * 243,
       half * 242 - 2, error::picture_too_small},
      {"single field, exact", ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD, ZOK_LAYOUT_YUY2, 720,
       half * 243, 0, error::none},
      {"eighth, exact", ZOK_DECODE_EIGHTH_A, ZOK_LAYOUT_YUY2, 180, 180 * 60, 0, error::none},
      {"eighth, short", ZOK_DECODE_EIGHTH_B, ZOK_LAYOUT_YUY2, 180, 180 * 60 - 1, 0,
       error::picture_too_small},
      {"second half of the slices, short", ZOK_DECODE_SLICES(ZOK_SLICES_SECOND_HALF),
       ZOK_LAYOUT_YUY2, 1440, full * 486 - 1, 0, error::picture_too_small},
  };
  // The frame itself is valid throughout, so every error below comes from the picture arguments.
  const std::vector<uint8_t> frame = synthetic_frame(2, 8);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    canary_buffer picture(size_t(c.bytes));
    const zok::picture_ref out{picture.inner(), c.stride, c.layout, size_t(c.top_left)};
    EXPECT_EQ(zok::decode(frame, out, c.flags), c.expected);
    // Checked for accepted pictures too: a decode into a buffer of exactly the needed size must
    // not touch the bytes around it.
    EXPECT_TRUE(picture.guards_intact());
    // A successful decode overwrites the fill pattern, so only refused calls can be held to
    // leaving the picture unchanged.
    if (c.expected != error::none) {
      EXPECT_TRUE(std::all_of(picture.inner().begin(), picture.inner().end(),
                              [](uint8_t b) { return b == canary_buffer::canary; }));
    }
  }
}

// With 7 rows of 100 bytes the last row starts at 100 * 6 = 600, which becomes the top-left
// position, and the stride is negated. The data still spans the whole buffer from its first byte.
TEST(CheckedLayer, BottomUpHelperPointsAtTheLastRow) {
  std::vector<uint8_t> buffer(100 * 7);
  const zok::picture_ref p = zok::bottom_up(std::span<uint8_t>(buffer), 100, ZOK_LAYOUT_YUY2, 7);
  EXPECT_EQ(p.stride, -100);
  EXPECT_EQ(p.top_left, 600u);
  // Converting to the read-only view must keep the data pointer and the offset, because the same
  // helper serves both decode targets and encode sources.
  const zok::picture_const_ref c = p;
  EXPECT_EQ(c.data.data(), buffer.data());
  EXPECT_EQ(c.top_left, 600u);
  const zok::picture_ref t =
      zok::top_down(std::span<uint8_t>(buffer), 100, ZOK_LAYOUT_BGR_601_FULL);
  EXPECT_EQ(t.stride, 100);
  EXPECT_EQ(t.top_left, 0u);
  EXPECT_EQ(t.layout, ZOK_LAYOUT_BGR_601_FULL);
}

// top_down and bottom_up take a container where a span would do, but never a temporary one.
template <class Range>
concept takes_top_down = requires(Range&& r) {
  // Forwarding keeps the value category: a plain type as Range tests an rvalue, a reference type
  // tests a named container.
  zok::top_down(std::forward<Range>(r), 8, 0);
};
// The same question for bottom_up, which also needs the number of rows to find the last one.
template <class Range>
concept takes_bottom_up = requires(Range&& r) {
  zok::bottom_up(std::forward<Range>(r), 8, 0, 2);
};
static_assert(takes_top_down<std::vector<uint8_t>&> && takes_bottom_up<std::vector<uint8_t>&>);
static_assert(takes_top_down<const std::vector<uint8_t>&>);
static_assert(takes_top_down<std::array<uint8_t, 16>&>);
// A view of a temporary container would point at freed memory once the full expression ends, so
// such calls must not compile.
static_assert(!takes_top_down<std::vector<uint8_t>> && !takes_bottom_up<std::vector<uint8_t>>);
// The elements must be bytes; a vector of int would make strides and offsets ambiguous.
static_assert(!takes_top_down<std::vector<int>&>);
// Constness carries over from the container: a mutable one gives a writable view, a const one
// gives a read-only view.
static_assert(std::is_same_v<decltype(zok::top_down(std::declval<std::vector<uint8_t>&>(), 8, 0)),
                             zok::picture_ref>);
static_assert(
    std::is_same_v<decltype(zok::top_down(std::declval<const std::vector<uint8_t>&>(), 8, 0)),
                   zok::picture_const_ref>);

// One picture is encoded, then decoded top-down and bottom-up from vectors passed directly. The
// two results must be the same picture with the order of rows reversed.
TEST(CheckedLayer, ContainersServeAsPicturesFramesAndDestinations) {
  const zok::format& f = zok::formats[10];  // 160x120
  const int32_t row = f.width * 2;
  const std::vector<uint8_t> picture =
      zok::test::seeded_picture(f.width, f.height, ZOK_LAYOUT_YUY2, zok::test::test_seed());
  std::vector<uint8_t> frame(size_t(zok::minimum_capacity(f)) * 4);
  const auto r =
      zok::encode(zok::top_down(picture, row, ZOK_LAYOUT_YUY2), f.width, f.height, frame);
  ASSERT_TRUE(r) << zok::message(r.err);
  // The destination was sized for the capacity, and the encode returns the length really used.
  // Cutting the vector to it leaves just the frame for probe and decode.
  frame.resize(size_t(r.value));
  EXPECT_TRUE(zok::probe(frame));

  std::vector<uint8_t> top(picture.size()), bottom(picture.size());
  ASSERT_EQ(zok::decode(frame, zok::top_down(top, row, ZOK_LAYOUT_YUY2)), error::none);
  ASSERT_EQ(zok::decode(frame, zok::bottom_up(bottom, row, ZOK_LAYOUT_YUY2, f.height)),
            error::none);
  // Row y counted from the start of one buffer is compared with row y counted from the end of the
  // other. For y = 0 that is the first 320 bytes against the last 320.
  for (int32_t y = 0; y < f.height; ++y) {
    ASSERT_TRUE(std::equal(top.begin() + y * row, top.begin() + (y + 1) * row,
                           bottom.end() - (y + 1) * row))
        << "row " << y;
  }
  const zok::picture_ref p = zok::bottom_up(bottom, row, ZOK_LAYOUT_YUY2, f.height);
  EXPECT_EQ(p.data.data(), bottom.data());
  EXPECT_EQ(p.data.size(), bottom.size());
  EXPECT_EQ(p.top_left, size_t(row) * size_t(f.height - 1));
}

// An explicit capacity gives the frame that a destination of exactly that size gives, and
// never writes past it into the rest of a larger buffer.
TEST(CheckedLayer, ExplicitCapacityIsTheRate) {
  const zok::format& f = zok::formats[15];  // 176x144
  const int32_t row = f.width * 4;
  const std::vector<uint8_t> picture = zok::test::seeded_picture(
      f.width, f.height, ZOK_LAYOUT_BGRX_709_FULL, zok::test::test_seed());
  const auto in = zok::top_down(picture, row, ZOK_LAYOUT_BGRX_709_FULL);
  const int32_t minimum = zok::minimum_capacity(f);
  // The smallest capacity allowed, one byte more, and two larger ones, the last not a round
  // multiple. With a minimum above 13 bytes, each stays below the 8 * minimum bytes of the large
  // buffer.
  for (const int32_t rate : {minimum, minimum + 1, 3 * minimum, 7 * minimum + 13}) {
    SCOPED_TRACE(rate);
    canary_buffer exact(static_cast<size_t>(rate));
    const auto want = zok::encode(in, f.width, f.height, exact.inner(), 6);
    ASSERT_TRUE(want) << zok::message(want.err);

    std::vector<uint8_t> large(size_t(8 * minimum), 0x3C);
    const auto got = zok::encode(in, f.width, f.height, large, zok::capacity{rate}, 6);
    ASSERT_TRUE(got) << zok::message(got.err);
    ASSERT_EQ(got.value, want.value);
    EXPECT_LE(got.value, rate);
    // The padding byte that ends the header is copied across first, which takes it out of the
    // comparison. Every other byte of the two frames must match.
    const size_t padding = size_t(f.header_size - 1);
    large[padding] = exact.inner()[padding];
    EXPECT_TRUE(std::equal(large.begin(), large.begin() + got.value, exact.inner().begin()));
    // The check starts at the capacity, not at the end of the frame: bytes between the two may be
    // written, those from the capacity on may not.
    EXPECT_TRUE(
        std::all_of(large.begin() + rate, large.end(), [](uint8_t b) { return b == 0x3C; }));
  }
  struct refusal {
    int64_t rate;
    size_t destination;
    error expected;
  };
  const size_t smallest = size_t(minimum);
  // The first case has ample room, so only the capacity can be at fault. The third has a valid
  // capacity but a destination one byte shorter. In the last, 1 << 40 cut to 32 bits would be 0
  // and give capacity_too_small, so the expected error shows that the comparison is made at full
  // width.
  for (const refusal c : {refusal{minimum - 1, 2 * smallest, error::capacity_too_small},
                          refusal{-1, smallest, error::capacity_too_small},
                          refusal{minimum + 1, smallest, error::destination_too_small},
                          refusal{int64_t{1} << 40, smallest, error::destination_too_small}}) {
    SCOPED_TRACE(c.rate);
    canary_buffer destination(c.destination);
    const auto r = zok::encode(in, f.width, f.height, destination.inner(), zok::capacity{c.rate});
    EXPECT_EQ(r.err, c.expected);
    EXPECT_TRUE(std::all_of(destination.inner().begin(), destination.inner().end(),
                            [](uint8_t b) { return b == canary_buffer::canary; }));
    EXPECT_TRUE(destination.guards_intact());
  }
}

struct encode_case {
  const char* name;
  int32_t width, height;
  int32_t layout;
  int32_t stride;
  int64_t picture_bytes;
  int64_t top_left;
  int64_t capacity_delta;  // destination size minus the format's minimum capacity
  error expected;
};

// Each case spoils one argument of an otherwise valid call. For the bottom-up cases the top row
// belongs at 119 * 320 = 38080: starting at row 118 puts the last row 320 bytes before the buffer,
// and a buffer of 38399 bytes cuts the row that ends at 38400.
TEST(CheckedLayer, EncodeRefusesBadArguments) {
  constexpr int64_t row = 160 * 2;
  const encode_case cases[] = {
      {"unsupported size", 161, 120, ZOK_LAYOUT_YUY2, 322, 322 * 120, 0, 0,
       error::unsupported_size},
      {"swapped size", 120, 160, ZOK_LAYOUT_YUY2, 320, 320 * 160, 0, 0, error::unsupported_size},
      {"negative width", -160, 120, ZOK_LAYOUT_YUY2, 320, 320 * 120, 0, 0, error::unsupported_size},
      {"layout 10", 160, 120, 10, row, row * 120, 0, 0, error::bad_layout},
      {"layout -3", 160, 120, -3, row, row * 120, 0, 0, error::bad_layout},
      {"stride below a row", 160, 120, ZOK_LAYOUT_YUY2, row - 2, row * 120, 0, 0,
       error::bad_stride},
      {"picture one byte short", 160, 120, ZOK_LAYOUT_YUY2, row, row * 120 - 1, 0, 0,
       error::picture_too_small},
      {"BGRx picture sized for YUY2", 160, 120, ZOK_LAYOUT_BGRX_709_STUDIO, 640, row * 120, 0, 0,
       error::picture_too_small},
      {"bottom-up, top row too low", 160, 120, ZOK_LAYOUT_YUY2, -row, row * 120, row * 118, 0,
       error::picture_too_small},
      {"bottom-up, last row cut", 160, 120, ZOK_LAYOUT_YUY2, -row, row * 120 - 1, row * 119, 0,
       error::picture_too_small},
      {"capacity one below the minimum", 160, 120, ZOK_LAYOUT_YUY2, row, row * 120, 0, -1,
       error::capacity_too_small},
      {"no destination", 160, 120, ZOK_LAYOUT_YUY2, row, row * 120, 0, -1'000'000,
       error::capacity_too_small},
      {"1080 lines, capacity short", 1920, 1080, ZOK_LAYOUT_YUY2, 3840, 3840 * 1080, 0, -2,
       error::capacity_too_small},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> picture(size_t(c.picture_bytes), 0x40);
    const zok::format* f = zok::find_format(c.width, c.height);
    // An unsupported size has no minimum capacity, so a destination of 4096 bytes is used and the
    // size stays the reason for the refusal.
    const int64_t minimum = f ? zok::minimum_capacity(*f) : 4096;
    // The clamp to 0 turns the delta of -1000000 into an empty destination instead of a huge
    // unsigned size.
    canary_buffer destination(size_t(std::max<int64_t>(0, minimum + c.capacity_delta)));
    const zok::picture_const_ref in{picture, c.stride, c.layout, size_t(c.top_left)};
    const auto r = zok::encode(in, c.width, c.height, destination.inner(), 4);
    EXPECT_EQ(r.err, c.expected);
    // A failed result converts to false and holds 0 as its length, so code that reads the value
    // without the error sees an empty frame.
    EXPECT_FALSE(r);
    EXPECT_EQ(r.value, 0);
    EXPECT_TRUE(std::all_of(destination.inner().begin(), destination.inner().end(),
                            [](uint8_t b) { return b == canary_buffer::canary; }));
    EXPECT_TRUE(destination.guards_intact());
  }
}

}  // namespace
