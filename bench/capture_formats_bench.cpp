// SPDX-License-Identifier: BSD-2-Clause
// Whole-frame encodes from the capture formats against the library's layouts of the same
// samples: UYVY against YUY2, v210 and Y210 against the 10-bit layout, 1920x1080 at 4 bits per
// pixel. The targets: UYVY at >= 95% of the YUY2 speed, v210 at >= 90% of the 10-bit layout's.
#include <benchmark/benchmark.h>

#include <cstring>

#include "bench_pictures.h"
#include "capture_formats.h"
#include "zok.hpp"

namespace {

constexpr int32_t width = 1920, height = 1080;

struct pictures {
  std::vector<uint8_t> yuy2, uyvy, ten, v210, y210;
  pictures() {
    zok::bench::picture_set p = zok::bench::load_picture(
        std::string(ZOK_TESTDATA_DIR) + "/kite-1920x1080.png", width, height);
    if (p.ok()) {
      yuy2 = p.yuy2;
    } else {
      yuy2.resize(size_t(width) * 2 * height);
      for (size_t i = 0; i < yuy2.size(); ++i) yuy2[i] = uint8_t((i * 7) ^ (i >> 11));
    }
    uyvy.resize(yuy2.size());
    ten.resize(yuy2.size() * 2);
    for (size_t i = 0; i < yuy2.size(); ++i) {
      uyvy[i ^ 1] = yuy2[i];
      const uint16_t w = uint16_t(yuy2[i] << 2 | (i & 3));  // 10-bit, low bits varying
      ten[2 * i] = uint8_t(w), ten[2 * i + 1] = uint8_t(w >> 8);
    }
    y210.resize(ten.size());
    for (size_t i = 0; i < ten.size(); i += 2) {
      const uint16_t w = uint16_t((ten[i] | ten[i + 1] << 8) << 6);
      y210[i] = uint8_t(w), y210[i + 1] = uint8_t(w >> 8);
    }
    const int32_t stride = zok::gst::v210_row_bytes(width);
    v210.assign(size_t(stride) * height, 0);
    for (int32_t y = 0; y < height; ++y) {
      std::vector<uint32_t> stream;
      for (int32_t k = 0; k < width / 2; ++k) {
        const uint8_t* p4 = &ten[(size_t(y) * width + size_t(2 * k)) * 4];
        auto word = [&](int j) { return uint32_t(p4[2 * j] | p4[2 * j + 1] << 8); };
        stream.insert(stream.end(), {word(1), word(0), word(3), word(2)});
      }
      for (size_t w = 0; w + 2 < stream.size(); w += 3) {
        const uint32_t v = stream[w] | stream[w + 1] << 10 | stream[w + 2] << 20;
        std::memcpy(&v210[size_t(y) * stride + w / 3 * 4], &v, 4);
      }
    }
  }
};

const pictures& the_pictures() {
  static const pictures p;
  return p;
}

std::vector<uint8_t> frame(size_t(width) * height / 2);

void bm_encode(benchmark::State& state) {
  const pictures& p = the_pictures();
  const int which = int(state.range(0));
  for (auto _ : state) {
    zok::result<int32_t> r{0, zok::error::none};
    switch (which) {
      case 0:
        r = zok::encode(zok::top_down(p.yuy2, width * 2, ZOK_LAYOUT_YUY2), width, height, frame);
        break;
      case 1: r = zok::gst::encode_uyvy(p.uyvy, width * 2, width, height, frame); break;
      case 2:
        r = zok::encode(zok::top_down(p.ten, width * 4, ZOK_LAYOUT_YUV422_10BIT), width, height,
                        frame);
        break;
      case 3:
        r = zok::gst::encode_v210(p.v210, zok::gst::v210_row_bytes(width), width, height, frame);
        break;
      default: r = zok::gst::encode_y210(p.y210, width * 4, width, height, frame); break;
    }
    benchmark::DoNotOptimize(r.value);
  }
  static const char* names[] = {"YUY2", "UYVY", "10-bit layout", "v210", "Y210"};
  state.SetLabel(names[which]);
}
// Interleaved: each pair runs side by side, so that the machine's load weighs on both alike.
BENCHMARK(bm_encode)->ArgName("format")->Arg(0)->Arg(1)->Arg(2)->Arg(3)->Arg(4)->Unit(
    benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
