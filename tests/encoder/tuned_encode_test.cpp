// SPDX-License-Identifier: BSD-2-Clause
// The tuned encode (zok_tune.h): its default is zok_encode itself; its frames keep to every
// capacity down to the minimum, pass the checked layer, decode, and come out the same with
// every kernel row of a level; on the two 1080p photographs it beats the default encode at
// the same bytes by more than a floor well below what it measures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/kernel_level.h"
#include "common/photo.h"
#include "levels/raw_photos.h"
#include "zok.h"
#include "zok.hpp"
#include "zok_tune.h"

namespace zok::test {
namespace {

// A photograph read once: the PNG file where this build reads it, else the PPM file of the
// folder ZOK_RAW_PHOTOS_DIR names (the emulated runs' copies of the small photographs).
const photo* load_once(const char* name) {
  static std::vector<std::pair<std::string, photo>> cache;
  for (const auto& [n, p] : cache)
    if (n == name) return p.width > 0 ? &p : nullptr;
  photo p;
  const std::string stem = std::string(name).substr(0, std::string(name).rfind('.'));
  bool read = have_png() && load_photo(std::string(ZOK_TESTDATA_DIR) + "/" + name, p);
  if (!read && !raw_photos_dir().empty())
    read = read_raw_photo(raw_photos_dir() + "/" + stem + ".ppm", p);
  if (!read) p = photo{};
  cache.emplace_back(name, std::move(p));
  return cache.back().second.width > 0 ? &cache.back().second : nullptr;
}

#define ZOK_NEED_PHOTO(var, name)     \
  const photo* var = load_once(name); \
  if (var == nullptr) GTEST_SKIP() << "no " << name << " (no PNG reader, no ZOK_RAW_PHOTOS_DIR)"

struct yuy2_picture {
  int32_t width, height;
  std::vector<uint8_t> bytes;
};

yuy2_picture yuy2_of(const photo& p, int32_t width, int32_t height) {
  return {width, height, to_yuy2(fit_photo(p, width, height))};
}

zok_encode_param param_of(const yuy2_picture& p, uint8_t* destination, int32_t capacity,
                          int32_t quality = 4) {
  zok_encode_param e{};
  e.picture = p.bytes.data();
  e.stride = p.width * 2;
  e.bytes_per_pixel = 2;
  e.pixel_layout = ZOK_LAYOUT_YUY2;
  e.destination = destination;
  e.capacity = capacity;
  e.width = p.width;
  e.height = p.height;
  e.quality = quality;
  return e;
}

// Bytes the encoder may not touch after the capacity.
constexpr size_t guard_bytes = 64;
constexpr uint8_t guard_value = 0xA5;

// Encodes into a buffer of capacity + guard bytes and checks that the frame is within the
// capacity and nothing after it was written; the frame, its length taken from the result.
std::vector<uint8_t> encode(const yuy2_picture& p, int32_t capacity, int32_t tune,
                            int32_t quality = 4) {
  std::vector<uint8_t> buffer(size_t(capacity) + guard_bytes, guard_value);
  zok_encode_param e = param_of(p, buffer.data(), capacity, quality);
  const int32_t length = tune < 0 ? zok_encode(&e) : zok_encode_tuned(&e, tune);
  EXPECT_GT(length, 0);
  EXPECT_LE(length, capacity);
  EXPECT_TRUE(std::all_of(buffer.begin() + capacity, buffer.end(), [](uint8_t b) {
    return b == guard_value;
  })) << "written past the capacity";
  buffer.resize(size_t(std::clamp(length, 0, capacity)));
  return buffer;
}

struct plane_psnr {
  double y, cb, cr;
};

// Checked decode of the whole frame, then PSNR of each plane against the source.
plane_psnr decode_and_measure(const yuy2_picture& p, const std::vector<uint8_t>& frame) {
  std::vector<uint8_t> out(p.bytes.size());
  const picture_ref target = top_down(std::span<uint8_t>(out), p.width * 2, ZOK_LAYOUT_YUY2);
  const error e = decode(frame, target);
  EXPECT_EQ(e, error::none) << message(e);
  const size_t pixels = size_t(p.width) * size_t(p.height);
  return {psnr(p.bytes.data(), out.data(), pixels, 2),
          psnr(p.bytes.data() + 1, out.data() + 1, pixels / 2, 4),
          psnr(p.bytes.data() + 3, out.data() + 3, pixels / 2, 4)};
}

// Sizes with and without a partial bottom macroblock row, small and SD.
constexpr picture_size sizes[] = {{160, 120}, {176, 144}, {720, 486}};

struct picture_case {
  const char* photo;
  picture_size size;
};
constexpr picture_case picture_cases[] = {{"astronaut.png", {160, 120}},
                                          {"astronaut.png", {176, 144}},
                                          {"coffee.png", {160, 120}},
                                          {"coffee.png", {720, 486}},
                                          {"hubble.png", {176, 144}}};

// The minimum, the minimum and one (an odd capacity), about 1 and 2 bits per pixel, and 8.
std::vector<int32_t> capacities(const yuy2_picture& p) {
  const int32_t least = minimum_capacity(*find_format(p.width, p.height));
  const int32_t pixels = p.width * p.height;
  return {least, least + 1, std::max(least, pixels / 8), std::max(least, pixels / 4), pixels};
}

TEST(TunedEncode, DefaultTuneIsZokEncode) {
  ZOK_NEED_PHOTO(source, "coffee.png");
  for (const picture_size& s : sizes) {
    const yuy2_picture p = yuy2_of(*source, s.width, s.height);
    for (const int32_t capacity : capacities(p)) {
      if (s.width > 320 && capacity != capacities(p)[2]) continue;  // SD at 1 bpp only, for time
      SCOPED_TRACE(::testing::Message() << s.width << "x" << s.height << ", capacity " << capacity);
      const std::vector<uint8_t> reference = encode(p, capacity, -1);
      EXPECT_EQ(encode(p, capacity, ZOK_TUNE_DEFAULT), reference);
      EXPECT_EQ(encode(p, capacity, 7), reference);  // an unknown tuning is the default
    }
  }
}

// Every byte of the frame is written, the header's padding byte too: a destination full of
// 0xAA gives the frame a zeroed one gives.
TEST(TunedEncode, WritesEveryByteOfTheFrame) {
  for (const picture_size& s : sizes) {
    yuy2_picture p{s.width, s.height, std::vector<uint8_t>(size_t(s.width) * s.height * 2)};
    for (size_t i = 0; i < p.bytes.size(); ++i) p.bytes[i] = uint8_t(i * 13 / 7);
    const int32_t capacity = s.width * s.height / 4;
    std::vector<uint8_t> frames[2];
    for (const uint8_t fill : {uint8_t{0}, uint8_t{0xAA}}) {
      std::vector<uint8_t> destination(size_t(capacity), fill);
      zok_encode_param e = param_of(p, destination.data(), capacity, 4);
      destination.resize(size_t(std::max(0, zok_encode_tuned(&e, ZOK_TUNE_QUALITY))));
      frames[fill != 0] = destination;
    }
    const size_t header = size_t(find_format(s.width, s.height)->header_size);
    ASSERT_GT(frames[1].size(), header);
    EXPECT_EQ(frames[1][header - 1], 0) << s.width << "x" << s.height;
    EXPECT_EQ(frames[1], frames[0]) << s.width << "x" << s.height;
  }
}

TEST(TunedEncode, RefusesAsZokEncodeDoes) {
  const yuy2_picture p{720, 480, std::vector<uint8_t>(720 * 480 * 2, 128)};
  std::vector<uint8_t> frame(size_t(minimum_capacity(*find_format(720, 480))));
  zok_encode_param e = param_of(p, nullptr, int32_t(frame.size()));
  EXPECT_EQ(zok_encode_tuned(&e, ZOK_TUNE_QUALITY), find_format(720, 480)->format_id);
  e.destination = frame.data();
  e.capacity = int32_t(frame.size()) - 1;
  EXPECT_EQ(zok_encode_tuned(&e, ZOK_TUNE_QUALITY), 0);  // below the minimum: nothing written
  e.width = 700;
  e.capacity = int32_t(frame.size());
  EXPECT_EQ(zok_encode_tuned(&e, ZOK_TUNE_QUALITY), 0);  // no such size
}

// Every photograph, size and capacity (down to the minimum, at the finest and the coarsest
// quality limit): the frame fits, passes the checked layer and decodes; every row of one
// level gives the same bytes, and so do levels 1 and 2, whose transforms agree.
TEST(TunedEncode, FramesFitDecodeAndAgreeOnEveryRow) {
  int pictures = 0;
  for (const picture_case& c : picture_cases) {
    const char* const name = c.photo;
    const photo* source = load_once(name);
    if (source == nullptr) continue;
    {
      const picture_size s = c.size;
      const yuy2_picture p = yuy2_of(*source, s.width, s.height);
      ++pictures;
      for (const int32_t capacity : capacities(p)) {
        for (const int32_t quality : {4, 19}) {
          if (quality == 19 && capacity != capacities(p)[2]) continue;
          // The SD picture at the minimum and at about 1 bit per pixel only, for time.
          if (s.width > 320 && capacity != capacities(p)[0] && capacity != capacities(p)[2])
            continue;
          SCOPED_TRACE(::testing::Message()
                       << name << " " << s.width << "x" << s.height << ", capacity " << capacity
                       << ", quality " << quality);
          std::vector<uint8_t> level_one_or_two;
          for (const int level : levels_here()) {
            std::vector<uint8_t> first;
            for (const int row : rows_for_level(level)) {
              const kernel_slots_scope scope(row);
              const std::vector<uint8_t> frame = encode(p, capacity, ZOK_TUNE_QUALITY, quality);
              const result<frame_info> info = probe(frame);
              ASSERT_TRUE(info) << message(info.err);
              EXPECT_EQ(info.value.byte_count, int32_t(frame.size()));
              decode_and_measure(p, frame);
              if (first.empty()) {
                first = frame;
              } else {
                EXPECT_EQ(frame, first) << "row " << row << " of level " << level;
              }
            }
            if (level == 0 || first.empty()) continue;
            if (level_one_or_two.empty()) {
              level_one_or_two = first;
            } else {
              EXPECT_EQ(first, level_one_or_two) << "level " << level;
            }
          }
        }
      }
    }
  }
  if (pictures == 0) GTEST_SKIP() << "no photographs (PNG reader or ZOK_RAW_PHOTOS_DIR)";
}

// At the default frame's bytes, on both 1080p photographs at 1 and 2 bits per pixel: the
// luma PSNR gains at least a quarter of a decibel on average and chroma loses nothing to speak
// of. (bench/tune_bench reports the measured figures, well above these floors.)
TEST(TunedEncode, GainsOverTheDefaultAtTheSameBytes) {
  if (!have_png()) GTEST_SKIP() << "this build has no PNG reader for the photographs";
  // A figure of the encoder's choices, the same on every processor: measured natively only,
  // as the emulated runs would take long over the 1080p photographs.
  if (std::getenv("ZOK_QEMU_CPU") != nullptr) GTEST_SKIP() << "measured natively only";
  double gain_y = 0, gain_cb = 0, gain_cr = 0;
  int rows = 0;
  for (const char* name : {"kite-1920x1080.png", "water-1920x1080.png"}) {
    const photo* source = load_once(name);
    if (source == nullptr) continue;
    const yuy2_picture p = yuy2_of(*source, 1920, 1080);
    for (const int32_t capacity : {1920 * 1080 / 8, 1920 * 1080 / 4}) {
      const std::vector<uint8_t> base = encode(p, capacity, ZOK_TUNE_DEFAULT);
      const std::vector<uint8_t> tuned = encode(p, int32_t(base.size()), ZOK_TUNE_QUALITY);
      const plane_psnr a = decode_and_measure(p, base);
      const plane_psnr b = decode_and_measure(p, tuned);
      std::printf("%s, %d bytes: PSNR-Y %.2f -> %.2f, Cb %.2f -> %.2f, Cr %.2f -> %.2f dB\n", name,
                  int(base.size()), a.y, b.y, a.cb, b.cb, a.cr, b.cr);
      // No row loses in any plane either, the finest quantisers (kite at 2 bpp) included.
      EXPECT_GE(b.y - a.y, -0.05) << name << " at " << capacity << " bytes";
      EXPECT_GE(b.cb - a.cb, -0.05) << name << " at " << capacity << " bytes";
      EXPECT_GE(b.cr - a.cr, -0.05) << name << " at " << capacity << " bytes";
      gain_y += b.y - a.y;
      gain_cb += b.cb - a.cb;
      gain_cr += b.cr - a.cr;
      ++rows;
    }
  }
  if (rows == 0) GTEST_SKIP() << "no 1080p photographs in " << ZOK_TESTDATA_DIR;
  EXPECT_GE(gain_y / rows, 0.25);
  EXPECT_GE(gain_cb / rows, -0.1);
  EXPECT_GE(gain_cr / rows, -0.1);
}

}  // namespace
}  // namespace zok::test
