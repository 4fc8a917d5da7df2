// SPDX-License-Identifier: BSD-2-Clause
// The whole library at every processor level this machine can run, on the shared photographs
// fitted to small formats: which frames the levels may write differently, and that decoding
// gives the same pictures with every kernel row.
//
// Levels 1 and 2 differ only in how the RGB readers round the chroma; level 0 also transforms
// in 32-bit arithmetic. So a level's frame must come out of the level-2 tables once that
// level's pixel readers and forward transforms are put in them, YUY2 and 10-bit frames must
// not change between levels 1 and 2, and RGB frames may, through the chroma alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "api/kernels.h"
#include "common/kernel_level.h"
#include "common/photo.h"
#include "levels/raw_photos.h"
#include "zok.h"
#include "zok.hpp"

namespace zok::test {
namespace {

const char* const photo_names[] = {"astronaut", "chelsea", "coffee", "hubble"};

// Read once per program: the PNG files where this build reads them, else the PPM files of the
// folder ZOK_RAW_PHOTOS_DIR names (written by a build that does); empty when neither is there.
const std::vector<photo>& photos() {
  static const std::vector<photo> all = [] {
    std::vector<photo> out;
    const std::string raw = raw_photos_dir();
    for (const char* name : photo_names) {
      photo p;
      const bool read = have_png()
                            ? load_photo(std::string(ZOK_TESTDATA_DIR) + "/" + name + ".png", p)
                            : !raw.empty() && read_raw_photo(raw + "/" + name + ".ppm", p);
      if (read) out.push_back(std::move(p));
    }
    return out;
  }();
  return all;
}

#define ZOK_SKIP_WITHOUT_PHOTOS()                                                            \
  do {                                                                                       \
    if (!have_png() && raw_photos_dir().empty())                                             \
      GTEST_SKIP() << "this build has no PNG reader and ZOK_RAW_PHOTOS_DIR names no folder"; \
    if (photos().empty())                                                                    \
      GTEST_SKIP() << "no photographs in "                                                   \
                   << (have_png() ? std::string(ZOK_TESTDATA_DIR) : raw_photos_dir());       \
  } while (0)

// Small formats, one of them with a partial bottom macroblock row.
constexpr picture_size sizes[] = {{160, 120}, {176, 144}};

// Equal byte strings, or where they part.
::testing::AssertionResult same_bytes(const std::vector<uint8_t>& got,
                                      const std::vector<uint8_t>& want) {
  if (got == want) return ::testing::AssertionSuccess();
  const auto [a, b] = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
  return ::testing::AssertionFailure() << got.size() << " bytes against " << want.size()
                                       << ", first difference at byte " << (a - got.begin());
}

bool is_rgb(int layout) { return layout >= 1 && layout <= 8; }

struct source_picture {
  std::string name;
  int32_t width = 0, height = 0;
  int layout = 0;
  std::vector<uint8_t> bytes;  // top-down, tightly packed
  int32_t stride() const { return width * layout_bytes_per_pixel(layout); }
};

// 10-bit words: the 8-bit samples times 4 plus a changing 0..3, little-endian.
std::vector<uint8_t> to_10bit(const std::vector<uint8_t>& yuy2) {
  std::vector<uint8_t> out(yuy2.size() * 2);
  for (size_t i = 0; i < yuy2.size(); ++i) {
    const uint16_t word = uint16_t(yuy2[i] * 4 + (i & 3));
    out[2 * i] = uint8_t(word);
    out[2 * i + 1] = uint8_t(word >> 8);
  }
  return out;
}

source_picture make_picture(const photo& fitted, int layout, const std::string& name) {
  source_picture p{name, fitted.width, fitted.height, layout, {}};
  if (layout == ZOK_LAYOUT_YUY2) {
    p.bytes = to_yuy2(fitted);
  } else if (layout == ZOK_LAYOUT_YUV422_10BIT) {
    p.bytes = to_10bit(to_yuy2(fitted));
  } else {
    p.bytes = to_bgr(fitted, layout_bytes_per_pixel(layout));
  }
  return p;
}

// Every photograph at every small size, in the given layouts.
template <class Fn>
void for_each_picture(std::initializer_list<int> picture_layouts, Fn&& fn) {
  for (size_t i = 0; i < photos().size(); ++i) {
    for (const picture_size& s : sizes) {
      const photo fitted = fit_photo(photos()[i], s.width, s.height);
      for (int layout : picture_layouts) {
        const std::string name = std::string(photo_names[i]) + " " + std::to_string(s.width) + "x" +
                                 std::to_string(s.height) + " layout " + std::to_string(layout);
        fn(make_picture(fitted, layout, name));
      }
    }
  }
}

constexpr std::initializer_list<int> all_layouts = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};

// The tightest capacity (coarse quantisers, rate control at work) and about 4 bits per pixel.
std::vector<int32_t> capacities(const source_picture& p) {
  const int32_t tight = minimum_capacity(*find_format(p.width, p.height));
  return {tight, std::max(tight, p.width * p.height / 2)};
}

// Encodes with whatever the kernel tables hold now.
std::vector<uint8_t> encode_now(const source_picture& p, int32_t capacity) {
  std::vector<uint8_t> frame(size_t(capacity), 0);
  zok_encode_param e{};
  e.picture = p.bytes.data();
  e.stride = p.stride();
  e.bytes_per_pixel = layout_bytes_per_pixel(p.layout);
  e.pixel_layout = uintptr_t(p.layout);
  e.destination = frame.data();
  e.capacity = capacity;
  e.width = p.width;
  e.height = p.height;
  e.quality = 4;
  const int32_t length = zok_encode(&e);
  EXPECT_GT(length, 0);
  EXPECT_LE(length, capacity);
  frame.resize(size_t(std::clamp(length, 0, capacity)));
  return frame;
}

std::vector<uint8_t> encode_with_row(const source_picture& p, int32_t capacity, int row) {
  const kernel_slots_scope scope(row);
  return encode_now(p, capacity);
}

// The tables of `base` with the pixel readers and the forward transforms (single and pair) of
// `row`.
std::vector<uint8_t> encode_with_readers_and_transforms_of(const source_picture& p,
                                                           int32_t capacity, int base, int row) {
  const kernel_slots_scope scope(base);
  for (int i = 0; i < ZOK_LAYOUT_COUNT; ++i) pixel_reader_slots[i] = pixel_reader_rows[row][i];
  encoder_slots.fdct_luma_frame = encoder_rows[row].fdct_luma_frame;
  encoder_slots.fdct_luma_field = encoder_rows[row].fdct_luma_field;
  encoder_slots.fdct_chroma_frame = encoder_rows[row].fdct_chroma_frame;
  encoder_slots.fdct_chroma_field = encoder_rows[row].fdct_chroma_field;
  encoder_slots.fdct_luma_frame_pair = encoder_rows[row].fdct_luma_frame_pair;
  encoder_slots.fdct_luma_field_pair = encoder_rows[row].fdct_luma_field_pair;
  encoder_slots.fdct_chroma_frame_pair = encoder_rows[row].fdct_chroma_frame_pair;
  encoder_slots.fdct_chroma_field_pair = encoder_rows[row].fdct_chroma_field_pair;
  encoder_slots.fdct_luma_frame_quad = encoder_rows[row].fdct_luma_frame_quad;
  encoder_slots.fdct_luma_field_quad = encoder_rows[row].fdct_luma_field_quad;
  encoder_slots.fdct_chroma_frame_quad = encoder_rows[row].fdct_chroma_frame_quad;
  encoder_slots.fdct_chroma_field_quad = encoder_rows[row].fdct_chroma_field_quad;
  return encode_now(p, capacity);
}

TEST(CrossLevel, OnlyReadersAndTransformsSetALevelApart) {
  ZOK_SKIP_WITHOUT_PHOTOS();
  const int level_two = row_for_level(2);
  int compared = 0;
  for_each_picture(all_layouts, [&](const source_picture& p) {
    for (int32_t capacity : capacities(p)) {
      for (int level : levels_here()) {
        const int row = row_for_level(level);
        if (row == level_two) continue;
        SCOPED_TRACE(::testing::Message() << p.name << ", capacity " << capacity << ", level "
                                          << level << " (row " << row << ")");
        EXPECT_TRUE(same_bytes(encode_with_row(p, capacity, row),
                               encode_with_readers_and_transforms_of(p, capacity, level_two, row)));
        ++compared;
      }
    }
  });
  if (compared == 0) GTEST_SKIP() << "only the portable row runs on this processor";
}

// The RGB readers of two rows over every macroblock of a picture: the luma must be equal and
// the chroma of `per_product_row` the whole-sum chroma of `whole_sum_row` or 1 above it.
void expect_readers_differ_only_in_chroma(const source_picture& p, int per_product_row,
                                          int whole_sum_row) {
  const int32_t bytes_per_pixel = layout_bytes_per_pixel(p.layout);
  for (int32_t y = 0; y < p.height; y += 16) {
    for (int32_t x = 0; x < p.width; x += 16) {
      const int32_t rows = std::min<int32_t>(16, p.height - y);
      const uint8_t* source =
          p.bytes.data() + size_t(y) * size_t(p.stride()) + size_t(x) * size_t(bytes_per_pixel);
      alignas(16) int16_t per[16][32] = {}, whole[16][32] = {};
      pixel_reader_rows[per_product_row][p.layout](source, p.stride(), &per[0][0], 16, rows);
      pixel_reader_rows[whole_sum_row][p.layout](source, p.stride(), &whole[0][0], 16, rows);
      for (int r = 0; r < 16; ++r) {
        for (int i = 0; i < 32; ++i) {
          const int difference = per[r][i] - whole[r][i];
          if (i < 16 ? difference != 0 : (difference < 0 || difference > 1)) {
            ADD_FAILURE() << p.name << ": macroblock at (" << x << ", " << y << "), row " << r
                          << ", sample " << i << ": " << per[r][i] << " against " << whole[r][i];
            return;
          }
        }
      }
    }
  }
}

TEST(CrossLevel, LevelsOneAndTwoDifferOnlyInRgbChroma) {
  ZOK_SKIP_WITHOUT_PHOTOS();
  if (row_for_level(1) < 0) GTEST_SKIP() << "the processor has no SSE: level 1 does not run";
  const int level_two = row_for_level(2);
  int rgb_frames = 0, rgb_frames_differing = 0;
  for_each_picture(all_layouts, [&](const source_picture& p) {
    if (is_rgb(p.layout)) expect_readers_differ_only_in_chroma(p, level1_row, level_two);
    for (int32_t capacity : capacities(p)) {
      SCOPED_TRACE(::testing::Message() << p.name << ", capacity " << capacity);
      const std::vector<uint8_t> one = encode_with_row(p, capacity, level1_row);
      const std::vector<uint8_t> two = encode_with_row(p, capacity, level_two);
      if (is_rgb(p.layout)) {
        ++rgb_frames;
        rgb_frames_differing += one != two;
      } else {
        EXPECT_TRUE(same_bytes(one, two));
      }
    }
  });
  // The two chroma roundings part often enough on photographs to show in some frame.
  EXPECT_GT(rgb_frames_differing, 0) << "of " << rgb_frames << " RGB frames";
}

// Every vector row of the level-2 arithmetic this processor runs (the SSE2 row, and the AVX2
// row where it has the AVX2 generation) against the portable row.
TEST(CrossLevel, PortableRowWritesTheLevelTwoFrames) {
  ZOK_SKIP_WITHOUT_PHOTOS();
  if (!row_runs_here(sse2_row)) GTEST_SKIP() << "no SSE2: the portable row serves level 2 here";
  for_each_picture(all_layouts, [&](const source_picture& p) {
    for (int32_t capacity : capacities(p)) {
      const std::vector<uint8_t> portable = encode_with_row(p, capacity, portable_row);
      for (const int row : rows_for_level(2)) {
        if (row == portable_row) continue;
        SCOPED_TRACE(::testing::Message()
                     << p.name << ", capacity " << capacity << ", row " << kernel_row_names[row]);
        EXPECT_TRUE(same_bytes(portable, encode_with_row(p, capacity, row)));
      }
    }
  });
}

// Frames from the level-0 and the level-2 encoder (field and frame transforms both occur in
// photographs), decoded at every size but the eighth and into every layout with every row.
TEST(CrossLevel, DecodingGivesTheSamePictureWithEveryRow) {
  ZOK_SKIP_WITHOUT_PHOTOS();
  const std::vector<int> rows = rows_here();
  if (rows.size() < 2) GTEST_SKIP() << "only the portable row runs on this processor";
  constexpr uint32_t modes[] = {
      0, ZOK_DECODE_HALF_WIDTH, ZOK_DECODE_QUARTER,
      ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD,
      ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD};
  constexpr uint8_t fill = 0x5A;
  for_each_picture({ZOK_LAYOUT_YUY2, ZOK_LAYOUT_BGR_601_STUDIO}, [&](const source_picture& p) {
    const int32_t capacity = capacities(p).back();
    std::vector<std::vector<uint8_t>> frames = {encode_with_row(p, capacity, row_for_level(2))};
    if (row_for_level(0) >= 0) {
      frames.push_back(encode_with_row(p, capacity, row_for_level(0)));
      if (frames[1] == frames[0]) frames.pop_back();
    }
    for (size_t k = 0; k < frames.size(); ++k) {
      const std::vector<uint8_t>& frame = frames[k];
      ASSERT_EQ(probe(frame).err, error::none) << p.name;
      for (uint32_t mode : modes) {
        const picture_size size = decoded_size(*find_format(p.width, p.height), mode);
        for (int layout : all_layouts) {
          SCOPED_TRACE(::testing::Message() << p.name << ", frame " << k << ", mode 0x" << std::hex
                                            << mode << std::dec << ", output " << layout);
          const int32_t bytes_per_pixel = layout_bytes_per_pixel(layout);
          const int32_t stride = size.width * bytes_per_pixel;
          std::vector<uint8_t> reference;
          for (int row : rows) {
            std::vector<uint8_t> picture(size_t(stride) * size_t(size.height), fill);
            {
              const kernel_slots_scope scope(row);
              zok_decode_param d{};
              d.flags = mode;
              d.picture = picture.data();
              d.stride = stride;
              d.bytes_per_pixel = bytes_per_pixel;
              d.pixel_layout = uintptr_t(layout);
              d.frame = frame.data();
              zok_decode(&d);
            }
            if (reference.empty()) {
              ASSERT_NE(std::count(picture.begin(), picture.end(), fill),
                        std::ptrdiff_t(picture.size()))
                  << "row " << row << " decoded nothing";
              reference = std::move(picture);
            } else {
              ASSERT_TRUE(same_bytes(picture, reference))
                  << "row " << row << " against row " << rows[0];
            }
          }
        }
      }
    }
  });
}

}  // namespace
}  // namespace zok::test
