// SPDX-License-Identifier: BSD-2-Clause
// Real photographs, fitted to each of the 21 picture sizes, through encode and decode: in YUY2
// and in 24-bit BGR, at the tightest capacity a format allows and at 2, 4 and 8 bits per pixel.
// Every frame must fit, describe itself through a query, decode, and look like its source; the
// figures are printed as a table (and kept as test properties) so that quality changes show.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/photo.h"
#include "zok.h"
#include "zok.hpp"

namespace {

using zok::test::photo;

const char* const photo_names[] = {"astronaut.png", "chelsea.png",        "coffee.png",
                                   "hubble.png",    "kite-1920x1080.png", "water-1920x1080.png"};

// Each photograph is read once for the whole program.
const std::vector<photo>& photos() {
  static const std::vector<photo> all = [] {
    std::vector<photo> out;
    for (const char* name : photo_names) {
      photo p;
      if (zok::test::load_photo(std::string(ZOK_TESTDATA_DIR) + "/" + name, p)) {
        out.push_back(std::move(p));
      }
    }
    return out;
  }();
  return all;
}

struct layout_case {
  uint32_t layout;
  int32_t bytes_per_pixel;
  const char* name;
};
constexpr layout_case layouts[] = {
    {ZOK_LAYOUT_YUY2, 2, "yuy2"},
    {ZOK_LAYOUT_BGR_601_STUDIO, 3, "bgr"},
};

// Capacities: 0 means the format's minimum; otherwise bits per pixel.
constexpr int bits_per_pixel[] = {0, 2, 4, 8};

// Lowest acceptable luma PSNR (dB) at each capacity. The minimum capacity only has to decode
// to a recognisable picture; the photographs are crops of busy natural scenes.
double floor_for(int bpp) {
  switch (bpp) {
    case 0: return 12.0;
    case 2: return 28.0;
    case 4: return 33.0;
    default: return 38.0;
  }
}

int32_t encode(const std::vector<uint8_t>& picture, const layout_case& l, const zok::format& f,
               std::vector<uint8_t>& frame, int32_t capacity) {
  zok_encode_param p{};
  p.picture = picture.data();
  p.stride = f.width * l.bytes_per_pixel;
  p.bytes_per_pixel = l.bytes_per_pixel;
  p.pixel_layout = l.layout;
  p.destination = frame.data();
  p.capacity = capacity;
  p.width = f.width;
  p.height = f.height;
  p.quality = 4;
  return zok_encode(&p);
}

double luma_psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b, const layout_case& l,
                 const zok::format& f) {
  const size_t pixels = size_t(f.width) * size_t(f.height);
  if (l.layout == ZOK_LAYOUT_YUY2) return zok::test::psnr(a.data(), b.data(), pixels, 2);
  return zok::test::psnr_luma_bgr(a.data(), b.data(), pixels, l.bytes_per_pixel);
}

TEST(PhotoRoundTrip, EveryFormatFitsDecodesAndKeepsThePicture) {
  if (!zok::test::have_png()) GTEST_SKIP() << "built without libpng";
  if (photos().empty()) {
    GTEST_SKIP() << "the shared photographs are not in " << ZOK_TESTDATA_DIR;
  }
  std::map<std::string, double> table;  // "format layout" -> PSNR-Y per capacity, printed below
  std::string report = "format      layout   PSNR-Y at min / 2 / 4 / 8 bits per pixel\n";
  for (const zok::format& f : zok::formats) {
    const photo fitted =
        zok::test::fit_photo(photos()[size_t(f.format_id) % photos().size()], f.width, f.height);
    for (const layout_case& l : layouts) {
      const std::vector<uint8_t> picture = l.layout == ZOK_LAYOUT_YUY2
                                               ? zok::test::to_yuy2(fitted)
                                               : zok::test::to_bgr(fitted, l.bytes_per_pixel);
      char line[160];
      int used = std::snprintf(line, sizeof line, "%4dx%-6d %-6s  ", f.width, f.height, l.name);
      for (int bpp : bits_per_pixel) {
        SCOPED_TRACE(::testing::Message() << f.width << "x" << f.height << " " << l.name << " "
                                          << (bpp ? std::to_string(bpp) + " bpp" : "minimum"));
        const int64_t wanted =
            bpp == 0 ? zok::minimum_capacity(f) : int64_t(f.width) * f.height * bpp / 8;
        // A guard zone after the capacity shows any byte written past it.
        std::vector<uint8_t> frame(size_t(wanted) + 64, 0xA5);
        const int32_t bytes = encode(picture, l, f, frame, int32_t(wanted));
        ASSERT_GT(bytes, f.header_size);
        ASSERT_LE(bytes, wanted);
        for (size_t i = size_t(wanted); i < frame.size(); ++i) ASSERT_EQ(frame[i], 0xA5);

        zok_decode_param q{};
        q.flags = ZOK_DECODE_QUERY;
        q.frame = frame.data();
        zok_decode(&q);
        ASSERT_EQ(q.byte_count, bytes);
        ASSERT_EQ(q.width, f.width);
        ASSERT_EQ(q.height, f.height);

        // The checked layer accepts the frame the encoder made, at its exact length.
        std::vector<uint8_t> decoded(picture.size(), 0);
        const zok::error d = zok::decode(
            std::span<const uint8_t>(frame.data(), size_t(bytes)),
            zok::top_down(std::span<uint8_t>(decoded), f.width * l.bytes_per_pixel, l.layout), 0);
        ASSERT_EQ(d, zok::error::none) << zok::message(d);

        const double psnr = luma_psnr(picture, decoded, l, f);
        EXPECT_GE(psnr, floor_for(bpp));
        used += std::snprintf(line + used, sizeof line - size_t(used), " %6.2f", psnr);
        ::testing::Test::RecordProperty(std::to_string(f.width) + "x" + std::to_string(f.height) +
                                            "_" + l.name + "_" + std::to_string(bpp),
                                        std::to_string(psnr));
      }
      report += line;
      report += "\n";
    }
  }
  std::printf("%s", report.c_str());
}

}  // namespace
