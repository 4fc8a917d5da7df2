// SPDX-License-Identifier: BSD-2-Clause
// The C helpers of zok.h (version, the 21 sizes, the minimum capacity, the frame check), called
// from C through header_c_test.c, against the library's own format table, zok_encode itself
// and the C++ layer's probe.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdint>
#include <vector>

#include "common/rng.h"
#include "encoder/encode_frame.h"
#include "format/format_table.h"
#include "zok.h"
#include "zok.hpp"

extern "C" {
// The C side fills this struct through a pointer, so field order and types must agree on both
// sides. C linkage carries no parameter types, and a mismatch would still link and only show up as
// wrong values.
struct zok_c_format_row {
  int32_t format_id, width, height, slices, minimum_capacity;
};
int zok_c_format_rows(zok_c_format_row* rows, int count);
int32_t zok_c_format_id(int32_t width, int32_t height);
// Gives 0 for a size that is no format, as zok_c_format_id does.
int32_t zok_c_minimum_capacity(int32_t width, int32_t height);
// Returns 1 and stores both sizes, or returns 0 for an unknown id and leaves both outputs as they
// were.
int zok_c_format_size(int32_t format_id, int32_t* width, int32_t* height);
int32_t zok_c_version(void);
// Returns a ZOK_FRAME_ code that must equal the probe's error as a number. The length is written
// only with ZOK_FRAME_OK.
int zok_c_check_frame(const void* frame, size_t available, int32_t* frame_bytes);
}

namespace zok {
namespace {

TEST(CHelpers, VersionNumberCombinesTheParts) {
  EXPECT_EQ(zok_c_version(), ZOK_VERSION);
  // The number is major * 10000 + minor * 100 + patch. For example 1.2.3 would be 10203: 10203 /
  // 10000 = 1, 10203 / 100 % 100 = 2 and 10203 % 100 = 3. A minor or patch of 100 would carry into
  // the part above it, hence the limits below.
  EXPECT_EQ(ZOK_VERSION / 10000, ZOK_VERSION_MAJOR);
  EXPECT_EQ(ZOK_VERSION / 100 % 100, ZOK_VERSION_MINOR);
  EXPECT_EQ(ZOK_VERSION % 100, ZOK_VERSION_PATCH);
  EXPECT_LT(ZOK_VERSION_MINOR, 100);
  EXPECT_LT(ZOK_VERSION_PATCH, 100);
}

TEST(CHelpers, FormatListMatchesTheLibraryTable) {
  // One row more than needed is offered, so the returned count cannot simply be that of a full
  // array.
  zok_c_format_row rows[ZOK_FORMAT_COUNT + 1] = {};
  ASSERT_EQ(zok_c_format_rows(rows, ZOK_FORMAT_COUNT + 1), ZOK_FORMAT_COUNT);
  ASSERT_EQ(ZOK_FORMAT_COUNT, format_count);
  for (int i = 0; i < ZOK_FORMAT_COUNT; ++i) {
    const zok_c_format_row& c = rows[i];
    SCOPED_TRACE(::testing::Message() << "format " << c.format_id);
    // Format ids start at 1, so row i must hold id i + 1. This pins the order of the list as well
    // as its contents.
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
    // With only the size set, and picture, destination and capacity left at zero, the call answers
    // with the format id. The fully filled calls further down get the frame length from the same
    // return value.
    EXPECT_EQ(zok_encode(&p), c.format_id);
  }
  struct size_case {
    int32_t width, height;
  };
  // Lookup must be exact: zero, negative and swapped sizes are refused, and so is 1088 lines,
  // which is 1080 rounded up to a multiple of 16.
  for (const size_case s : {size_case{720, 487}, size_case{0, 0}, size_case{-720, 480},
                            size_case{480, 720}, size_case{1920, 1088}, size_case{16, 16}}) {
    SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height);
    EXPECT_EQ(zok_c_format_id(s.width, s.height), 0);
    EXPECT_EQ(zok_c_minimum_capacity(s.width, s.height), 0);
  }
  // 0 and 22 are the neighbours of the valid range 1 to 21, and 255 is the largest id that the
  // frame's single id byte can hold.
  for (const int32_t id : {0, 22, -1, 255}) {
    // No format has a size of -7, so a refused call that stored anything would be seen.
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
  // The guard bytes lie beyond the capacity the encoder is told about, so an overrun lands in
  // memory the test owns and changes a canary instead of corrupting the heap.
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
        // The whole buffer is compared, so the refusal has to come before the first header byte is
        // written.
        EXPECT_TRUE(std::all_of(destination.begin(), destination.end(),
                                [](uint8_t b) { return b == canary; }));
      } else {
        // A frame no longer than its header would carry no coded data.
        EXPECT_GT(length, ZOK_HEADER_BYTES(format_by_id(uint32_t(id)).slice_count));
        EXPECT_LE(length, capacity);
        // The check starts at capacity, not at length: bytes between the two belong to the encoder
        // and may hold anything.
        EXPECT_TRUE(std::all_of(destination.begin() + capacity, destination.end(),
                                [](uint8_t b) { return b == canary; }));
      }
    }
  }
}

// A frame of a format, encoded from a gradient, exactly as long as the encoder made it.
std::vector<uint8_t> encoded_frame(int32_t width, int32_t height) {
  std::vector<uint8_t> picture(size_t(width) * size_t(height) * 2);
  // A ramp that wraps at 256: bytes 0 to 5 are 0, 1, 2, 4, 5, 7, byte 182 is 254, and byte 183
  // (1281 / 5 = 256) is 0 again.
  for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 7 / 5);
  std::vector<uint8_t> frame(size_t(width) * size_t(height) * 2);
  zok_encode_param p{};
  p.picture = picture.data();
  p.stride = width * 2;
  p.bytes_per_pixel = 2;
  p.pixel_layout = ZOK_LAYOUT_YUY2;
  p.destination = frame.data();
  p.capacity = int32_t(frame.size());
  p.width = width;
  p.height = height;
  p.quality = 8;
  // Trims the buffer to the returned length. A refused encode returns 0 and gives an empty vector,
  // so callers need to check the size before indexing.
  frame.resize(size_t(zok_encode(&p)));
  return frame;
}

// Most significant byte first, as in the slice table: 34 is stored as 0, 0, 34. The top eight bits
// of v are dropped.
void store_be24(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 16);
  p[1] = uint8_t(v >> 8);
  p[2] = uint8_t(v);
}

// The C check, against what it must say and against zok::probe on the same bytes.
void expect_check(const std::vector<uint8_t>& bytes, size_t available, int want) {
  int32_t length = -1;
  const int got = zok_c_check_frame(bytes.data(), available, &length);
  EXPECT_EQ(got, want);
  // The span ends at available, not at the end of the vector, so both checks see the same cut.
  const auto probed = probe(std::span<const uint8_t>(bytes.data(), available));
  EXPECT_EQ(got, int(probed.err));
  if (got == ZOK_FRAME_OK) EXPECT_EQ(length, probed.value.byte_count);
  if (got != ZOK_FRAME_OK) EXPECT_EQ(length, -1) << "the length is stored only for a good frame";
}

TEST(CHelpers, FrameCheckRefusesWhatTheProbeRefuses) {
  const std::vector<uint8_t> good = encoded_frame(160, 120);  // 8 slices: a 32-byte header
  ASSERT_GT(good.size(), 32u);
  const size_t length = good.size();
  // One case: change edits a copy of the good frame, then only the first available bytes are shown
  // to the check.
  struct damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> change;
    size_t available;  // bytes the check may read; whole: the whole buffer
    int want;
  };
  constexpr size_t whole = SIZE_MAX;
  // With 8 slices the table has nine 3-byte entries from byte 4, so entry 2 is at byte 10, entry 8
  // (the frame length) at 28, and byte 31 is padding. The id 8 case offers 40 bytes, enough for
  // this header but not for the one that id calls for.
  const damage cases[] = {
      {"the frame itself", [](std::vector<uint8_t>&) {}, whole, ZOK_FRAME_OK},
      {"a longer buffer", [](std::vector<uint8_t>& f) { f.resize(f.size() + 9, 0xEE); }, whole,
       ZOK_FRAME_OK},
      {"no bytes", [](std::vector<uint8_t>&) {}, 0, ZOK_FRAME_TOO_SHORT},
      {"three bytes", [](std::vector<uint8_t>&) {}, 3, ZOK_FRAME_TOO_SHORT},
      {"the header less one byte", [](std::vector<uint8_t>&) {}, 31, ZOK_FRAME_TOO_SHORT},
      {"the header alone", [](std::vector<uint8_t>&) {}, 32, ZOK_FRAME_TRUNCATED},
      {"one byte short", [](std::vector<uint8_t>&) {}, length - 1, ZOK_FRAME_TRUNCATED},
      {"lower-case magic", [](std::vector<uint8_t>& f) { f[1] = 'o'; }, whole, ZOK_FRAME_BAD_MAGIC},
      {"format id 0", [](std::vector<uint8_t>& f) { f[3] = 0; }, whole, ZOK_FRAME_UNKNOWN_FORMAT},
      {"format id 22", [](std::vector<uint8_t>& f) { f[3] = 22; }, whole, ZOK_FRAME_UNKNOWN_FORMAT},
      {"a 1920x1080 id on a short header", [](std::vector<uint8_t>& f) { f[3] = 8; }, 40,
       ZOK_FRAME_TOO_SHORT},
      {"entry 0 past the header", [](std::vector<uint8_t>& f) { store_be24(&f[4], 34); }, whole,
       ZOK_FRAME_BAD_SLICE_TABLE},
      {"a decreasing entry", [](std::vector<uint8_t>& f) { store_be24(&f[10], 32); }, whole,
       ZOK_FRAME_BAD_SLICE_TABLE},
      {"an odd entry",
       [](std::vector<uint8_t>& f) {
         uint32_t v = uint32_t(f[10]) << 16 | uint32_t(f[11]) << 8 | f[12];
         // Adding 1 turns an even entry odd. The case that overstates the length adds 2 instead,
         // so that parity is not what gets it refused.
         store_be24(&f[10], v + 1);
       },
       whole, ZOK_FRAME_BAD_SLICE_TABLE},
      {"a length past the buffer",
       [length](std::vector<uint8_t>& f) { store_be24(&f[28], uint32_t(length + 2)); }, whole,
       ZOK_FRAME_TRUNCATED},
  };
  for (const damage& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = good;
    c.change(bytes);
    // The size is taken after the change, so the case that appends nine bytes offers those too.
    expect_check(bytes, c.available == whole ? bytes.size() : c.available, c.want);
  }
}

// Every length of a real frame's buffer, and random damage to its header and slice table: the
// C check and the probe agree on every one.
TEST(CHelpers, FrameCheckAgreesWithTheProbeOnDamagedHeaders) {
  for (const auto& [width, height] : {std::pair{160, 120}, std::pair{1920, 1080}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const std::vector<uint8_t> good = encoded_frame(width, height);
    // Byte 3 of a frame is its format id, which gives the slice count and so the header size.
    const size_t header = size_t(ZOK_HEADER_BYTES(format_by_id(good[3]).slice_count));
    // Lengths run from 0 to four bytes past the header, across the step from too short to
    // truncated, which for 160x120 lies between 31 and 32.
    for (size_t available = 0; available <= header + 4; ++available) {
      int32_t length = 0;
      ASSERT_EQ(zok_c_check_frame(good.data(), available, &length),
                int(probe(std::span<const uint8_t>(good.data(), available)).err))
          << available << " bytes";
    }
    test::rng gen(test::test_seed());
    for (int trial = 0; trial < 2000; ++trial) {
      std::vector<uint8_t> bytes = good;
      const int changes = 1 + int(gen.byte() % 3);
      // Each round flips one bit within the header. Two rounds may hit the same bit and cancel
      // out, so a trial can also end with a good frame, whose length is then compared.
      for (int k = 0; k < changes; ++k)
        bytes[gen.byte() % header] ^= uint8_t(1u << (gen.byte() % 8));
      int32_t length = 0;
      const int got = zok_c_check_frame(bytes.data(), bytes.size(), &length);
      const auto probed = probe(bytes);
      ASSERT_EQ(got, int(probed.err)) << "trial " << trial;
      if (got == ZOK_FRAME_OK) ASSERT_EQ(length, probed.value.byte_count);
    }
  }
}

// The byte that pads the header is written: a destination full of 0xAA gives the frame a
// zeroed destination gives, at every size.
TEST(CHelpers, EncodeWritesTheHeaderPaddingByte) {
  for (int32_t id = 1; id <= ZOK_FORMAT_COUNT; ++id) {
    int32_t width = 0, height = 0;
    ASSERT_EQ(zok_c_format_size(id, &width, &height), 1);
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    std::vector<uint8_t> picture(size_t(width) * size_t(height) * 2);
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = uint8_t(i * 13 / 7);
    std::vector<uint8_t> frames[2];
    for (const uint8_t fill : {uint8_t{0}, uint8_t{0xAA}}) {
      std::vector<uint8_t> destination(picture.size(), fill);
      zok_encode_param p{};
      p.picture = picture.data();
      p.stride = width * 2;
      p.bytes_per_pixel = 2;
      p.pixel_layout = ZOK_LAYOUT_YUY2;
      p.destination = destination.data();
      p.capacity = int32_t(destination.size());
      p.width = width;
      p.height = height;
      p.quality = 6;
      destination.resize(size_t(zok_encode(&p)));
      // Index 0 holds the frame from the zeroed buffer, index 1 the one from the 0xAA buffer.
      frames[fill != 0] = destination;
    }
    const size_t header = size_t(ZOK_HEADER_BYTES(format_by_id(uint32_t(id)).slice_count));
    // Stops before the indexing below if the encode was refused and the vector is empty.
    ASSERT_GT(frames[1].size(), header);
    // The padding is the last header byte, offset 31 for 8 slices. Left unwritten, it would still
    // be 0xAA here.
    EXPECT_EQ(frames[1][header - 1], 0);
    // Comparing whole frames shows that no other byte, nor the length, depends on what the
    // destination held before.
    EXPECT_EQ(frames[1], frames[0]);
  }
}

}  // namespace
}  // namespace zok
