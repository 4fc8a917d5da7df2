// SPDX-License-Identifier: BSD-2-Clause
// The frame decode driver through zok_decode: decode sizes, slice ranges, macroblock placement,
// bottom-row counts, caller-supplied writers, eighth-size thumbnails and damaged frames.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "common/guarded_buffer.h"
#include "common/rng.h"
#include "common/test_bitstream.h"
#include "format/format_table.h"
#include "zok.h"

namespace zok::test {
namespace {

constexpr uint32_t quarter = ZOK_DECODE_QUARTER;
constexpr uint32_t first_field =
    ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD;
constexpr uint32_t second_field = ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD;

// ---- test writers: plain functions, reached through a caller-owned cell ----

struct writer_call {
  uint8_t* destination;
  int32_t stride;
  int32_t width;
  int32_t rows;
  std::array<uint8_t, 512> area;
};
std::vector<writer_call>* recorded = nullptr;
bool misaligned_source = false;

void record_writer(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                   int32_t rows) {
  writer_call c{static_cast<uint8_t*>(destination), stride, width, rows, {}};
  std::memcpy(c.area.data(), source, 512);
  if (reinterpret_cast<uintptr_t>(source) % 32 != 0) misaligned_source = true;
  recorded->push_back(c);
}

// One byte per pixel: the luma sample.
void luma_writer(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                 int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = static_cast<uint8_t*>(destination) + ptrdiff_t(r) * stride;
    for (int32_t x = 0; x < width; ++x) row[x] = source[32 * r + x];
  }
}

// Two bytes per pixel: Y0 Cb Y1 Cr per pixel pair.
void pair_writer(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                 int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = static_cast<uint8_t*>(destination) + ptrdiff_t(r) * stride;
    const uint8_t* s = source + 32 * r;
    for (int32_t k = 0; k < width / 2; ++k) {
      row[4 * k] = s[2 * k];
      row[4 * k + 1] = s[24 + k];
      row[4 * k + 2] = s[2 * k + 1];
      row[4 * k + 3] = s[16 + k];
    }
  }
}

// One byte per pixel: counts the stores of every pixel.
void count_writer(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                  int32_t rows) {
  (void)source;
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = static_cast<uint8_t*>(destination) + ptrdiff_t(r) * stride;
    for (int32_t x = 0; x < width; ++x) ++row[x];
  }
}

void decode(const uint8_t* frame, uint32_t flags, uint8_t* picture, int32_t stride,
            int32_t bytes_per_pixel, zok_pixel_writer writer) {
  const zok_pixel_writer cell = writer;  // the caller-owned cell
  zok_decode_param p{};
  p.flags = flags;
  p.picture = picture;
  p.stride = stride;
  p.bytes_per_pixel = bytes_per_pixel;
  p.pixel_layout = reinterpret_cast<uintptr_t>(&cell);
  p.frame = frame;
  EXPECT_EQ(zok_decode(&p), 0);
}

std::vector<writer_call> record(const uint8_t* frame, uint32_t flags, uint8_t* picture,
                                int32_t stride, int32_t bytes_per_pixel) {
  std::vector<writer_call> calls;
  recorded = &calls;
  misaligned_source = false;
  decode(frame, flags, picture, stride, bytes_per_pixel, record_writer);
  recorded = nullptr;
  EXPECT_FALSE(misaligned_source) << "the pixel area is not 32-byte aligned";
  return calls;
}

struct output_size {
  int32_t width;
  int32_t height;
};
output_size query_size(const uint8_t* frame, uint32_t flags) {
  zok_decode_param p{};
  p.flags = flags | ZOK_DECODE_QUERY;
  p.frame = frame;
  zok_decode(&p);
  return {p.width, p.height};
}

// A picture of width x height pixels with canary bytes around it and in the row padding.
class canvas {
 public:
  static constexpr uint8_t canary = 0xC3;
  static constexpr int32_t margin = 64;
  canvas(int32_t width, int32_t height, int32_t bytes_per_pixel, bool bottom_up = false,
         uint8_t fill = 0)
      : width_(width),
        height_(height),
        bpp_(bytes_per_pixel),
        pitch_(width * bytes_per_pixel + 24),
        memory_(size_t(margin * 2 + pitch_ * int64_t(height)), canary),
        bottom_up_(bottom_up) {
    for (int32_t y = 0; y < height; ++y) std::memset(pixel(0, y), fill, size_t(width * bpp_));
  }
  uint8_t* origin() { return bottom_up_ ? row_start(height_ - 1) : row_start(0); }
  int32_t stride() const { return bottom_up_ ? -pitch_ : pitch_; }
  uint8_t* pixel(int32_t x, int32_t y) {
    return row_start(bottom_up_ ? height_ - 1 - y : y) + ptrdiff_t(x) * bpp_;
  }
  // Every byte outside the picture still holds the canary.
  bool canaries_intact() const {
    for (size_t i = 0; i < memory_.size(); ++i) {
      const int64_t offset = int64_t(i) - margin;
      const bool inside =
          offset >= 0 && offset < int64_t(pitch_) * height_ && offset % pitch_ < width_ * bpp_;
      if (!inside && memory_[i] != canary) return false;
    }
    return true;
  }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }

 private:
  uint8_t* row_start(int32_t stored_row) {
    return memory_.data() + margin + ptrdiff_t(stored_row) * pitch_;
  }
  int32_t width_, height_, bpp_, pitch_;
  std::vector<uint8_t> memory_;
  bool bottom_up_;
};

// ---- frames of flat macroblocks, and the pictures they give ----

// Macroblock i in coding order: flat blocks with DCs that differ between macroblocks and blocks
// (reaching both clamps), every third one a field macroblock.
test_macroblock flat_content(int i) {
  int dc[8];
  for (int k = 0; k < 8; ++k) dc[k] = (i * 37 + k * 101 + 13) % 512 - 256;
  return flat_macroblock(dc, i % 3 == 0, i % 16);
}

const format_info& format(int id) { return format_by_id(uint32_t(id)); }

std::vector<uint8_t> flat_frame(const format_info& f) { return build_frame(f, flat_content); }

enum class size_mode { full, half_width, quarter, first_field, second_field, eighth };
struct mode_case {
  const char* name;
  uint32_t flags;
  size_mode mode;
};
const mode_case all_modes[] = {
    {"full", 0, size_mode::full},
    {"half width", ZOK_DECODE_HALF_WIDTH, size_mode::half_width},
    {"quarter", quarter, size_mode::quarter},
    {"first field", first_field, size_mode::first_field},
    {"second field", second_field, size_mode::second_field},
    {"eighth", ZOK_DECODE_EIGHTH_A, size_mode::eighth},
};

// Luma, Cr and Cb of pixel (x, y) of one flat macroblock at a decode size: (x, y) within the
// macroblock's stored rectangle.
std::array<int, 3> flat_sample(const test_macroblock& mb, size_mode mode, int x, int y) {
  int level[8];
  for (int k = 0; k < 8; ++k) level[k] = flat_level(mb.blocks[k].dc);
  const bool field = mb.field_dct;
  if (mode == size_mode::eighth) {
    if (!field) return {level[(y ? 2 : 0) + x], level[y ? 5 : 4], level[y ? 7 : 6]};
    auto mean = [](int a, int b) { return (a + b + 1) >> 1; };
    return {mean(level[x], level[2 + x]), mean(level[4], level[5]), mean(level[6], level[7])};
  }
  bool top = false, right = false;
  switch (mode) {
    case size_mode::full:
      top = field ? y % 2 == 0 : y < 8;
      right = x >= 8;
      break;
    case size_mode::half_width:
      top = field ? y % 2 == 0 : y < 8;
      right = x >= 4;
      break;
    case size_mode::quarter:
      top = field ? y % 2 == 0 : y < 4;
      right = x >= 4;
      break;
    case size_mode::first_field:
    case size_mode::second_field:
      top = field ? mode == size_mode::first_field : y < 4;
      right = x >= 4;
      break;
    case size_mode::eighth: break;
  }
  return {level[(top ? 0 : 2) + (right ? 1 : 0)], level[top ? 4 : 5], level[top ? 6 : 7]};
}

struct geometry {
  int32_t columns;  // pixels per macroblock column
  int32_t rows;     // pixels per macroblock row
};
geometry mode_geometry(size_mode mode) {
  switch (mode) {
    case size_mode::full: return {16, 16};
    case size_mode::half_width: return {8, 16};
    case size_mode::eighth: return {2, 2};
    default: return {8, 8};
  }
}

// The picture pair_writer gives for a frame of `make` macroblocks.
std::vector<uint8_t> expected_pairs(const format_info& f, size_mode mode, int32_t width,
                                    int32_t height,
                                    const std::function<test_macroblock(int)>& make) {
  std::vector<uint8_t> out(size_t(width) * size_t(height) * 2, 0);
  const geometry g = mode_geometry(mode);
  for (int i = 0; i < macroblock_count(f); ++i) {
    const test_macroblock mb = make(i);
    const mb_position p = f.mb_order[i];
    for (int y = 0; y < g.rows; ++y) {
      const int32_t py = p.row * g.rows + y;
      if (py >= height) continue;
      for (int x = 0; x < g.columns; ++x) {
        const int32_t px = p.column * g.columns + x;
        const auto s = flat_sample(mb, mode, x, y);
        uint8_t* o = &out[(size_t(py) * size_t(width) + size_t(px)) * 2];
        o[0] = uint8_t(s[0]);
        o[1] = uint8_t(x % 2 == 0 ? s[2] : s[1]);  // Cb on even pixels, Cr on odd ones
      }
    }
  }
  return out;
}

std::vector<uint8_t> picture_bytes(canvas& c, int32_t bytes_per_pixel) {
  std::vector<uint8_t> out;
  for (int32_t y = 0; y < c.height(); ++y) {
    const uint8_t* row = c.pixel(0, y);
    out.insert(out.end(), row, row + c.width() * bytes_per_pixel);
  }
  return out;
}

// First differing pixel, for readable failures.
std::string first_difference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                             int32_t width, int32_t bytes_per_pixel) {
  for (size_t i = 0; i < want.size() && i < got.size(); ++i) {
    if (want[i] != got[i]) {
      const size_t pixel = i / size_t(bytes_per_pixel);
      return "pixel (" + std::to_string(pixel % size_t(width)) + ", " +
             std::to_string(pixel / size_t(width)) + ") byte " +
             std::to_string(i % size_t(bytes_per_pixel)) + ": want " + std::to_string(want[i]) +
             ", got " + std::to_string(got[i]);
    }
  }
  return want.size() == got.size() ? "" : "sizes differ";
}

// Every format at every decode size, top-down and bottom-up: each macroblock lands at its
// place, bottom rows are cut at the picture's height, nothing is stored outside the picture.
TEST(DecodeFrame, FlatFramesAtEverySizeAndFormat) {
  for (int id = 1; id <= format_count; ++id) {
    const format_info& f = format(id);
    const std::vector<uint8_t> frame = flat_frame(f);
    for (const mode_case& m : all_modes) {
      const output_size size = query_size(frame.data(), m.flags);
      const std::vector<uint8_t> want =
          expected_pairs(f, m.mode, size.width, size.height, flat_content);
      for (bool bottom_up : {false, true}) {
        SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height << " " << m.name
                                          << (bottom_up ? " bottom-up" : ""));
        canvas picture(size.width, size.height, 2, bottom_up);
        decode(frame.data(), m.flags, picture.origin(), picture.stride(), 2, pair_writer);
        EXPECT_EQ(first_difference(want, picture_bytes(picture, 2), size.width, 2), "");
        EXPECT_TRUE(picture.canaries_intact());
      }
    }
  }
}

// Which macroblocks a slice-range selector stores, in which order, at which address.
TEST(DecodeFrame, SliceRangesSelectTheirMacroblocks) {
  struct range_case {
    int format_id;
    uint32_t selector;
    int first;  // macroblocks first .. last - 1 of mb_order
    int last;
  };
  const range_case cases[] = {
      {1, 3, 675, 1350},  // 720x480, slices 4..7 = groups 27..53
      {1, 2, 0, 675},     // slices 0..3
      {1, 0, 0, 1350},
      {1, 1, 0, 1350},
      {1, 8, 0, 1350},
      {1, 15, 0, 1350},
      {8, 6, 170 * 24, 255 * 24},  // 1920x1080, slices 10..14 = groups 170..254
      {16, 5, 2 * 9, 5 * 9},       // 176x144: slices 2..3 hold groups 2..4
      {16, 7, 8 * 9, 11 * 9},      // slices 6..7 hold groups 8..10
  };
  for (const range_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format_id << " selector " << c.selector);
    const format_info& f = format(c.format_id);
    const std::vector<uint8_t> frame = flat_frame(f);
    std::vector<uint8_t> picture(16);
    const int32_t stride = 7 * 16 * 3 + 5;  // any stride: the writer only records
    // The reduced sizes store each macroblock one behind its decoding, in the same order.
    for (const mode_case& m : all_modes) {
      if (m.mode == size_mode::eighth) continue;
      SCOPED_TRACE(m.name);
      const size_mode mode = m.mode;
      const uint32_t flags = ZOK_DECODE_SLICES(c.selector) | m.flags;
      // The writer never touches the picture; the addresses are only compared.
      const std::vector<writer_call> calls = record(frame.data(), flags, picture.data(), stride, 3);
      ASSERT_EQ(int(calls.size()), c.last - c.first);
      const geometry g = mode_geometry(mode);
      for (int i = c.first; i < c.last; ++i) {
        const mb_position p = f.mb_order[i];
        const ptrdiff_t offset =
            ptrdiff_t(p.column) * g.columns * 3 + ptrdiff_t(p.row) * g.rows * stride;
        ASSERT_EQ(calls[size_t(i - c.first)].destination - picture.data(), offset)
            << "macroblock " << i;
      }
    }
  }
}

// Two or four calls with complementary selectors store every pixel exactly once, also when
// they run at the same time on one picture.
TEST(DecodeFrame, ComplementaryCallsStoreEveryPixelOnce) {
  const std::vector<std::vector<uint32_t>> splits = {{2, 3}, {4, 5, 6, 7}};
  for (int id : {1, 2, 8, 16}) {
    const format_info& f = format(id);
    const std::vector<uint8_t> frame = flat_frame(f);
    for (const mode_case& m : all_modes) {
      const output_size size = query_size(frame.data(), m.flags);
      for (const auto& split : splits) {
        for (bool threaded : {false, true}) {
          SCOPED_TRACE(::testing::Message()
                       << f.width << "x" << f.height << " " << m.name << ", " << split.size()
                       << " calls" << (threaded ? " on threads" : ""));
          canvas picture(size.width, size.height, 1);
          std::vector<std::thread> threads;
          for (uint32_t selector : split) {
            const uint32_t flags = m.flags | ZOK_DECODE_SLICES(selector);
            auto run = [&, flags] {
              decode(frame.data(), flags, picture.origin(), picture.stride(), 1, count_writer);
            };
            if (threaded) {
              threads.emplace_back(run);
            } else {
              run();
            }
          }
          for (auto& t : threads) t.join();
          int wrong = 0;
          for (int32_t y = 0; y < size.height; ++y) {
            for (int32_t x = 0; x < size.width; ++x) wrong += *picture.pixel(x, y) != 1;
          }
          EXPECT_EQ(wrong, 0);
          EXPECT_TRUE(picture.canaries_intact());
        }
      }
    }
  }
}

// Rows passed to the writer per macroblock row, the bottom row cut at the output height.
TEST(DecodeFrame, RowCountsOfTheBottomMacroblockRow) {
  struct rows_case {
    int format_id;
    uint32_t flags;
    int32_t width;        // passed to the writer
    int32_t bottom_rows;  // in the bottom macroblock row
    int32_t other_rows;
  };
  const rows_case cases[] = {
      {2, 0, 16, 6, 16},  // 720x486 row 30: lines 480..485
      {2, ZOK_DECODE_HALF_WIDTH, 8, 6, 16},
      {2, quarter, 8, 3, 8},  // 360x243
      {2, first_field, 8, 3, 8},
      {8, 0, 16, 8, 16},                       // 1920x1080 row 67: lines 1072..1079
      {8, quarter, 8, 4, 8},                   // 960x540
      {8, ZOK_DECODE_HALF_HEIGHT, 16, 8, 16},  // half height alone: full size
      {11, quarter, 8, 4, 8},                  // 160x120 at 80x60
      {1, 0, 16, 16, 16},                      // 720x480: no partial row
  };
  for (const rows_case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "format " << c.format_id << " flags 0x" << std::hex << c.flags);
    const format_info& f = format(c.format_id);
    const std::vector<uint8_t> frame = flat_frame(f);
    std::vector<uint8_t> picture(16);
    const std::vector<writer_call> calls = record(frame.data(), c.flags, picture.data(), 0, 0);
    ASSERT_EQ(int(calls.size()), macroblock_count(f));
    for (int i = 0; i < macroblock_count(f); ++i) {
      const bool bottom = f.mb_order[i].row == f.mb_rows - 1;
      ASSERT_EQ(calls[size_t(i)].rows, bottom ? c.bottom_rows : c.other_rows) << "macroblock " << i;
      ASSERT_EQ(calls[size_t(i)].width, c.width);
    }
  }
}

// Frames with coefficients, to compare decode calls with each other.
test_macroblock busy_content(int i) {
  rng gen(uint64_t(i) * 7919u + 17u);
  test_macroblock mb;
  mb.quant_index = gen.uniform(0, 15);
  mb.field_dct = gen.uniform(0, 1) == 1;
  for (auto& b : mb.blocks) {
    b.dc = gen.uniform(-256, 255);
    b.block_class = gen.uniform(0, 3);
    int next = 1;
    for (int n = gen.uniform(0, 8); n > 0 && next < 60; --n) {
      const int run = gen.uniform(0, 3);
      b.coefficients.push_back({run, gen.uniform(-40, 40) | 1});
      next += run + 1;
    }
  }
  return mb;
}

// Flags that must not change anything: half height without half width, the field flags
// without quarter size, the half-width flag beside an eighth-size flag.
TEST(DecodeFrame, FlagsWithoutEffect) {
  struct same_case {
    uint32_t flags;
    uint32_t same_as;
  };
  const same_case cases[] = {
      {ZOK_DECODE_HALF_HEIGHT, 0},
      {ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD, 0},
      {ZOK_DECODE_HALF_HEIGHT | ZOK_DECODE_SINGLE_FIELD, 0},
      {ZOK_DECODE_HALF_WIDTH | ZOK_DECODE_SINGLE_FIELD, ZOK_DECODE_HALF_WIDTH},
      {quarter | ZOK_DECODE_FIRST_FIELD, quarter},
      {ZOK_DECODE_EIGHTH_B | ZOK_DECODE_HALF_WIDTH, ZOK_DECODE_EIGHTH_A},
      {ZOK_DECODE_EIGHTH_A | first_field, ZOK_DECODE_EIGHTH},
  };
  const format_info& f = format(2);  // 720x486
  const std::vector<uint8_t> frame = build_frame(f, busy_content);
  for (const same_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flags 0x" << std::hex << c.flags);
    const output_size size = query_size(frame.data(), c.same_as);
    canvas want(size.width, size.height, 2), got(size.width, size.height, 2);
    decode(frame.data(), c.same_as, want.origin(), want.stride(), 2, pair_writer);
    decode(frame.data(), c.flags, got.origin(), got.stride(), 2, pair_writer);
    EXPECT_EQ(first_difference(picture_bytes(want, 2), picture_bytes(got, 2), size.width, 2), "");
  }
}

// Single-field decoding of frame and field macroblocks: the other field's blocks carry
// coefficients that must be read (the next macroblock starts after them) but not shown.
TEST(DecodeFrame, SingleFieldReadsAllBlocksAndShowsFour) {
  const format_info& f = format(11);
  for (const bool first : {true, false}) {
    SCOPED_TRACE(first ? "first field" : "second field");
    const auto make = [first](int i) {
      test_macroblock mb = flat_content(i);
      mb.field_dct = i % 2 == 0;
      if (mb.field_dct) {
        for (int k : {0, 1, 4, 6}) {
          const int hidden = first ? (k == 0 ? 2 : k == 1 ? 3 : k + 1) : k;
          mb.blocks[hidden].coefficients = {{0, 9}, {5, -31}, {40, 200}};
        }
      }
      return mb;
    };
    const std::vector<uint8_t> frame = build_frame(f, make);
    const auto flat_view = [&](int i) {  // what the shown blocks alone give
      test_macroblock mb = make(i);
      for (auto& b : mb.blocks) b.coefficients.clear();
      return mb;
    };
    const uint32_t flags = first ? first_field : second_field;
    const output_size size = query_size(frame.data(), flags);
    ASSERT_EQ(size.width, 80);
    ASSERT_EQ(size.height, 60);
    const std::vector<uint8_t> want = expected_pairs(
        f, first ? size_mode::first_field : size_mode::second_field, 80, 60, flat_view);
    canvas picture(80, 60, 2);
    decode(frame.data(), flags, picture.origin(), picture.stride(), 2, pair_writer);
    EXPECT_EQ(first_difference(want, picture_bytes(picture, 2), 80, 2), "");
  }
}

// The writer cell is read once per call: a writer that repoints the cell on its first call
// still receives every macroblock.
zok_pixel_writer swap_cell_target = nullptr;
zok_pixel_writer* swap_cell = nullptr;
std::atomic<int> first_writer_calls{0}, second_writer_calls{0};
void second_writer(void*, int32_t, const uint8_t*, int32_t, int32_t) { ++second_writer_calls; }
void first_writer(void*, int32_t, const uint8_t*, int32_t, int32_t) {
  ++first_writer_calls;
  *swap_cell = second_writer;
}

TEST(DecodeFrame, WriterCellIsReadOncePerCall) {
  const format_info& f = format(11);
  const std::vector<uint8_t> frame = flat_frame(f);
  for (const mode_case& m : all_modes) {
    SCOPED_TRACE(m.name);
    zok_pixel_writer cell = first_writer;
    swap_cell = &cell;
    first_writer_calls = 0;
    second_writer_calls = 0;
    std::vector<uint8_t> picture(size_t(160 * 120 * 2));
    zok_decode_param p{};
    p.flags = m.flags;
    p.picture = picture.data();
    p.stride = 320;
    p.bytes_per_pixel = 2;
    p.pixel_layout = reinterpret_cast<uintptr_t>(&cell);
    p.frame = frame.data();
    zok_decode(&p);
    // The eighth size leaves out the macroblocks wholly below its 15 rows (none here).
    EXPECT_EQ(first_writer_calls, macroblock_count(f));
    EXPECT_EQ(second_writer_calls, 0);
    EXPECT_TRUE(cell == second_writer);
  }
}

// Eighth size: thumbnails of the DCs, only inside W/8 x H/8, through any writer.
TEST(DecodeFrame, EighthSizeThumbnail) {
  struct eighth_case {
    int format_id;
    int32_t width, height;
    int stored_bottom_rows;  // pixel rows the bottom macroblock row stores
  };
  const eighth_case cases[] = {
      {2, 90, 60, 0},    // 720x486: row 30 lies below line 480
      {8, 240, 135, 1},  // 1920x1080: row 67 keeps its top pixel row
      {12, 100, 75, 1},  // 800x600
      {11, 20, 15, 1},   // 160x120
      {1, 90, 60, 2},    // 720x480
  };
  for (const eighth_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "format " << c.format_id);
    const format_info& f = format(c.format_id);
    // Coefficients other than the DC do not show.
    const auto busy = [](int i) {
      test_macroblock mb = flat_content(i);
      for (auto& b : mb.blocks) b.coefficients = {{0, 100}, {3, -7}};
      return mb;
    };
    const std::vector<uint8_t> frame = build_frame(f, busy);
    const output_size size = query_size(frame.data(), ZOK_DECODE_EIGHTH_B);
    ASSERT_EQ(size.width, c.width);
    ASSERT_EQ(size.height, c.height);
    const std::vector<uint8_t> want =
        expected_pairs(f, size_mode::eighth, size.width, size.height, flat_content);
    canvas picture(size.width, size.height, 2, false, 0x77);
    const std::vector<writer_call> calls =
        record(frame.data(), ZOK_DECODE_EIGHTH_B, picture.origin(), picture.stride(), 2);
    int one_row_calls = 0;
    for (const auto& call : calls) {
      EXPECT_EQ(call.width, 8);  // writers see a reduced macroblock, never a narrower one
      EXPECT_GE(call.rows, 1);
      EXPECT_LE(call.rows, 2);
      one_row_calls += call.rows == 1;
    }
    // Macroblocks wholly below the thumbnail are decoded but not stored.
    EXPECT_EQ(int(calls.size()),
              macroblock_count(f) - (c.stored_bottom_rows == 0 ? f.mb_columns : 0));
    EXPECT_EQ(one_row_calls, c.stored_bottom_rows == 1 ? f.mb_columns : 0);
    EXPECT_TRUE(picture.canaries_intact());  // the recording writer stored nothing

    decode(frame.data(), ZOK_DECODE_EIGHTH_B, picture.origin(), picture.stride(), 2, pair_writer);
    EXPECT_EQ(first_difference(want, picture_bytes(picture, 2), size.width, 2), "");
    EXPECT_TRUE(picture.canaries_intact());
  }
}

// Four bytes per pixel, of which only the first is stored: the luma sample.
void sparse_writer(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                   int32_t rows) {
  for (int32_t r = 0; r < rows; ++r) {
    uint8_t* row = static_cast<uint8_t*>(destination) + ptrdiff_t(r) * stride;
    for (int32_t x = 0; x < width; ++x) row[4 * x] = source[32 * r + x];
  }
}

// Pixel bytes a writer leaves alone keep their value, and a pixel size the thumbnail path
// cannot hold stores nothing at all.
TEST(DecodeFrame, EighthSizeKeepsUntouchedBytes) {
  const format_info& f = format(11);
  const std::vector<uint8_t> frame = flat_frame(f);
  canvas wide(20, 15, 4, false, 0x99);
  decode(frame.data(), ZOK_DECODE_EIGHTH_A, wide.origin(), wide.stride(), 4, sparse_writer);
  const std::vector<uint8_t> want = expected_pairs(f, size_mode::eighth, 20, 15, flat_content);
  for (int32_t y = 0; y < 15; ++y) {
    for (int32_t x = 0; x < 20; ++x) {
      SCOPED_TRACE(::testing::Message() << "pixel " << x << ", " << y);
      const uint8_t* p = wide.pixel(x, y);
      ASSERT_EQ(p[0], want[size_t(y * 20 + x) * 2]);
      ASSERT_EQ(p[1], 0x99);
      ASSERT_EQ(p[2], 0x99);
      ASSERT_EQ(p[3], 0x99);
    }
  }
  EXPECT_TRUE(wide.canaries_intact());
  for (int32_t bytes_per_pixel : {0, -2, 17}) {
    SCOPED_TRACE(::testing::Message() << bytes_per_pixel << " bytes per pixel");
    std::vector<writer_call> calls;
    std::vector<uint8_t> picture(64);
    calls = record(frame.data(), ZOK_DECODE_EIGHTH_A, picture.data(), 40, bytes_per_pixel);
    EXPECT_TRUE(calls.empty());
  }
}

// ---- damaged frames ----

// The pixel-area bytes a writer may read: rows x (16 luma, 8 + 8 chroma) at full size, rows x
// (8, 4 + 4) at the reduced sizes (the others keep what earlier macroblocks left there).
std::vector<uint8_t> used_area(const writer_call& c, int rows) {
  std::vector<uint8_t> out;
  const int luma = c.width, chroma = c.width / 2;
  for (int r = 0; r < rows; ++r) {
    const uint8_t* row = &c.area[size_t(32 * r)];
    out.insert(out.end(), row, row + luma);
    out.insert(out.end(), row + 16, row + 16 + chroma);
    out.insert(out.end(), row + 24, row + 24 + chroma);
  }
  return out;
}

// Byte offset of slice-table entry s.
size_t entry_at(int s) { return size_t(4 + 3 * s); }
uint32_t entry(const std::vector<uint8_t>& frame, int s) {
  const uint8_t* p = &frame[entry_at(s)];
  return (uint32_t{p[0]} << 16) | (uint32_t{p[1]} << 8) | p[2];
}

// A damaged slice table: slices decode as their clamped bounds say; a slice whose bytes are
// unchanged decodes as before, an empty one flat, and nothing is read at or past entry S.
TEST(DecodeFrame, DamagedSliceTables) {
#ifndef ZOK_TEST_HAVE_GUARD_PAGES
  GTEST_SKIP() << "no guard pages on this platform";
#else
  const format_info& f = format(1);  // 720x480, 8 slices, header 32
  const std::vector<uint8_t> good = build_frame(f, busy_content);
  enum outcome { same, flat, any };
  struct damage_case {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    outcome slices[8];
  };
  const auto set = [](std::vector<uint8_t>& fr, int s, uint32_t v) {
    put_be24(fr, entry_at(s), v);
  };
  const damage_case cases[] = {
      {"slice 3 starts past its end (entries decrease)",
       [&](auto& fr) { set(fr, 3, entry(good, 4) + 10); },
       {same, same, same, flat, same, same, same, same}},
      {"entry 5 below the header",
       [&](auto& fr) { set(fr, 5, 0); },
       {same, same, same, same, flat, any, same, same}},
      {"entry 0 inside the header is raised to the header size",
       [&](auto& fr) { set(fr, 0, 20); },
       {same, same, same, same, same, same, same, same}},
      {"entry 2 beyond entry S",
       [&](auto& fr) { set(fr, 2, entry(good, 8) + 1000); },
       {same, same, flat, same, same, same, same, same}},
      {"odd entry 6",
       [&](auto& fr) { set(fr, 6, entry(good, 6) + 1); },
       {same, same, same, same, same, same, any, same}},
      {"frame cut to an odd length",
       [&](auto& fr) {
         set(fr, 8, entry(good, 8) - 301);
         fr.resize(entry(good, 8) - 301);
       },
       {same, same, same, same, same, same, same, any}},
      {"entry S below the header",
       [&](auto& fr) {
         set(fr, 8, 3);
         fr.resize(size_t(f.header_size));
       },
       {flat, flat, flat, flat, flat, flat, flat, flat}},
      {"entry S beyond the last slice: trailing bytes are harmless",
       [&](auto& fr) {
         set(fr, 8, entry(good, 8) + 7);
         fr.resize(entry(good, 8) + 7, 0xFF);
       },
       {same, same, same, same, same, same, same, same}},
  };
  ASSERT_GT(entry(good, 8) - entry(good, 7), 301u);  // the cut stays inside slice 7
  std::vector<uint8_t> picture(16);
  for (uint32_t flags : {0u, quarter}) {
    const std::vector<writer_call> reference = record(good.data(), flags, picture.data(), 0, 0);
    for (const damage_case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.name << (flags ? ", quarter" : ", full"));
      std::vector<uint8_t> bad = good;
      c.damage(bad);
      guarded_buffer buffer(bad);
      ASSERT_TRUE(buffer.ok());
      const std::vector<writer_call> calls = record(buffer.data(), flags, picture.data(), 0, 0);
      ASSERT_EQ(calls.size(), reference.size());
      const int rows = flags ? 8 : 16;
      for (int s = 0; s < 8; ++s) {
        for (int i = slice_first_group(f, s) * f.group_size;
             i < slice_first_group(f, s + 1) * f.group_size; ++i) {
          const writer_call& got = calls[size_t(i)];
          if (c.slices[s] == same) {
            ASSERT_EQ(used_area(got, rows), used_area(reference[size_t(i)], rows))
                << "slice " << s << " macroblock " << i;
          } else if (c.slices[s] == flat) {
            ASSERT_EQ(used_area(got, rows), std::vector<uint8_t>(used_area(got, rows).size(), 128))
                << "slice " << s << " macroblock " << i;
          }
        }
      }
    }
  }
#endif
}

// A slice of odd length reads whole words: its last word ends with the next slice's first
// byte, or with a 0 byte where entry S ends the frame. Both read like a frame with that byte
// made part of the slice.
TEST(DecodeFrame, OddSliceLengthsReadWholeWords) {
#ifndef ZOK_TEST_HAVE_GUARD_PAGES
  GTEST_SKIP() << "no guard pages on this platform";
#else
  const format_info& f = format(1);
  const std::vector<uint8_t> good = build_frame(f, busy_content);
  // Removes `count` bytes at the end of slice s (later slices move up), then inserts
  // `insert` bytes at the new end of slice s, counted as part of it.
  const auto cut = [&](int s, uint32_t count, const std::vector<uint8_t>& insert) {
    std::vector<uint8_t> out = good;
    const uint32_t end = entry(good, s + 1);
    out.erase(out.begin() + (end - count), out.begin() + end);
    out.insert(out.begin() + (end - count), insert.begin(), insert.end());
    for (int t = s + 1; t <= 8; ++t) {
      put_be24(out, entry_at(t), uint32_t(entry(good, t) - count + insert.size()));
    }
    return out;
  };
  struct odd_case {
    const char* name;
    int slice;
    uint32_t count;
  };
  for (const odd_case c : {odd_case{"inner slice", 3, 301}, odd_case{"last slice", 7, 111}}) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> odd = cut(c.slice, c.count, {});
    const uint32_t end = entry(odd, c.slice + 1);
    ASSERT_EQ(end % 2, 1u);
    // The byte that completes the last word: the next slice's first, or 0 after the frame.
    const uint8_t next = end < odd.size() ? odd[end] : 0;
    const std::vector<uint8_t> even = cut(c.slice, c.count, {next});
    guarded_buffer buffer(odd);
    ASSERT_TRUE(buffer.ok());
    std::vector<uint8_t> picture(16);
    for (uint32_t flags : {0u, quarter}) {
      const std::vector<writer_call> want = record(even.data(), flags, picture.data(), 0, 0);
      const std::vector<writer_call> got = record(buffer.data(), flags, picture.data(), 0, 0);
      ASSERT_EQ(got.size(), want.size());
      for (size_t i = 0; i < got.size(); ++i) {
        ASSERT_EQ(used_area(got[i], got[i].rows), used_area(want[i], want[i].rows))
            << "macroblock " << i;
      }
    }
    // The cut slice really ends inside its coded data: its last macroblocks differ from the
    // uncut frame's.
    const std::vector<writer_call> whole = record(good.data(), 0, picture.data(), 0, 0);
    const std::vector<writer_call> cut_calls = record(odd.data(), 0, picture.data(), 0, 0);
    const size_t last_mb = size_t(slice_first_group(f, c.slice + 1) * f.group_size) - 1;
    EXPECT_NE(used_area(whole[last_mb], 16), used_area(cut_calls[last_mb], 16));
  }
#endif
}

// Random bytes as a frame, entry S within the buffer: reads stay in [frame, frame + entry S)
// (the buffer ends at an inaccessible page) and stores stay inside the picture.
TEST(DecodeFrame, RandomBytesAsAFrame) {
#ifndef ZOK_TEST_HAVE_GUARD_PAGES
  GTEST_SKIP() << "no guard pages on this platform";
#else
  rng gen(test_seed() + 7);
  for (int i = 0; i < 40; ++i) {
    const uint8_t id = uint8_t(i < 25 ? i : gen.uniform(0, 255));
    const format_info& f = format_by_id(id);
    std::vector<uint8_t> bytes(size_t(f.header_size + gen.uniform(0, 3000)));
    for (auto& b : bytes) b = gen.byte();
    bytes[3] = id;
    put_be24(bytes, entry_at(f.slice_count), uint32_t(bytes.size()));
    for (int s = 0; s < f.slice_count; ++s) {
      if (gen.uniform(0, 1))
        put_be24(bytes, entry_at(s), uint32_t(gen.uniform(0, int(bytes.size()) + 50)));
    }
    guarded_buffer buffer(bytes);
    ASSERT_TRUE(buffer.ok());
    const mode_case& m = all_modes[size_t(i) % std::size(all_modes)];
    SCOPED_TRACE(::testing::Message() << "case " << i << ", id " << int(id) << ", " << m.name);
    // The picture size a query reports (a query itself reads the byte at entry 0, which lies
    // anywhere in these frames).
    const output_size size = m.mode == size_mode::eighth ? output_size{f.width / 8, f.height / 8}
                             : m.mode == size_mode::full ? output_size{f.width, f.height}
                             : m.mode == size_mode::half_width
                                 ? output_size{f.width / 2, f.height}
                                 : output_size{f.width / 2, f.height / 2};
    canvas picture(size.width, size.height, 1);
    decode(buffer.data(), m.flags, picture.origin(), picture.stride(), 1, luma_writer);
    EXPECT_TRUE(picture.canaries_intact());
  }
#endif
}

}  // namespace
}  // namespace zok::test
