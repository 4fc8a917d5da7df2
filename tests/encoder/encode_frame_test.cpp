// SPDX-License-Identifier: BSD-2-Clause
// The frame encode driver: budget arithmetic, reader calls, the frame container it writes and
// the limits of the destination.
#include "encoder/encode_frame.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "api/kernels.h"
#include "common/kernel_level.h"
#include "common/rng.h"
#include "encoder/frame_budget.h"
#include "format/arith.h"
#include "format/format_table.h"
#include "zok.h"

namespace zok {
namespace {

// Each row runs the three functions in a chain: the payload feeds the group target and the target
// feeds the bit budget, so a wrong payload also shows up in the two later checks.
TEST(FrameBudget, TargetsAndBudgets) {
  struct budget_case {
    const char* name;
    int32_t capacity, header_size, group_count, group_size, group;
    int64_t written;
    int32_t pending_bits;
    int64_t want_payload, want_target;
    int32_t want_budget;
  };
  // In the first row the payload is 200000 - 32 = 199968, already even. Group 1 of 93 aims at byte
  // 32 + 199968 / 93 = 2182, rounded down. The budget is (2182 - 32) * 8 = 17200 bits less the 125
  // fixed bits of each of the 15 macroblocks, which leaves 15325. Nine pending bits are bits
  // already spent, so they lower it to 15316.
  const budget_case cases[] = {
      {"720x486 first group", 200000, 32, 93, 15, 1, 32, 0, 199968, 2182, 15325},
      {"720x486 pending bits count", 200000, 32, 93, 15, 1, 32, 9, 199968, 2182, 15316},
      {"720x486 last group aims at H + payload", 200000, 32, 93, 15, 93, 32, 0, 199968, 200000,
       1597869},
      {"odd payload is rounded down", 200001, 32, 93, 15, 1, 32, 0, 199968, 2182, 15325},
      {"overspent earlier groups", 1312, 32, 8, 10, 2, 400, 7, 1280, 352, -1641},
      {"INT32_MAX, 160x120", INT32_MAX, 32, 8, 10, 7, 32, 0, 2147483614, 1879048194, INT32_MAX},
      {"INT32_MAX, 1920x1080 first group", INT32_MAX, 68, 340, 24, 1, 68, 0, 2147483578, 6316196,
       50526024},
  };
  for (const budget_case& c : cases) {
    SCOPED_TRACE(c.name);
    const int64_t payload = frame_payload(c.capacity, c.header_size);
    EXPECT_EQ(payload, c.want_payload);
    const int64_t target = group_target(c.header_size, payload, c.group, c.group_count);
    EXPECT_EQ(target, c.want_target);
    // A budget may be negative: in the overspent row 400 bytes are written against a target of
    // 352, so it is -48 * 8 - 10 * 125 - 7 = -1641 and is not raised to 0. At the other end, the
    // 160x120 row with INT32_MAX comes to about 15 billion bits and saturates at INT32_MAX, which
    // is why target and written are 64-bit.
    EXPECT_EQ(group_bit_budget(target, c.written, c.group_size, c.pending_bits), c.want_budget);
  }
  // The difference is -1, and rounding down to an even number gives -2, where a division that
  // truncates towards zero would give 0.
  EXPECT_EQ(frame_payload(31, 32), -2) << "a negative odd payload is rounded down as well";
  // With 2^31 bytes written against a target of 68, the budget is far below the 32-bit range and
  // saturates at INT32_MIN instead of wrapping to a positive value.
  EXPECT_EQ(group_bit_budget(68, int64_t{1} << 31, 24, 0), INT32_MIN);
}

// ---- a caller-supplied reader that records its calls ----

struct reader_call {
  const uint8_t* source;
  int32_t stride, width, rows;
};
// The reader signature has no context argument, so the tests pass settings to pattern_reader and
// get its records back through these globals. A test that changes picture_base or noise_below_rows
// must put it back, or set both before encoding, because the next test sees what is left.
std::vector<reader_call> calls;
const uint8_t* picture_base = nullptr;
bool noise_below_rows = false;  // fill rows from `rows` on with noise (the driver must clear)
// The encoder is given the address of this variable, not of the function, so pattern_reader can
// swap the target in the middle of an encode.
zok_pixel_reader reader_cell = nullptr;
// Counts calls that arrive through a second read of reader_cell; it stays 0 as long as the encoder
// keeps the pointer it read first.
int wrong_reader_calls = 0;

// Values that depend on the macroblock's place and the row, within -127..126; flat when
// picture_base is null.
void pattern_reader(const void* source, int32_t stride, int16_t* destination, int32_t width,
                    int32_t rows) {
  const uint8_t* s = static_cast<const uint8_t*>(source);
  calls.push_back({s, stride, width, rows});
  // The place is the byte offset from the top-left pixel, so a macroblock gets the same values in
  // each encode of the same picture, whatever the order of the calls. The pixels themselves are
  // never read; the source pointer serves just as an address.
  const uint64_t place = picture_base ? uint64_t(s - picture_base) : 0;
  test::rng gen(place * 7919 + 1);
  // The whole 16 by 32 cell is written even when rows is below 16. The rows inside the picture
  // come first and take their random numbers first, so switching noise_below_rows on changes
  // nothing above the picture's edge.
  for (int r = 0; r < 16; ++r)
    for (int v = 0; v < 32; ++v) {
      int16_t& out = destination[r * 32 + v];
      if (r < rows)
        out = picture_base ? int16_t(gen.uniform(-127, 126)) : int16_t(0);
      else
        out = noise_below_rows ? int16_t(gen.uniform(-32768, 32767)) : int16_t(0);
    }
  // Changing the cell must not matter: it is read once per call.
  reader_cell = [](const void*, int32_t, int16_t*, int32_t, int32_t) { ++wrong_reader_calls; };
}

// The picture pointer and the signed stride describe the image together: row y starts at picture +
// y * stride in either storage order.
struct picture_buffer {
  std::vector<uint8_t> bytes;
  // Points into bytes, so it is valid as long as that vector keeps its buffer; a copy of the
  // struct would still point into the original's buffer.
  const uint8_t* picture;  // top-left pixel
  int32_t stride;
};

// A picture of format f with the given bytes per pixel, optionally stored bottom-up.
picture_buffer make_picture(const format_info& f, int32_t bytes_per_pixel, bool bottom_up) {
  picture_buffer p;
  const int32_t row_bytes = f.width * bytes_per_pixel;
  p.bytes.assign(size_t(row_bytes) * size_t(f.height), 0);
  // Bottom-up storage puts the top row last in memory, so the pointer starts at the last stored
  // row and the negative stride walks back towards the start of the buffer.
  p.picture =
      bottom_up ? p.bytes.data() + size_t(row_bytes) * size_t(f.height - 1) : p.bytes.data();
  p.stride = bottom_up ? -row_bytes : row_bytes;
  return p;
}

// Encodes through the caller-supplied reader and leaves the record of that one encode in calls.
int32_t encode_with_cell(const uint8_t* picture, int32_t stride, int32_t bytes_per_pixel,
                         const format_info& f, std::vector<uint8_t>& frame, int32_t capacity,
                         int32_t quality = 4) {
  // Must be set before each encode, since the first call of pattern_reader replaces the cell with
  // the counting stub.
  reader_cell = pattern_reader;
  zok_encode_param p{};
  p.picture = picture;
  p.stride = stride;
  p.bytes_per_pixel = bytes_per_pixel;
  // For a custom reader the layout field carries the address of the function pointer as an
  // integer, one indirection more than the function's own address.
  p.pixel_layout = reinterpret_cast<uintptr_t>(&reader_cell);
  p.destination = frame.data();
  p.capacity = capacity;
  p.width = f.width;
  p.height = f.height;
  p.quality = quality;
  calls.clear();
  return zok_encode(&p);
}

// Checks the arguments of each reader call against the macroblock order of the format, for both
// storage orders and for 2, 3 and 4 bytes per pixel.
TEST(EncodeFrame, ReaderCallsFollowTheMacroblockOrder) {
  struct order_case {
    int32_t width, height, bytes_per_pixel;
    bool bottom_up;
  };
  const order_case cases[] = {
      {160, 120, 2, false}, {720, 486, 3, true}, {176, 144, 4, false}, {1920, 1080, 4, true}};
  for (const order_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << (c.bottom_up ? " bottom-up" : ""));
    const format_info& f = *format_by_size(c.width, c.height);
    picture_buffer pic = make_picture(f, c.bytes_per_pixel, c.bottom_up);
    // A null base makes the reader deliver zeros, so the frame is cheap and this test looks at the
    // calls alone.
    picture_base = nullptr;
    noise_below_rows = false;
    wrong_reader_calls = 0;
    std::vector<uint8_t> frame(size_t(minimum_capacity(f)));
    ASSERT_GT(
        encode_with_cell(pic.picture, pic.stride, c.bytes_per_pixel, f, frame, minimum_capacity(f)),
        0);
    EXPECT_EQ(wrong_reader_calls, 0) << "the pixel_layout cell is read once per call";
    ASSERT_EQ(calls.size(), size_t(macroblock_count(f)));
    for (size_t i = 0; i < calls.size(); ++i) {
      const mb_position at = f.mb_order[i];
      // A macroblock is 16 pixels wide and 16 rows high. For 720x486 at 3 bytes per pixel,
      // bottom-up, the stride is -2160, so column 2 of row 1 starts at 16 * (2 * 3 - 2160) =
      // -34464 bytes from the top-left pixel.
      const ptrdiff_t offset =
          16 * (ptrdiff_t{at.column} * c.bytes_per_pixel + ptrdiff_t{at.row} * pic.stride);
      SCOPED_TRACE(::testing::Message()
                   << "call " << i << " (" << int(at.column) << "," << int(at.row) << ")");
      EXPECT_EQ(calls[i].source - pic.picture, offset);
      EXPECT_EQ(calls[i].stride, pic.stride);
      EXPECT_EQ(calls[i].width, 16);
      // The last macroblock row may be cut off by the picture's edge: with 486 rows, row 30 starts
      // at 480 and has 6 rows left.
      EXPECT_EQ(calls[i].rows, std::min(16, c.height - 16 * at.row));
    }
  }
}

// Rows below the picture reach analysis as 0 whatever the reader left there.
TEST(EncodeFrame, BottomRowIsZeroFilledBelowThePicture) {
  struct fill_case {
    int32_t width, height, rows_in_bottom_row;
  };
  const fill_case cases[] = {{160, 120, 8}, {720, 486, 6}, {1920, 1080, 8}, {800, 600, 8}};
  for (const fill_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const format_info& f = *format_by_size(c.width, c.height);
    picture_buffer pic = make_picture(f, 2, false);
    picture_base = pic.picture;
    const int32_t capacity = minimum_capacity(f) * 4;
    // The static_cast matters: written as size_t(capacity), this would declare clean as a function
    // taking a size_t instead of a vector.
    std::vector<uint8_t> clean(static_cast<size_t>(capacity)), dirty(clean.size());
    noise_below_rows = false;
    const int32_t clean_length = encode_with_cell(pic.picture, pic.stride, 2, f, clean, capacity);
    int bottom_calls = 0;
    // The calls still belong to the clean encode here, because encode_with_cell clears them at its
    // start; this loop has to run before the dirty encode.
    for (const reader_call& call : calls) {
      if (call.rows < 16) {
        EXPECT_EQ(call.rows, c.rows_in_bottom_row);
        ++bottom_calls;
      }
    }
    // One short call for each macroblock column shows that the bottom row really is partial, so
    // the comparison below does exercise the fill.
    EXPECT_EQ(bottom_calls, f.mb_columns);
    noise_below_rows = true;
    // The rows inside the picture are the same as in the clean encode, so a difference in length
    // or bytes can come from just the noise below them.
    const int32_t dirty_length = encode_with_cell(pic.picture, pic.stride, 2, f, dirty, capacity);
    EXPECT_EQ(dirty_length, clean_length);
    EXPECT_TRUE(std::equal(clean.begin(), clean.begin() + clean_length, dirty.begin()));
    noise_below_rows = false;
  }
  picture_base = nullptr;
}

// With a flat picture every macroblock takes its 125 fixed bits, so each slice's length
// shows how many groups it holds.
TEST(EncodeFrame, SlicesHoldTheirGroups) {
  struct slice_case {
    int32_t width, height;
    // Number of groups finished at the end of each slice. The values are s * groups / slices
    // rounded down: 12 groups in 8 slices give 1, 3, 4, 6 and so on, so slices hold one or two
    // groups.
    std::vector<int> group_ends;
  };
  const slice_case cases[] = {{320, 240, {1, 3, 4, 6, 7, 9, 10, 12}},
                              {160, 120, {1, 2, 3, 4, 5, 6, 7, 8}},
                              {176, 144, {1, 2, 4, 5, 6, 8, 9, 11}}};
  for (const slice_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height);
    const format_info& f = *format_by_size(c.width, c.height);
    picture_buffer pic = make_picture(f, 2, false);
    picture_base = nullptr;
    std::vector<uint8_t> frame(size_t(minimum_capacity(f)) * 2, 0xA5);
    const int32_t length =
        encode_with_cell(pic.picture, pic.stride, 2, f, frame, minimum_capacity(f) * 2);
    ASSERT_EQ(int(c.group_ends.size()), f.slice_count);
    int32_t offset = f.header_size;
    int previous_end = 0;
    // The table has one entry more than there are slices: entry s is the start of slice s and the
    // final entry is the end of the frame, so the loop checks it and then stops before reading
    // group_ends past its end.
    for (int s = 0; s <= f.slice_count; ++s) {
      SCOPED_TRACE(::testing::Message() << "slice-table entry " << s);
      EXPECT_EQ(int32_t(load_be24(frame.data() + 4 + 3 * s)), offset);
      if (s == f.slice_count) break;
      // At 160x120 a slice holds one group of 10 macroblocks, 1250 bits. Padding to whole 16-bit
      // units gives (1250 + 15) / 16 = 79 units, or 158 bytes, which is the distance to the next
      // table entry.
      const int64_t bits = int64_t{c.group_ends[s] - previous_end} * f.group_size * 125;
      offset += int32_t((bits + 15) / 16 * 2);
      previous_end = c.group_ends[s];
    }
    EXPECT_EQ(length, offset);
  }
}

// Two random bytes per pixel with no row padding, which matches the stride encode_yuy2 passes. The
// same seed gives the same picture.
std::vector<uint8_t> noise_yuy2(const format_info& f, uint64_t seed) {
  test::rng gen(seed);
  std::vector<uint8_t> p(size_t(f.width) * size_t(f.height) * 2);
  for (uint8_t& b : p) b = gen.byte();
  return p;
}

// Encodes with a built-in layout, so pixel_layout is a constant here and not the address of a
// reader cell. Capacity is passed separately from the buffer, so the caller answers for the two
// fitting together.
int32_t encode_yuy2(const std::vector<uint8_t>& picture, const format_info& f, uint8_t* frame,
                    int32_t capacity, int32_t quality = 4, uint32_t flags = 0) {
  zok_encode_param p{};
  p.flags = flags;
  p.picture = picture.data();
  p.stride = f.width * 2;
  p.bytes_per_pixel = 2;
  p.pixel_layout = ZOK_LAYOUT_YUY2;
  p.destination = frame;
  p.capacity = capacity;
  p.width = f.width;
  p.height = f.height;
  p.quality = quality;
  return zok_encode(&p);
}

// Reads a frame's properties without decoding pixels: no destination is set, and the callers look
// at byte_count and quality in the returned parameters.
zok_decode_param query(const uint8_t* frame) {
  zok_decode_param q{};
  q.flags = ZOK_DECODE_QUERY;
  q.frame = frame;
  zok_decode(&q);
  return q;
}

// The container around the slices, for frames that fill their capacity and frames that don't.
TEST(EncodeFrame, HeaderSliceTableAndLength) {
  struct frame_case {
    int32_t width, height;
    int32_t capacity_factor;  // x minimum capacity
  };
  const frame_case cases[] = {{160, 120, 1}, {160, 120, 3}, {160, 120, 100},
                              {720, 486, 2}, {352, 288, 1}, {704, 576, 5}};
  for (const frame_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.width << "x" << c.height << " capacity x" << c.capacity_factor);
    const format_info& f = *format_by_size(c.width, c.height);
    const int32_t capacity = minimum_capacity(f) * c.capacity_factor;
    // The fill value makes both later checks meaningful: the header's padding byte must have been
    // written to become 0, and the bytes after the frame must still hold the fill.
    std::vector<uint8_t> frame(size_t(capacity), 0xA5);
    const auto picture = noise_yuy2(f, test::test_seed() + uint64_t(c.capacity_factor));
    const int32_t length = encode_yuy2(picture, f, frame.data(), capacity);
    ASSERT_GT(length, 0);
    EXPECT_LE(length, capacity);
    EXPECT_EQ(length % 2, 0);
    EXPECT_EQ(std::string(frame.begin(), frame.begin() + 3), "ZOK");
    EXPECT_EQ(frame[3], f.format_id);
    EXPECT_EQ(frame[size_t(f.header_size) - 1], 0) << "the padding byte is written as 0";
    EXPECT_EQ(int32_t(load_be24(frame.data() + 4)), f.header_size);
    uint32_t previous = 0;
    for (int s = 0; s <= f.slice_count; ++s) {
      const uint32_t entry = load_be24(frame.data() + 4 + 3 * s);
      EXPECT_EQ(entry % 2, 0u) << "entry " << s;
      // Strictly rising entries mean that no slice is empty, and even ones follow from the padding
      // of each slice to 16 bits.
      EXPECT_GT(entry, previous) << "entry " << s;
      previous = entry;
    }
    // After the loop previous holds the last table entry, which must agree with both the returned
    // length and the size the query reports.
    EXPECT_EQ(int32_t(previous), length);
    EXPECT_EQ(query(frame.data()).byte_count, length);
    EXPECT_TRUE(std::all_of(frame.begin() + length, frame.end(), [](uint8_t b) {
      return b == 0xA5;
    })) << "nothing after the frame is written";
  }
}

// Quality q allows quantiser indices from q - 4 upwards, and values outside 4..19 act like the
// nearest end: 0 and 3 encode as 4, and 40 and 100000 as 19.
TEST(EncodeFrame, QualityLimitsTheFinestQuantiser) {
  const format_info& f = *format_by_size(176, 144);
  const auto picture = noise_yuy2(f, test::test_seed());
  const int32_t capacity = 4 * 1024 * 1024;  // every group fits at the finest allowed index
  auto encode = [&](int32_t quality) {
    std::vector<uint8_t> frame(size_t(capacity), 0);
    // Cutting the buffer to the returned length lets the vector comparisons check the length along
    // with the bytes.
    frame.resize(size_t(encode_yuy2(picture, f, frame.data(), capacity, quality)));
    return frame;
  };
  struct quality_case {
    int32_t quality, same_as, first_quant_index;
  };
  const quality_case cases[] = {{19, 40, 15}, {4, 0, 0}, {4, 3, 0}, {10, 10, 6}, {19, 100000, 15}};
  for (const quality_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "quality " << c.quality << " and " << c.same_as);
    const auto a = encode(c.quality);
    EXPECT_EQ(a, encode(c.same_as));
    // The query reports the index plus 4, so quality 10 reads back as 10 with index 6. This holds
    // because the capacity is ample; a tight budget could force a coarser index.
    EXPECT_EQ(query(a.data()).quality, c.first_quant_index + 4);
  }
  EXPECT_NE(encode(4), encode(5));
}

// The smallest capacity the entry point accepts keeps every format inside the destination,
// even for noise, the most expensive picture there is.
TEST(EncodeFrame, MinimumCapacityNeverOverruns) {
  for (uint32_t id = 1; id <= 21; ++id) {
    const format_info& f = format_by_id(id);
    SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height);
    const auto picture = noise_yuy2(f, test::test_seed() + id);
    for (int32_t extra : {0, 1, 3}) {
      const int32_t capacity = minimum_capacity(f) + extra;
      // The 256 bytes past the capacity are a guard area that shows writes beyond the limit
      // without leaving the vector.
      std::vector<uint8_t> frame(size_t(capacity) + 256, 0xA5);
      const int32_t length = encode_yuy2(picture, f, frame.data(), capacity);
      ASSERT_GT(length, 0);
      EXPECT_LE(length, capacity);
      EXPECT_TRUE(
          std::all_of(frame.begin() + capacity, frame.end(), [](uint8_t b) { return b == 0xA5; }));
      // Formats above 3 leave after the first pass, so they are tested with the exact minimum;
      // formats 1 to 3 also get 1 and 3 spare bytes, which makes the capacity odd.
      if (id > 3) break;  // the other capacities only for a few formats
    }
    std::vector<uint8_t> small(size_t(minimum_capacity(f)), 0xA5);
    // One byte below the minimum must be refused with 0 before anything is written, so the whole
    // buffer keeps its fill.
    EXPECT_EQ(encode_yuy2(picture, f, small.data(), minimum_capacity(f) - 1), 0);
    EXPECT_TRUE(std::all_of(small.begin(), small.end(), [](uint8_t b) { return b == 0xA5; }));
  }
}

// Capacities whose budget products exceed 32 bits give the frame that any capacity big enough
// for every group at quant_index 0 gives.
TEST(EncodeFrame, HugeCapacitiesDoNotOverflow) {
  for (const auto [width, height] : {std::pair{160, 120}, std::pair{352, 288}}) {
    SCOPED_TRACE(::testing::Message() << width << "x" << height);
    const format_info& f = *format_by_size(width, height);
    // Every block with 63 codes of 29 bits, per macroblock, plus slice padding.
    const int32_t enough =
        f.header_size + macroblock_count(f) * (125 + 8 * 63 * 29 + 7) / 8 + 2 * f.slice_count;
    const auto picture = noise_yuy2(f, test::test_seed());
    std::vector<uint8_t> reference(size_t(enough), 0);
    const int32_t length = encode_yuy2(picture, f, reference.data(), enough);
    ASSERT_GT(length, 0);
    // Quality 4 stands for index 0, which confirms that the reference was not coarsened by its own
    // capacity.
    EXPECT_EQ(query(reference.data()).quality, 4);
    for (int32_t capacity : {INT32_MAX, INT32_MAX - 1, INT32_MAX / 2 + 7}) {
      SCOPED_TRACE(capacity);
      // The buffer has just the computed bound, although the call states a far larger capacity.
      // That works because no frame of this format can need more; a smaller bound here would let
      // the encoder write past the vector.
      std::vector<uint8_t> frame(size_t(enough), 0);
      EXPECT_EQ(encode_yuy2(picture, f, frame.data(), capacity), length);
      EXPECT_EQ(frame, reference);
    }
  }
}

TEST(EncodeFrame, BottomUpPictureGivesTheSameFrame) {
  const format_info& f = *format_by_size(720, 486);
  const auto top_down = noise_yuy2(f, test::test_seed());
  // Holds the same rows in reverse memory order: row 0 is copied to the last row, so reading with
  // a negative stride from there gives the original picture.
  std::vector<uint8_t> flipped(top_down.size());
  const size_t row = size_t(f.width) * 2;
  for (int32_t y = 0; y < f.height; ++y)
    std::memcpy(&flipped[size_t(f.height - 1 - y) * row], &top_down[size_t(y) * row], row);
  const int32_t capacity = minimum_capacity(f) * 3;
  std::vector<uint8_t> a(static_cast<size_t>(capacity)), b(a.size());
  const int32_t length = encode_yuy2(top_down, f, a.data(), capacity);
  zok_encode_param p{};
  // The parameters are filled by hand because encode_yuy2 takes the start of the vector and a
  // positive stride.
  p.picture = flipped.data() + size_t(f.height - 1) * row;
  p.stride = -int32_t(row);
  p.bytes_per_pixel = 2;
  p.pixel_layout = ZOK_LAYOUT_YUY2;
  p.destination = b.data();
  p.capacity = capacity;
  p.width = f.width;
  p.height = f.height;
  p.quality = 4;
  EXPECT_EQ(zok_encode(&p), length);
  // Compares the whole buffers, and as both start as zeros, the bytes after the frame have to
  // agree too.
  EXPECT_EQ(a, b);
}

// Levels 1, 2 and the portable row share their arithmetic for packed 4:2:2 input.
TEST(EncodeFrame, LevelsOneTwoAndPortableAgree) {
  const format_info& f = *format_by_size(352, 288);
  const auto picture = noise_yuy2(f, test::test_seed());
  const int32_t capacity = minimum_capacity(f) * 6;
  std::vector<std::vector<uint8_t>> frames;
  for (int row : test::rows_here()) {
    if (row == level0_row) continue;  // the 32-bit transforms
    // Needs a name so that it lasts to the end of the iteration; the encode below has to run while
    // this row is selected.
    const test::kernel_slots_scope level(row);
    std::vector<uint8_t> frame(size_t(capacity), 0);
    frame.resize(size_t(encode_yuy2(picture, f, frame.data(), capacity)));
    frames.push_back(frame);
  }
  // A single frame would leave the loop below with nothing to compare, so the test reports a skip
  // instead of an empty pass.
  if (frames.size() < 2) GTEST_SKIP() << "only the portable row runs on this processor";
  // The index counts the collected frames, not the kernel rows, since the level 0 row was left out
  // above.
  for (size_t i = 1; i < frames.size(); ++i) EXPECT_EQ(frames[0], frames[i]) << "row set " << i;
}

}  // namespace
}  // namespace zok
