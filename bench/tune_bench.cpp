// SPDX-License-Identifier: BSD-2-Clause
// The tuned encode against the default one and 4:2:2 JPEG at the same bytes: the default
// encodes at a bit rate, the tuned encode and JPEG get at most the default frame's bytes; the
// table gives PSNR of Y, Cb, Cr and SSIM of Y for each, then the encode times are measured.
// The table's last columns are rough encode times (best of five, ms: default, tuned, JPEG).
// --rgb reads RGB instead of YUY2; --mode=N, --lambda=N, --cr=N, --cb=N, --quiet=N,
// --luma-search=N, --fine-q=N and --fine-scale=N try other settings of the tuned mode.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_pictures.h"
#include "encoder/encode_frame.h"
#include "encoder/rdo_quant.h"
#include "encoder/tuned_encode.h"
#include "format/format_table.h"
#include "pixel/pixel_kernels.h"
#include "zok.h"
#include "zok_tune.h"

#if ZOK_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace {

using zok::bench::picture_set;

// Only the ZOK_TUNE_QUALITY branch of encode() reads these settings. main() must finish parsing
// the options before the first encode, because print_table() and the benchmarks share this one
// copy.
zok::rdo_settings settings = zok::default_rdo_settings;
bool rgb_input = false;  // --rgb: the encoders read the pictures' luma-range BT.601 RGB

struct sample {
  const char* name;
  const char* file;
  int32_t width, height;
  bool interlaced;  // two crops a few pixels apart as the two fields: a moving picture
};
// main() picks its benchmark pictures by their index here (0, 1 and 5), so inserting or reordering
// entries changes which pictures are benchmarked.
const sample samples[] = {
    {"kite", "kite-1920x1080.png", 1920, 1080, false},
    {"water", "water-1920x1080.png", 1920, 1080, false},
    {"kite-sd", "kite-1920x1080.png", 720, 480, false},
    {"water-sd", "water-1920x1080.png", 720, 486, false},
    {"hubble-sd", "hubble.png", 720, 480, false},
    {"water-i", "water-1920x1080.png", 1920, 1080, true},
};
// main() keeps three characters of each rate for the benchmark names, so a rate needs one digit on
// each side of the point: 1.25 would be tagged 1.2.
const double rates[] = {1.0, 1.5, 2.0};

// The two fields from crops four pixels apart: lines of the second field come from the picture
// moved four pixels to the left.
void interlace(picture_set& p, const picture_set& moved) {
  // Odd rows are the second field; even rows keep the unmoved picture. Both pictures must have the
  // same size, since one row offset serves both.
  for (int32_t r = 1; r < p.height; r += 2) {
    const size_t row = size_t(r) * p.width;
    // Four pixels are 8 bytes of YUY2, 4 luma samples and 2 samples of each chroma plane. At width
    // 1920, row 1 starts at byte 3840 and is filled from byte 3848 of the moved picture. The copy
    // is four pixels short so that it does not read beyond the moved row; the last four pixels of
    // the row stay as they were.
    std::memcpy(&p.yuy2[row * 2], &moved.yuy2[row * 2 + 8], size_t(p.width - 4) * 2);
    std::memcpy(&p.y[row], &moved.y[row + 4], size_t(p.width - 4));
    // The chroma planes are half as wide, so row / 2 is the start of the same line there. This
    // needs an even width.
    std::memcpy(&p.cb[row / 2], &moved.cb[row / 2 + 2], size_t(p.width / 2 - 2));
    std::memcpy(&p.cr[row / 2], &moved.cr[row / 2 + 2], size_t(p.width / 2 - 2));
  }
}

// Loads a picture on first use and keeps it in a static array, so the table and the benchmarks
// share one copy and the returned reference stays valid. A picture that failed to load is tried
// again on the next call; callers check ok() before using it.
const picture_set& picture_of(int index) {
  static picture_set pictures[std::size(samples)];
  picture_set& p = pictures[index];
  if (!p.ok()) {
    const sample& s = samples[index];
    const std::string file = std::string(ZOK_TESTDATA_DIR) + "/" + s.file;
    p = zok::bench::load_picture(file, s.width, s.height);
    if (s.interlaced && p.ok()) interlace(p, zok::bench::load_picture(file, s.width, s.height));
  }
  return p;
}

// Returns one frame of at most capacity bytes, cut to the length the encoder reports. The buffer
// is allocated and zeroed inside this function, so the times measured around it include that work.
std::vector<uint8_t> encode(const picture_set& p, int32_t capacity, int32_t tune) {
  std::vector<uint8_t> frame(static_cast<size_t>(capacity));
  zok_encode_param e{};
  const uint8_t* const pixels = rgb_input ? p.bgr.data() : p.yuy2.data();
  const int32_t bytes_per_pixel = rgb_input ? 3 : 2;
  const uintptr_t layout = rgb_input ? ZOK_LAYOUT_BGR_601_STUDIO : ZOK_LAYOUT_YUY2;
  e.picture = pixels;
  e.stride = p.width * bytes_per_pixel;
  e.bytes_per_pixel = bytes_per_pixel;
  e.pixel_layout = layout;
  e.destination = frame.data();
  e.capacity = capacity;
  e.width = p.width;
  e.height = p.height;
  // The finest quality limit, so that the capacity rather than this limit decides how coarse the
  // frame becomes.
  e.quality = 4;
  int32_t length = 0;
  // The tuned mode calls the internal encoder directly, because zok_encode_tuned() has no
  // parameter for the settings given on the command line.
  if (tune == ZOK_TUNE_QUALITY) {
    const zok::encode_call call{0,
                                p.yuy2.data(),
                                p.width * 2,
                                2,
                                zok::pixel_reader_slots[ZOK_LAYOUT_YUY2],
                                frame.data(),
                                capacity,
                                4,
                                zok::format_by_size(p.width, p.height)};
    length = zok::encode_frame_tuned(call, settings);
  } else {
    length = zok_encode_tuned(&e, tune);
  }
  frame.resize(size_t(length));
  return frame;
}

struct planes {
  std::vector<uint8_t> y, cb, cr;
};

// Decodes to YUY2 and splits the result into planes laid out like those of picture_set, so that
// measure() can compare them sample by sample. width and height must be those the frame was
// encoded with, because the output buffer is sized from them.
planes decode(const std::vector<uint8_t>& frame, int32_t width, int32_t height) {
  std::vector<uint8_t> yuy2(size_t(width) * height * 2);
  zok_decode_param d{};
  d.picture = yuy2.data();
  d.bytes_per_pixel = 2;
  d.stride = width * 2;
  d.pixel_layout = ZOK_LAYOUT_YUY2;
  d.frame = frame.data();
  zok_decode(&d);
  planes out;
  // Four bytes hold two pixels as Y0 Cb Y1 Cr, which gives two luma samples and one of each
  // chroma.
  for (size_t i = 0; i < yuy2.size(); i += 4) {
    out.y.push_back(yuy2[i]);
    out.cb.push_back(yuy2[i + 1]);
    out.y.push_back(yuy2[i + 2]);
    out.cr.push_back(yuy2[i + 3]);
  }
  return out;
}

// SSIM of 8x8 windows stepped by 4, the usual constants for 8 bits.
double ssim(const uint8_t* a, const uint8_t* b, int32_t width, int32_t height) {
  // These are (0.01 * 255)^2 and (0.03 * 255)^2. They keep the quotient below defined in flat or
  // black windows, where means and variances are zero.
  const double c1 = 6.5025, c2 = 58.5225;
  double sum = 0;
  int64_t windows = 0;
  // Only whole windows count: a 1920x1080 picture has 479 x 269 = 128851 of them. Both sides must
  // be at least 8, or the final division would be 0 / 0.
  for (int32_t y = 0; y + 8 <= height; y += 4)
    for (int32_t x = 0; x + 8 <= width; x += 4) {
      double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
      for (int32_t j = 0; j < 8; ++j)
        for (int32_t i = 0; i < 8; ++i) {
          const double va = a[size_t(y + j) * width + x + i], vb = b[size_t(y + j) * width + x + i];
          sa += va;
          sb += vb;
          saa += va * va;
          sbb += vb * vb;
          sab += va * vb;
        }
      const double ma = sa / 64, mb = sb / 64;
      // Variance is the mean of the squares less the square of the mean, and the covariance is
      // formed in the same way, so one pass over the window is enough. Identical windows give
      // exactly the same numerator and denominator, hence a score of 1.
      const double va = saa / 64 - ma * ma, vb = sbb / 64 - mb * mb, cov = sab / 64 - ma * mb;
      sum += (2 * ma * mb + c1) * (2 * cov + c2) / ((ma * ma + mb * mb + c1) * (va + vb + c2));
      ++windows;
    }
  return sum / double(windows);
}

struct quality {
  size_t bytes = 0;
  double y = 0, cb = 0, cr = 0, ssim_y = 0;
};

quality measure(const picture_set& p, const planes& d, size_t bytes) {
  using zok::bench::psnr;
  quality q;
  q.bytes = bytes;
  q.y = psnr(p.y.data(), d.y.data(), p.y.size(), 1);
  q.cb = psnr(p.cb.data(), d.cb.data(), p.cb.size(), 1);
  q.cr = psnr(p.cr.data(), d.cr.data(), p.cr.size(), 1);
  q.ssim_y = ssim(p.y.data(), d.y.data(), p.width, p.height);
  return q;
}

#if ZOK_HAVE_TURBOJPEG

// The highest JPEG quality whose 4:2:2 frame is not larger than max_bytes; the frame's planes
// decoded.
quality jpeg_measured_at_most(const picture_set& p, size_t max_bytes, int& best_quality) {
  const std::vector<uint8_t> best = zok::bench::jpeg_at_most(p, max_bytes, best_quality);
  int strides[3] = {p.width, p.width / 2, p.width / 2};
  quality out;
  // With no JPEG to decode, the zeros of a default quality go into the table.
  if (best.empty()) return out;
  // The decompressor writes straight into these planes, so they take their sizes from the source
  // planes and the strides above carry no padding.
  planes d{std::vector<uint8_t>(p.y.size()), std::vector<uint8_t>(p.cb.size()),
           std::vector<uint8_t>(p.cr.size())};
  unsigned char* outp[3] = {d.y.data(), d.cb.data(), d.cr.data()};
  tjhandle td = tjInitDecompress();
  tjDecompressToYUVPlanes(td, best.data(), best.size(), outp, p.width, strides, p.height,
                          zok::bench::jpeg_flags);
  tjDestroy(td);
  return measure(p, d, best.size());
}
#endif

// Bits per pixel to whole bytes, rounded down: 1.5 at 1920x1080 gives 2073600 * 1.5 / 8 = 388800.
int32_t capacity_of(const picture_set& p, double bpp) {
  return int32_t(bpp * double(p.width) * p.height / 8);
}

// The best of five runs of f, in milliseconds: the table's rough times, beside the benchmarks'
// steadier ones below.
template <class F>
double best_ms(F f) {
  // The start value is far above a real run, so the first run replaces it. Taking the least time
  // rather than the mean drops runs that were slowed by other load.
  double best = 1e9;
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

#if ZOK_HAVE_TURBOJPEG
// One 4:2:2 JPEG encode of the planes at quality q.
void jpeg_encode(const picture_set& p, int q) {
  // The handle and the buffer outlive the call, so in best_ms() only the first run pays for
  // creating them and the minimum leaves that cost out.
  static tjhandle tj = tjInitCompress();
  static std::vector<uint8_t> buffer;
  // tjBufSize() gives the worst case for this size and subsampling, so the stream fits at every
  // quality.
  buffer.resize(tjBufSize(p.width, p.height, TJSAMP_422));
  const unsigned char* in[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  int strides[3] = {p.width, p.width / 2, p.width / 2};
  unsigned char* jpeg = buffer.data();
  unsigned long size = buffer.size();
  tjCompressFromYUVPlanes(tj, in, p.width, strides, p.height, TJSAMP_422, &jpeg, &size, q,
                          zok::bench::jpeg_flags);
}
#endif

void print_table() {
  std::printf(
      "%-10s %4s | %8s %6s %6s %6s %7s | %8s %6s %6s %6s %7s | %6s | %8s %6s %6s %6s %3s | %5s "
      "%5s %5s\n",
      "picture", "bpp", "default", "Y", "Cb", "Cr", "SSIM", "tuned", "Y", "Cb", "Cr", "SSIM", "dY",
      "jpeg", "Y", "Cb", "Cr", "q", "ms", "tuned", "jpeg");
  // The worst values start high so that std::min replaces them with the smallest gain of the rows;
  // a negative result means that the tuned encode lost there.
  double gain = 0, gain_cb = 0, gain_cr = 0, gain_ssim = 0, worst_cb = 99, worst_cr = 99,
         worst_ssim = 1;
  int rows = 0;
  for (size_t i = 0; i < std::size(samples); ++i) {
    const picture_set& p = picture_of(int(i));
    if (!p.ok()) continue;
    for (const double bpp : rates) {
      const auto base = encode(p, capacity_of(p, bpp), ZOK_TUNE_DEFAULT);
      // The limit is the length the default frame really has, not the capacity it was offered, so
      // a gain cannot come from spending more bytes.
      const auto tuned = encode(p, int32_t(base.size()), ZOK_TUNE_QUALITY);
      const quality a = measure(p, decode(base, p.width, p.height), base.size());
      const quality b = measure(p, decode(tuned, p.width, p.height), tuned.size());
      // Without TurboJPEG these stay zero and the JPEG columns print as zeros.
      quality j;
      int jq = 0;
      double jpeg_ms = 0;
#if ZOK_HAVE_TURBOJPEG
      j = jpeg_measured_at_most(p, base.size(), jq);
      jpeg_ms = best_ms([&] { jpeg_encode(p, jq); });
#endif
      // The times are taken at the same capacities as the frames measured above, so each row's
      // quality and time belong together.
      const int32_t capacity = capacity_of(p, bpp), tuned_capacity = int32_t(base.size());
      const double default_ms = best_ms([&] { encode(p, capacity, ZOK_TUNE_DEFAULT); });
      const double tuned_ms = best_ms([&] { encode(p, tuned_capacity, ZOK_TUNE_QUALITY); });
      std::printf(
          "%-10s %4.1f | %8zu %6.2f %6.2f %6.2f %7.5f | %8zu %6.2f %6.2f %6.2f %7.5f | %+6.2f | "
          "%8zu %6.2f %6.2f %6.2f %3d | %5.2f %5.2f %5.2f\n",
          samples[i].name, bpp, a.bytes, a.y, a.cb, a.cr, a.ssim_y, b.bytes, b.y, b.cb, b.cr,
          b.ssim_y, b.y - a.y, j.bytes, j.y, j.cb, j.cr, jq, default_ms, tuned_ms, jpeg_ms);
      gain += b.y - a.y;
      gain_cb += b.cb - a.cb;
      gain_cr += b.cr - a.cr;
      gain_ssim += b.ssim_y - a.ssim_y;
      worst_cb = std::min(worst_cb, b.cb - a.cb);
      worst_cr = std::min(worst_cr, b.cr - a.cr);
      worst_ssim = std::min(worst_ssim, b.ssim_y - a.ssim_y);
      ++rows;
    }
  }
  // No row is counted when no picture could be loaded, and the means would then divide by zero.
  if (rows > 0)
    std::printf(
        "mean gain over %d rows: PSNR-Y %+.3f dB, Cb %+.3f (least %+.2f), Cr %+.3f (least "
        "%+.2f), SSIM-Y %+.5f (least %+.5f)\n",
        rows, gain / rows, gain_cb / rows, worst_cb, gain_cr / rows, worst_cr, gain_ssim / rows,
        worst_ssim);
}

void bm_encode(benchmark::State& state, int index, double bpp, int32_t tune) {
  const picture_set& p = picture_of(index);
  if (!p.ok()) {
    state.SkipWithError("picture missing");
    return;
  }
  // Runs before the timed loop, so it is not measured. Both tunes are then timed at this frame's
  // length, whereas the table times the default encode at the full capacity for the bit rate.
  const auto base = encode(p, capacity_of(p, bpp), ZOK_TUNE_DEFAULT);
  const int32_t capacity = int32_t(base.size());
  for (auto _ : state) benchmark::DoNotOptimize(encode(p, capacity, tune).data());
  // The counter is multiplied by the iterations and divided by the measured time. One 1080p frame
  // is 2.0736 MP, so 10 ms per iteration reads as about 207 MP/s.
  state.counters["MP/s"] = benchmark::Counter(double(p.width) * p.height * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

#if ZOK_HAVE_TURBOJPEG
void bm_jpeg(benchmark::State& state, int index, double bpp) {
  const picture_set& p = picture_of(index);
  if (!p.ok()) {
    state.SkipWithError("picture missing");
    return;
  }
  const auto base = encode(p, capacity_of(p, bpp), ZOK_TUNE_DEFAULT);
  int q = 0;
  // Called only for q; the search and the decode stay outside the timed loop.
  jpeg_measured_at_most(p, base.size(), q);
  tjhandle tj = tjInitCompress();
  const unsigned char* in[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  int strides[3] = {p.width, p.width / 2, p.width / 2};
  std::vector<uint8_t> buffer(tjBufSize(p.width, p.height, TJSAMP_422));
  for (auto _ : state) {
    // The compressor overwrites size with the length of the stream, so both variables are set
    // again for each iteration; otherwise the next call would be told of a smaller buffer.
    unsigned char* jpeg = buffer.data();
    unsigned long size = buffer.size();
    tjCompressFromYUVPlanes(tj, in, p.width, strides, p.height, TJSAMP_422, &jpeg, &size, q,
                            zok::bench::jpeg_flags);
    benchmark::DoNotOptimize(jpeg);
  }
  tjDestroy(tj);
  state.counters["MP/s"] = benchmark::Counter(double(p.width) * p.height * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}
#endif

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> rest;
  bool table_only = false;
  for (int i = 0; i < argc; ++i) {
    // The compared length includes the equals sign and is also the offset of the number. Text that
    // is not a number reads as 0.
    if (std::strncmp(argv[i], "--lambda=", 9) == 0) {
      settings.lambda_scale = std::atoll(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--cr=", 5) == 0) {
      settings.cr_weight = std::atoi(argv[i] + 5);
    } else if (std::strncmp(argv[i], "--cb=", 5) == 0) {
      settings.cb_weight = std::atoi(argv[i] + 5);
    } else if (std::strncmp(argv[i], "--mode=", 7) == 0) {
      settings.mode = std::atoi(argv[i] + 7);
    } else if (std::strncmp(argv[i], "--luma-search=", 14) == 0) {
      settings.luma_search = std::atoi(argv[i] + 14);
    } else if (std::strncmp(argv[i], "--fine-q=", 9) == 0) {
      settings.fine_quant_index = std::atoi(argv[i] + 9);
    } else if (std::strncmp(argv[i], "--fine-scale=", 13) == 0) {
      settings.fine_chroma_scale = std::atoi(argv[i] + 13);
    } else if (std::strncmp(argv[i], "--quiet=", 8) == 0) {
      settings.quiet_weight = std::atoi(argv[i] + 8);
    } else if (std::strcmp(argv[i], "--rgb") == 0) {
      rgb_input = true;
    } else if (std::strcmp(argv[i], "--table-only") == 0) {
      table_only = true;
    } else {
      // Everything else goes to Google Benchmark, including argv[0], which Initialize() expects as
      // the first entry.
      rest.push_back(argv[i]);
    }
  }
  print_table();
  if (table_only) return 0;
  for (const int i : {0, 1, 5})  // the 1080p photographs and the interlaced picture
    for (const double bpp : rates) {
      // std::to_string(1.5) is "1.500000", cut to "1.5", so the first picture's tag is
      // "kite/1.5bpp". The prefixes added below let a benchmark filter select one encoder or one
      // picture.
      const std::string tag =
          std::string(samples[i].name) + "/" + std::to_string(bpp).substr(0, 3) + "bpp";
      benchmark::RegisterBenchmark(("default/" + tag).c_str(), bm_encode, i, bpp,
                                   int32_t(ZOK_TUNE_DEFAULT))
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(("tuned/" + tag).c_str(), bm_encode, i, bpp,
                                   int32_t(ZOK_TUNE_QUALITY))
          ->Unit(benchmark::kMillisecond);
#if ZOK_HAVE_TURBOJPEG
      benchmark::RegisterBenchmark(("jpeg422/" + tag).c_str(), bm_jpeg, i, bpp)
          ->Unit(benchmark::kMillisecond);
#endif
    }
  int count = int(rest.size());
  // Initialize() removes the flags it recognises from rest and lowers count to match.
  benchmark::Initialize(&count, rest.data());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
