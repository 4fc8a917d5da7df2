// Whole-frame encode and decode speed on photographs, the 4-way slice-range decode, and the
// peer comparison with 4:2:2 JPEG through libturbojpeg at the same compressed size.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "bench_pictures.h"
#include "zok.h"

#if ZOK_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace zok::bench {
namespace {

struct sample {
  const char* file;
  int32_t width, height;
};
constexpr sample samples[] = {{"hubble.png", 720, 480}, {"kite-1920x1080.png", 1920, 1080},
                              {"water-1920x1080.png", 1920, 1080}};

const picture_set& picture(int index) {
  static std::map<int, picture_set> cache;
  auto it = cache.find(index);
  if (it == cache.end()) {
    const sample& s = samples[index];
    it = cache.emplace(index, load_picture(std::string(ZOK_TESTDATA_DIR) + "/" + s.file,
                                           s.width, s.height)).first;
  }
  return it->second;
}

std::vector<uint8_t> encode(const picture_set& p, bool rgb, double bits_per_pixel) {
  std::vector<uint8_t> frame(size_t(double(p.width) * p.height * bits_per_pixel / 8) + 4096);
  zok_encode_param e{};
  e.picture = rgb ? p.bgr.data() : p.yuy2.data();
  e.bytes_per_pixel = rgb ? 3 : 2;
  e.stride = p.width * e.bytes_per_pixel;
  e.pixel_layout = rgb ? ZOK_LAYOUT_BGR_601_STUDIO : ZOK_LAYOUT_YUY2;
  e.destination = frame.data();
  e.capacity = int32_t(double(p.width) * p.height * bits_per_pixel / 8);
  e.width = p.width;
  e.height = p.height;
  e.quality = 4;
  frame.resize(size_t(zok_encode(&e)));
  return frame;
}

void decode(const std::vector<uint8_t>& frame, uint8_t* out, int32_t stride, uint32_t flags) {
  zok_decode_param d{};
  d.flags = flags;
  d.picture = out;
  d.stride = stride;
  d.bytes_per_pixel = 2;
  d.pixel_layout = ZOK_LAYOUT_YUY2;
  d.frame = frame.data();
  zok_decode(&d);
}

// Figures kept for the peer table printed after the run.
struct peer_row {
  double zok_psnr = 0, jpeg_psnr = 0;
  size_t zok_bytes = 0, jpeg_bytes = 0;
  int jpeg_quality = 0;
};
std::map<std::string, peer_row>& peer_rows() {
  static std::map<std::string, peer_row> rows;
  return rows;
}

void bm_encode(benchmark::State& state, int index, bool rgb, double bpp) {
  const picture_set& p = picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  size_t bytes = 0;
  for (auto _ : state) {
    auto frame = encode(p, rgb, bpp);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame.data());
  }
  state.counters["MP/s"] = benchmark::Counter(double(p.width) * p.height / 1e6 *
                                                  double(state.iterations()),
                                              benchmark::Counter::kIsRate);
  state.counters["bytes"] = double(bytes);
}

void bm_decode(benchmark::State& state, int index, double bpp, uint32_t flags) {
  const picture_set& p = picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  const auto frame = encode(p, false, bpp);
  std::vector<uint8_t> out(p.yuy2.size());
  const int32_t width = (flags & ZOK_DECODE_HALF_WIDTH) ? p.width / 2 : p.width;
  for (auto _ : state) {
    decode(frame, out.data(), width * 2, flags);
    benchmark::DoNotOptimize(out.data());
  }
  if (flags == 0) {
    peer_row& row = peer_rows()[std::to_string(p.width) + "x" + std::to_string(p.height) + " " +
                                samples[index].file + " " + std::to_string(bpp) + " bpp"];
    row.zok_bytes = frame.size();
    row.zok_psnr = psnr(out.data(), 2, p.yuy2.data(), 2, size_t(p.width) * p.height);
  }
  state.counters["MP/s"] = benchmark::Counter(double(p.width) * p.height / 1e6 *
                                                  double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

// One frame decoded by four concurrent calls on the quarter slice ranges.
void bm_decode_four_threads(benchmark::State& state, int index, double bpp) {
  const picture_set& p = picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  const auto frame = encode(p, false, bpp);
  std::vector<uint8_t> out(p.yuy2.size());
  for (auto _ : state) {
    std::thread workers[4];
    for (int q = 0; q < 4; ++q)
      workers[q] = std::thread(
          [&, q] { decode(frame, out.data(), p.width * 2, ZOK_DECODE_SLICES(4 + q)); });
    for (auto& w : workers) w.join();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] = benchmark::Counter(double(p.width) * p.height / 1e6 *
                                                  double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}

#if ZOK_HAVE_TURBOJPEG
// The highest JPEG quality whose 4:2:2 frame is not larger than max_bytes.
std::vector<uint8_t> jpeg_at_most(const picture_set& p, size_t max_bytes, int& quality) {
  tjhandle tj = tjInitCompress();
  const unsigned char* planes[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  const int strides[3] = {p.width, p.width / 2, p.width / 2};
  std::vector<uint8_t> best;
  quality = 0;
  for (int lo = 1, hi = 100; lo <= hi;) {
    const int q = (lo + hi) / 2;
    unsigned char* jpeg = nullptr;
    unsigned long size = 0;
    tjCompressFromYUVPlanes(tj, planes, p.width, strides, p.height, TJSAMP_422, &jpeg, &size, q,
                            TJFLAG_FASTDCT);
    if (size <= max_bytes) {
      best.assign(jpeg, jpeg + size);
      quality = q;
      lo = q + 1;
    } else {
      hi = q - 1;
    }
    tjFree(jpeg);
  }
  tjDestroy(tj);
  return best;
}

void bm_jpeg(benchmark::State& state, int index, double bpp, bool encode_side) {
  const picture_set& p = picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  const auto frame = encode(p, false, bpp);
  int quality = 0;
  const auto jpeg = jpeg_at_most(p, frame.size(), quality);
  if (jpeg.empty()) {
    state.SkipWithError("no JPEG quality fits");
    return;
  }
  std::vector<uint8_t> y(p.y.size()), cb(p.cb.size()), cr(p.cr.size());
  unsigned char* out_planes[3] = {y.data(), cb.data(), cr.data()};
  const int strides[3] = {p.width, p.width / 2, p.width / 2};
  if (encode_side) {
    tjhandle tj = tjInitCompress();
    const unsigned char* planes[3] = {p.y.data(), p.cb.data(), p.cr.data()};
    for (auto _ : state) {
      unsigned char* out = nullptr;
      unsigned long size = 0;
      tjCompressFromYUVPlanes(tj, planes, p.width, strides, p.height, TJSAMP_422, &out, &size,
                              quality, TJFLAG_FASTDCT);
      tjFree(out);
    }
    tjDestroy(tj);
  } else {
    tjhandle tj = tjInitDecompress();
    for (auto _ : state) {
      tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), out_planes, p.width,
                              const_cast<int*>(strides), p.height, TJFLAG_FASTDCT);
      benchmark::DoNotOptimize(y.data());
    }
    tjDestroy(tj);
    peer_row& row = peer_rows()[std::to_string(p.width) + "x" + std::to_string(p.height) + " " +
                                samples[index].file + " " + std::to_string(bpp) + " bpp"];
    row.jpeg_bytes = jpeg.size();
    row.jpeg_quality = quality;
    row.jpeg_psnr = psnr(y.data(), 1, p.y.data(), 1, y.size());
  }
  state.counters["MP/s"] = benchmark::Counter(double(p.width) * p.height / 1e6 *
                                                  double(state.iterations()),
                                              benchmark::Counter::kIsRate);
}
#endif

void register_all() {
  for (int index = 0; index < int(std::size(samples)); ++index) {
    const sample& s = samples[index];
    const std::string size = std::to_string(s.width) + "x" + std::to_string(s.height) + "/" +
                             std::string(s.file).substr(0, 5);
    for (double bpp : {1.5, 3.0, 6.0}) {
      const std::string tag = size + "/" + std::to_string(bpp).substr(0, 3) + "bpp";
      benchmark::RegisterBenchmark(("zok_encode_yuy2/" + tag).c_str(), bm_encode, index, false,
                                   bpp)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("zok_encode_bgr/" + tag).c_str(), bm_encode, index, true,
                                   bpp)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("zok_decode_full/" + tag).c_str(), bm_decode, index, bpp,
                                   0u)->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("zok_decode_half/" + tag).c_str(), bm_decode, index, bpp,
                                   uint32_t(ZOK_DECODE_HALF_WIDTH))->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("zok_decode_quarter/" + tag).c_str(), bm_decode, index, bpp,
                                   uint32_t(ZOK_DECODE_QUARTER))->Unit(benchmark::kMillisecond);
#if ZOK_HAVE_TURBOJPEG
      benchmark::RegisterBenchmark(("jpeg422_encode/" + tag).c_str(), bm_jpeg, index, bpp, true)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("jpeg422_decode/" + tag).c_str(), bm_jpeg, index, bpp, false)
          ->Unit(benchmark::kMillisecond);
#endif
    }
    benchmark::RegisterBenchmark(("zok_decode_4_threads/" + size + "/3.0bpp").c_str(),
                                 bm_decode_four_threads, index, 3.0)
        ->Unit(benchmark::kMillisecond)->UseRealTime();
  }
}

}  // namespace
}  // namespace zok::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zok::bench::register_all();
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\n%-44s %10s %8s %10s %8s %5s\n", "picture and rate", "zok bytes", "PSNR-Y",
              "jpeg bytes", "PSNR-Y", "q");
  for (const auto& [name, row] : zok::bench::peer_rows())
    if (row.zok_bytes && row.jpeg_bytes)
      std::printf("%-44s %10zu %8.2f %10zu %8.2f %5d\n", name.c_str(), row.zok_bytes,
                  row.zok_psnr, row.jpeg_bytes, row.jpeg_psnr, row.jpeg_quality);
  benchmark::Shutdown();
  return 0;
}
