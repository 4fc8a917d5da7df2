// SPDX-License-Identifier: BSD-2-Clause
// Whole-frame encode and decode speed on photographs, the 4-way slice-range decode, and the
// peer comparison with 4:2:2 JPEG through libturbojpeg at the same compressed size.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

#include <unistd.h>
#include <vector>

#include "bench_pictures.h"
#include "zok.h"

#if ZOK_HAVE_TURBOJPEG
#include <turbojpeg.h>
#endif

namespace zok::bench {
namespace {

// Times whole-frame encodes and decodes of cropped photographs at several rates and prints a
// summary table after the runs. Registered benchmarks take their pictures from lazily filled
// caches, prepare their frames outside the timed loop and leave quality figures and ratios in
// function-static maps keyed by picture and rate. The summary joins those maps with the times kept
// by the console reporter, finding each time by rebuilding the benchmark's name. Registering,
// running and printing must therefore happen in that order, and a name changed at registration
// must be changed in the summary too.
struct sample {
  const char* file;
  int32_t width, height;
  bool sizes_only = false;  // only the reduced sizes against the full size
};
// The index into this table identifies a picture in the caches and tags. The last entry takes the
// centre of a 1920x1080 photograph: load_picture starts its crop at column (1920 - 1280) / 2 = 320
// and row (1080 - 720) / 2 = 180.
constexpr sample samples[] = {{"hubble.png", 720, 480},
                              {"kite-1920x1080.png", 1920, 1080},
                              {"water-1920x1080.png", 1920, 1080},
                              {"kite-1920x1080.png", 1280, 720, true}};

// Loads a picture on first use and keeps it. A failed load is kept as well, as a set whose ok() is
// false, so callers must test ok() and the file is not tried again. References stay valid as
// entries are added, because std::map does not move its elements. The cache has no lock.
const picture_set& picture(int index) {
  static std::map<int, picture_set> cache;
  auto it = cache.find(index);
  if (it == cache.end()) {
    const sample& s = samples[index];
    it = cache
             .emplace(index,
                      load_picture(std::string(ZOK_TESTDATA_DIR) + "/" + s.file, s.width, s.height))
             .first;
  }
  return it->second;
}

// The photograph as an interlaced frame of a panning camera: its odd lines (the second field)
// taken from the picture 8 pixels further right, so that moving detail gives field
// macroblocks as on interlaced video.
const picture_set& interlaced_picture(int index) {
  static std::map<int, picture_set> cache;
  auto it = cache.find(index);
  if (it == cache.end()) {
    // A copy, because the cached progressive picture is still used by the other benchmarks.
    picture_set p = picture(index);
    constexpr int32_t shift = 8;  // pixels: even, so that the chroma pairs stay whole
    // The second argument is what two neighbouring pixels take in the plane: 4 bytes in YUY2, 6 in
    // BGR, 2 in luma and 1 in a chroma plane. Eight pixels are four such pairs, so the steps are
    // 16, 24, 8 and 4 bytes.
    const auto move_rows = [&](std::vector<uint8_t>& plane, int32_t bytes_per_pixel_pair) {
      const size_t row_bytes = plane.size() / size_t(p.height);
      const size_t step = size_t(shift / 2 * bytes_per_pixel_pair);
      for (int32_t r = 1; r < p.height; r += 2) {
        uint8_t* const row = plane.data() + size_t(r) * row_bytes;
        // The row is rewritten from an untouched copy: the wrapped pixels at its end come from its
        // start, which has been overwritten by then.
        std::vector<uint8_t> copy(row, row + row_bytes);
        for (size_t i = 0; i < row_bytes; ++i) row[i] = copy[(i + step) % row_bytes];
      }
    };
    // A missing photograph has height 0, which move_rows would divide by.
    if (p.ok()) {
      // Every representation is shifted by the same 8 pixels, so that the set still holds one
      // picture in all its layouts.
      move_rows(p.yuy2, 4);
      move_rows(p.bgr, 6);
      move_rows(p.y, 2);
      move_rows(p.cb, 1);
      move_rows(p.cr, 1);
    }
    it = cache.emplace(index, std::move(p)).first;
  }
  return it->second;
}

// The byte budget of a frame, rounded down: 1920 x 1080 at 3.0 bits per pixel gives 2073600 * 3 /
// 8 = 777600 bytes.
int32_t capacity_for(const picture_set& p, double bits_per_pixel) {
  return int32_t(double(p.width) * p.height * bits_per_pixel / 8);
}

// The result only points at the picture and the destination, so both must outlive the call that
// uses it. The destination must hold at least capacity_for(p, bits_per_pixel) bytes, since that is
// the capacity announced to the encoder.
zok_encode_param encode_param(const picture_set& p, bool rgb, double bits_per_pixel,
                              uint8_t* destination) {
  zok_encode_param e{};
  e.picture = rgb ? p.bgr.data() : p.yuy2.data();
  e.bytes_per_pixel = rgb ? 3 : 2;
  e.stride = p.width * e.bytes_per_pixel;
  e.pixel_layout = rgb ? ZOK_LAYOUT_BGR_601_STUDIO : ZOK_LAYOUT_YUY2;
  e.destination = destination;
  e.capacity = capacity_for(p, bits_per_pixel);
  e.width = p.width;
  e.height = p.height;
  e.quality = 4;
  return e;
}

std::vector<uint8_t> encode(const picture_set& p, bool rgb, double bits_per_pixel) {
  std::vector<uint8_t> frame(size_t(capacity_for(p, bits_per_pixel)));
  zok_encode_param e = encode_param(p, rgb, bits_per_pixel, frame.data());
  // Cut to the length the encoder returned: frame.size() is later reported as the compressed size
  // and serves as the byte limit for the JPEG peer.
  frame.resize(size_t(zok_encode(&e)));
  return frame;
}

// The width is that of the decoded output, not of the coded frame: the stride is derived from it,
// so a caller asking for a reduced size must pass the reduced width. The output rows are tightly
// packed.
void decode(const std::vector<uint8_t>& frame, uint8_t* out, int32_t width, uint32_t flags,
            bool bgr = false) {
  zok_decode_param d{};
  d.flags = flags;
  d.picture = out;
  d.bytes_per_pixel = bgr ? 3 : 2;
  d.stride = width * d.bytes_per_pixel;
  d.pixel_layout = bgr ? ZOK_LAYOUT_BGR_601_STUDIO : ZOK_LAYOUT_YUY2;
  d.frame = frame.data();
  zok_decode(&d);
}

// Builds keys such as "1920x1080/kite-/3.0bpp". Only five characters of the file name and three of
// the rate are kept, so pictures of one size must differ in those five characters, and rates in
// their first decimal, or their results would share an entry.
std::string tag_of(int index, double bpp) {
  const sample& s = samples[index];
  return std::to_string(s.width) + "x" + std::to_string(s.height) + "/" +
         std::string(s.file).substr(0, 5) + "/" + std::to_string(bpp).substr(0, 3) + "bpp";
}

// Sizes and PSNR kept for the summary printed after the run.
struct quality_row {
  double zok_psnr = 0, jpeg_psnr = 0;
  size_t zok_bytes = 0, jpeg_bytes = 0;
  int jpeg_quality = 0;
};
// Two benchmarks fill one row: the full-size YUY2 decode writes the ZOK fields and the JPEG decode
// the others. Fields whose benchmark did not run stay zero.
std::map<std::string, quality_row>& quality_rows() {
  static std::map<std::string, quality_row> rows;
  return rows;
}

// The counter holds the megapixels of all iterations and kIsRate divides them by the measured
// time. Reduced decodes are also counted at the full picture size, so their rates compare directly
// with the full-size ones.
void set_rate(benchmark::State& state, const picture_set& p) {
  state.counters["MP/s"] = benchmark::Counter(
      double(p.width) * p.height / 1e6 * double(state.iterations()), benchmark::Counter::kIsRate);
}

void bm_encode(benchmark::State& state, int index, bool rgb, double bpp) {
  const picture_set& p = picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  // The destination is allocated once: only the call itself is timed.
  std::vector<uint8_t> frame(size_t(capacity_for(p, bpp)));
  size_t bytes = 0;
  for (auto _ : state) {
    // The parameters are rebuilt for each call, so that every iteration starts from the same
    // fields.
    zok_encode_param e = encode_param(p, rgb, bpp, frame.data());
    bytes = size_t(zok_encode(&e));
    benchmark::DoNotOptimize(frame.data());
  }
  set_rate(state, p);
  state.counters["bytes"] = double(bytes);
}

void bm_decode(benchmark::State& state, int index, double bpp, uint32_t flags, bool bgr) {
  const picture_set& p = picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  // The source is YUY2 even when the output is BGR, so both decodes of a picture and rate work on
  // the same frame.
  const auto frame = encode(p, false, bpp);
  // Three bytes per pixel at full size is enough for either output layout at any of the sizes.
  std::vector<uint8_t> out(size_t(p.width) * p.height * 3);
  // The eighth-size bits are tested first and so win over the half-width bit if a flag value
  // carries both. For a 1920 pixel picture the result is 240, 960 or 1920.
  const int32_t width = (flags & ZOK_DECODE_EIGHTH)       ? p.width / 8
                        : (flags & ZOK_DECODE_HALF_WIDTH) ? p.width / 2
                                                          : p.width;
  for (auto _ : state) {
    decode(frame, out.data(), width, flags, bgr);
    benchmark::DoNotOptimize(out.data());
  }
  // Only the full-size YUY2 output can be compared sample by sample with the source. The step of 2
  // picks the luma bytes, which alternate with chroma in YUY2.
  if (flags == 0 && !bgr) {
    quality_row& row = quality_rows()[tag_of(index, bpp)];
    row.zok_bytes = frame.size();
    row.zok_psnr = psnr(out.data(), p.yuy2.data(), size_t(p.width) * p.height, 2);
  }
  set_rate(state, p);
}

// One frame decoded by four concurrent calls on the quarter slice ranges: the calling thread
// takes the first quarter, three threads started once before the timed loop the others, so
// that thread start-up is not part of the figure.
void bm_decode_four_threads(benchmark::State& state, int index, double bpp) {
  const picture_set& p = picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  const auto frame = encode(p, false, bpp);
  std::vector<uint8_t> out(p.yuy2.size());
  // generation goes up by one for each frame handed to the helpers; finished counts the helpers
  // that are done with the current one.
  std::atomic<int> generation{0}, finished{0};
  std::atomic<bool> quit{false};
  std::thread helpers[3];
  // Helpers 1 to 3 decode slice ranges 5 to 7 and the calling thread range 4. All four write into
  // the same output buffer without a lock, which relies on the ranges covering separate parts of
  // the picture.
  for (int q = 1; q < 4; ++q)
    helpers[q - 1] = std::thread([&, q] {
      // seen starts at the initial value of generation, so a helper waits until the first
      // iteration raises it, even if the thread starts late.
      for (int seen = 0;;) {
        int now;
        while ((now = generation.load(std::memory_order_acquire)) == seen) {
          // quit is looked at only while waiting, so a helper never leaves a quarter half done.
          if (quit.load(std::memory_order_relaxed)) return;
          std::this_thread::yield();
        }
        seen = now;
        decode(frame, out.data(), p.width, ZOK_DECODE_SLICES(4 + q));
        // The release pairs with the acquire load in the timed loop, so the calling thread sees
        // this helper's pixels once it has counted all three.
        finished.fetch_add(1, std::memory_order_release);
      }
    });
  for (auto _ : state) {
    // The reset must come before generation is raised. Afterwards a fast helper could finish
    // first, its count would be wiped out and the wait for 3 would never end. It can be relaxed
    // because the release below publishes it.
    finished.store(0, std::memory_order_relaxed);
    generation.fetch_add(1, std::memory_order_release);
    decode(frame, out.data(), p.width, ZOK_DECODE_SLICES(4));
    while (finished.load(std::memory_order_acquire) != 3) std::this_thread::yield();
    benchmark::DoNotOptimize(out.data());
  }
  // The helpers use this function's locals and a joinable std::thread may not be destroyed, so
  // they are stopped and joined before anything returns. They are all idle here, as the loop
  // waited for the last frame.
  quit.store(true);
  for (auto& h : helpers) h.join();
  // The four quarters together must rebuild the frame exactly as one call does.
  std::vector<uint8_t> whole(p.yuy2.size());
  decode(frame, whole.data(), p.width, 0);
  if (whole != out) state.SkipWithError("slice-range decode differs from one call");
  set_rate(state, p);
}

// The side-by-side ratios by picture and rate; empty where the peer is not built in.
struct paired_ratios {
  double decode = 0, encode = 0;
};
// Each paired benchmark writes only its own side of an entry, so decode and encode results of a
// picture and rate meet under one tag in either order of running.
std::map<std::string, paired_ratios>& paired_results() {
  static std::map<std::string, paired_ratios> results;
  return results;
}

#if ZOK_HAVE_TURBOJPEG
// The peer encodes from and decodes to planes (no colour conversion, no allocation in the
// timed loop: its output buffer is sized once).
void bm_jpeg(benchmark::State& state, int index, double bpp, bool encode_side) {
  const picture_set& p = picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  // This frame serves only for its size: jpeg_at_most searches for the best JPEG quality that
  // needs no more bytes.
  const auto frame = encode(p, false, bpp);
  int quality = 0;
  const auto jpeg = jpeg_at_most(p, frame.size(), quality);
  if (jpeg.empty()) {
    state.SkipWithError("no JPEG quality fits");
    return;
  }
  std::vector<uint8_t> y(p.y.size()), cb(p.cb.size()), cr(p.cr.size());
  unsigned char* out_planes[3] = {y.data(), cb.data(), cr.data()};
  int strides[3] = {p.width, p.width / 2, p.width / 2};
  if (encode_side) {
    tjhandle tj = tjInitCompress();
    const unsigned char* planes[3] = {p.y.data(), p.cb.data(), p.cr.data()};
    // tjBufSize gives the worst case, which the peer needs because TJFLAG_NOREALLOC forbids it to
    // enlarge the buffer.
    std::vector<uint8_t> buffer(tjBufSize(p.width, p.height, TJSAMP_422));
    for (auto _ : state) {
      unsigned char* out = buffer.data();
      // Set again for each call, because the compressor replaces the buffer size with the
      // compressed size.
      unsigned long size = buffer.size();
      tjCompressFromYUVPlanes(tj, planes, p.width, strides, p.height, TJSAMP_422, &out, &size,
                              quality, jpeg_flags);
      benchmark::DoNotOptimize(out);
    }
    tjDestroy(tj);
  } else {
    tjhandle tj = tjInitDecompress();
    for (auto _ : state) {
      tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), out_planes, p.width, strides, p.height,
                              jpeg_flags);
      benchmark::DoNotOptimize(y.data());
    }
    tjDestroy(tj);
    // Kept on the decode side only, since that is where y holds a decoded picture. The luma plane
    // has no chroma between its samples, hence the step of 1.
    quality_row& row = quality_rows()[tag_of(index, bpp)];
    row.jpeg_bytes = jpeg.size();
    row.jpeg_quality = quality;
    row.jpeg_psnr = psnr(y.data(), p.y.data(), y.size(), 1);
  }
  set_rate(state, p);
}

// ZOK and the peer side by side: each iteration runs one ZOK call and one peer call, in
// alternating order, each timed on its own, so that both see the same moment of a shared
// machine. The ratio reported is the median of the per-iteration ratios (peer time / ZOK time),
// which a burst of load on other cores disturbs far less than two separate runs; the fastest
// time of each side is reported beside it.

void bm_paired(benchmark::State& state, int index, double bpp, bool encode_side) {
  const picture_set& p = picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  auto frame = encode(p, false, bpp);
  int quality = 0;
  const auto jpeg = jpeg_at_most(p, frame.size(), quality);
  if (jpeg.empty()) {
    state.SkipWithError("no JPEG quality fits");
    return;
  }
  std::vector<uint8_t> out(size_t(p.width) * p.height * 2);
  std::vector<uint8_t> y(p.y.size()), cb(p.cb.size()), cr(p.cr.size());
  unsigned char* out_planes[3] = {y.data(), cb.data(), cr.data()};
  const unsigned char* in_planes[3] = {p.y.data(), p.cb.data(), p.cr.data()};
  int strides[3] = {p.width, p.width / 2, p.width / 2};
  std::vector<uint8_t> jpeg_buffer(tjBufSize(p.width, p.height, TJSAMP_422));
  // encode() cut the frame to its compressed size, but the encode side writes into it with the
  // full capacity. This must follow jpeg_at_most, which needs the compressed size as its limit.
  frame.resize(size_t(capacity_for(p, bpp)));
  // The handle fits one direction only; run_peer branches on the same flag, so it never uses the
  // wrong kind.
  tjhandle tj = encode_side ? tjInitCompress() : tjInitDecompress();
  const auto run_zok = [&] {
    if (encode_side) {
      zok_encode_param e = encode_param(p, false, bpp, frame.data());
      benchmark::DoNotOptimize(zok_encode(&e));
    } else {
      decode(frame, out.data(), p.width, 0);
      benchmark::DoNotOptimize(out.data());
    }
  };
  const auto run_peer = [&] {
    if (encode_side) {
      unsigned char* buffer = jpeg_buffer.data();
      unsigned long size = jpeg_buffer.size();
      tjCompressFromYUVPlanes(tj, in_planes, p.width, strides, p.height, TJSAMP_422, &buffer, &size,
                              quality, jpeg_flags);
      benchmark::DoNotOptimize(buffer);
    } else {
      tjDecompressToYUVPlanes(tj, jpeg.data(), jpeg.size(), out_planes, p.width, strides, p.height,
                              jpeg_flags);
      benchmark::DoNotOptimize(y.data());
    }
  };
  const auto timed = [](const auto& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  std::vector<double> ratios;
  double best_zok = 1e300, best_peer = 1e300;
  // Flipped after each iteration, so that neither side always runs on the caches the other one
  // left behind.
  bool zok_first = true;
  for (auto _ : state) {
    double zok_ms, peer_ms;
    if (zok_first) {
      zok_ms = timed(run_zok);
      peer_ms = timed(run_peer);
    } else {
      peer_ms = timed(run_peer);
      zok_ms = timed(run_zok);
    }
    zok_first = !zok_first;
    // Above 1 means ZOK is faster: 6 ms for the peer against 4 ms for ZOK gives 1.5.
    ratios.push_back(peer_ms / zok_ms);
    best_zok = std::min(best_zok, zok_ms);
    best_peer = std::min(best_peer, peer_ms);
  }
  tjDestroy(tj);
  std::sort(ratios.begin(), ratios.end());
  // With an even count this is the upper of the two middle values: of four sorted ratios, the
  // third.
  const double median = ratios.empty() ? 0 : ratios[ratios.size() / 2];
  state.counters["ratio"] = median;
  state.counters["zok_ms"] = best_zok;
  state.counters["peer_ms"] = best_peer;
  paired_ratios& r = paired_results()[tag_of(index, bpp)];
  (encode_side ? r.encode : r.decode) = median;
}
#endif

// Each reduced decode size against the full-size decode of the same frame, side by side: every
// iteration decodes the frame at full size and at each reduced size, alternating the order,
// each call timed on its own; the ratio kept for a size is the median of full time / its time.
struct reduced_size {
  const char* name;
  uint32_t flags;
  bool bgr;
};
// The order matters: medians are stored in this order without names, and the summary takes the
// names from here by index.
constexpr reduced_size reduced_sizes[] = {
    {"half", ZOK_DECODE_HALF_WIDTH, false},
    {"half_bgr", ZOK_DECODE_HALF_WIDTH, true},
    {"quarter", ZOK_DECODE_QUARTER, false},
    {"field1", ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD, false},
    {"field2", ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD, false},
    {"eighth", ZOK_DECODE_EIGHTH_A, false},
    {"eighth_bgr", ZOK_DECODE_EIGHTH_A, true},
};
std::map<std::string, std::vector<double>>& reduced_results() {
  static std::map<std::string, std::vector<double>> results;
  return results;
}

// The key of a picture's reduced-size figures.
std::string reduced_key(int index, double bpp, bool interlaced) {
  return tag_of(index, bpp) + (interlaced ? " interlaced" : "");
}

void bm_paired_sizes(benchmark::State& state, int index, double bpp, bool interlaced) {
  // The encoder is not told which of the two it gets: encode_param fills the same fields for both,
  // and only the pixels differ.
  const picture_set& p = interlaced ? interlaced_picture(index) : picture(index);
  if (!p.ok()) {
    state.SkipWithError("photograph not found");
    return;
  }
  const auto frame = encode(p, false, bpp);
  std::vector<uint8_t> full(size_t(p.width) * p.height * 3), reduced(full.size());
  constexpr size_t count = std::size(reduced_sizes);
  std::vector<double> ratios[count];
  const auto timed = [](const auto& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
  };
  bool full_first = true;
  for (auto _ : state) {
    // The full-size decode is repeated next to each reduced one, so one iteration makes 14
    // decodes. The benchmark's own time per iteration is therefore not the time of a decode; the
    // counters carry the result.
    for (size_t i = 0; i < count; ++i) {
      const reduced_size& r = reduced_sizes[i];
      const int32_t width = (r.flags & ZOK_DECODE_EIGHTH)       ? p.width / 8
                            : (r.flags & ZOK_DECODE_HALF_WIDTH) ? p.width / 2
                                                                : p.width;
      // Full size uses the same output layout as the reduced decode, so the ratio shows the effect
      // of the size and not of a different colour format.
      const auto run_full = [&] { decode(frame, full.data(), p.width, 0, r.bgr); };
      const auto run_reduced = [&] { decode(frame, reduced.data(), width, r.flags, r.bgr); };
      double full_ms, reduced_ms;
      if (full_first) {
        full_ms = timed(run_full);
        reduced_ms = timed(run_reduced);
      } else {
        reduced_ms = timed(run_reduced);
        full_ms = timed(run_full);
      }
      ratios[i].push_back(full_ms / reduced_ms);
    }
    full_first = !full_first;
    benchmark::DoNotOptimize(full.data());
    benchmark::DoNotOptimize(reduced.data());
  }
  std::vector<double>& medians = reduced_results()[reduced_key(index, bpp, interlaced)];
  // The library may call this function several times while it settles the iteration count. Without
  // the clearing, medians of earlier calls would pile up and the summary would reject the entry
  // for its length.
  medians.clear();
  for (size_t i = 0; i < count; ++i) {
    std::sort(ratios[i].begin(), ratios[i].end());
    const double median = ratios[i].empty() ? 0 : ratios[i][ratios[i].size() / 2];
    state.counters[reduced_sizes[i].name] = median;
    medians.push_back(median);
  }
}

// Keeps each benchmark's time per iteration (CPU and wall clock, in its unit) for the summary.
class summary_reporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal.
  summary_reporter() : ConsoleReporter(isatty(1) ? OO_Defaults : OO_Tabular) {}
  struct times {
    double cpu = 0, real = 0;
  };
  // Keyed by the function name alone, without the suffixes the library adds for settings such as
  // the minimum time, so that the summary can look up kind + "/" + tag.
  std::map<std::string, times> runs;
  void ReportRuns(const std::vector<Run>& reports) override {
    // Aggregates and failed runs are left out, so a benchmark that reported an error looks to the
    // summary as if it had not run. With repetitions the last one stays.
    for (const Run& r : reports)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred)
        runs[r.run_name.function_name] = {r.GetAdjustedCPUTime(), r.GetAdjustedRealTime()};
    ConsoleReporter::ReportRuns(reports);
  }
};

void register_all() {
  for (int index = 0; index < int(std::size(samples)); ++index) {
    for (double bpp : {1.5, 3.0, 6.0}) {
      // Leaves the loop over the rates; the paired size benchmarks after it are still registered
      // for such a picture.
      if (samples[index].sizes_only) break;
      const std::string tag = tag_of(index, bpp);
      const auto reg = [&](const std::string& kind, auto&&... args) {
        benchmark::RegisterBenchmark((kind + "/" + tag).c_str(), args...)
            ->Unit(benchmark::kMillisecond);
      };
      reg("zok_encode_yuy2", bm_encode, index, false, bpp);
      reg("zok_encode_bgr", bm_encode, index, true, bpp);
      reg("zok_decode_full", bm_decode, index, bpp, 0u, false);
      reg("zok_decode_full_bgr", bm_decode, index, bpp, 0u, true);
      reg("zok_decode_half", bm_decode, index, bpp, uint32_t(ZOK_DECODE_HALF_WIDTH), false);
      reg("zok_decode_quarter", bm_decode, index, bpp, uint32_t(ZOK_DECODE_QUARTER), false);
      reg("zok_decode_eighth", bm_decode, index, bpp, uint32_t(ZOK_DECODE_EIGHTH_A), false);
#if ZOK_HAVE_TURBOJPEG
      reg("jpeg422_encode", bm_jpeg, index, bpp, true);
      reg("jpeg422_decode", bm_jpeg, index, bpp, false);
      reg("paired_decode", bm_paired, index, bpp, false);
      reg("paired_encode", bm_paired, index, bpp, true);
#endif
    }
    // The minimum time of two seconds collects more pairs for the median, as each iteration adds
    // just one ratio per size.
    benchmark::RegisterBenchmark(("paired_sizes/" + tag_of(index, 3.0)).c_str(), bm_paired_sizes,
                                 index, 3.0, false)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    benchmark::RegisterBenchmark(("paired_sizes_interlaced/" + tag_of(index, 3.0)).c_str(),
                                 bm_paired_sizes, index, 3.0, true)
        ->Unit(benchmark::kMillisecond)
        ->MinTime(2);
    if (samples[index].sizes_only) continue;
    // Wall clock time is needed here, because the CPU time measured by default is that of the
    // calling thread and would miss the three helpers.
    benchmark::RegisterBenchmark(("zok_decode_4_threads/" + tag_of(index, 3.0)).c_str(),
                                 bm_decode_four_threads, index, 3.0)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

// ZOK against the peer at the same bytes (one core, CPU time), and the 4-way slice decode
// against one call (wall clock).
void print_summary(const summary_reporter& reporter) {
  // Gives 0 for a benchmark that was filtered out, failed or was not built in; the ratios and
  // rates below turn that into a printed 0 instead of dividing by it.
  const auto time_of = [&](const std::string& name, bool real) {
    auto it = reporter.runs.find(name);
    return it == reporter.runs.end() ? 0.0 : real ? it->second.real : it->second.cpu;
  };
  const auto ratio = [](double peer, double ours) {
    return ours > 0 && peer > 0 ? peer / ours : 0;
  };
  // The ratio columns are those of the separate runs; "paired" those of the side-by-side runs.
  std::printf("\n%-28s %9s %7s %9s %7s %3s %8s %8s %6s %6s %8s %8s %6s %6s\n", "picture/rate",
              "zok bytes", "PSNR-Y", "jpeg", "PSNR-Y", "q", "dec MP/s", "peer", "ratio", "paired",
              "enc MP/s", "peer", "ratio", "paired");
  for (int index = 0; index < int(std::size(samples)); ++index) {
    const double mp = double(samples[index].width) * samples[index].height / 1e6;
    for (double bpp : {1.5, 3.0, 6.0}) {
      const std::string tag = tag_of(index, bpp);
      const double dec = time_of("zok_decode_full/" + tag, false);
      const double jdec = time_of("jpeg422_decode/" + tag, false);
      const double enc = time_of("zok_encode_yuy2/" + tag, false);
      const double jenc = time_of("jpeg422_encode/" + tag, false);
      const auto paired = paired_results().find(tag);
      // A row needs a ZOK time or a paired result; JPEG runs on their own do not produce one.
      if (dec == 0 && enc == 0 && paired == paired_results().end()) continue;
      const auto it = quality_rows().find(tag);
      const quality_row row = it == quality_rows().end() ? quality_row{} : it->second;
      // From milliseconds per frame to megapixels per second: 2.0736 megapixels in 10 ms give
      // 207.4.
      const auto rate = [&](double ms) { return ms > 0 ? mp / (ms / 1e3) : 0; };
      const paired_ratios pr = paired == paired_results().end() ? paired_ratios{} : paired->second;
      std::printf(
          "%-28s %9zu %7.2f %9zu %7.2f %3d %8.1f %8.1f %6.2f %6.2f %8.1f %8.1f %6.2f %6.2f\n",
          tag.c_str(), row.zok_bytes, row.zok_psnr, row.jpeg_bytes, row.jpeg_psnr, row.jpeg_quality,
          rate(dec), rate(jdec), ratio(jdec, dec), pr.decode, rate(enc), rate(jenc),
          ratio(jenc, enc), pr.encode);
    }
    const std::string tag = tag_of(index, 3.0);
    // Both times are wall clock, to match how the threaded run was measured. With 8 ms for one
    // call and 2.5 ms for four, the line ends in 3.20x.
    const double one = time_of("zok_decode_full/" + tag, true);
    const double four = time_of("zok_decode_4_threads/" + tag, true);
    if (one > 0 && four > 0)
      std::printf("%-28s 4-way slice decode %.3f ms, one call %.3f ms: %.2fx\n", tag.c_str(), four,
                  one, one / four);
    for (const bool interlaced : {false, true}) {
      const std::string key = reduced_key(index, 3.0, interlaced);
      const auto reduced = reduced_results().find(key);
      // The length is checked too, because the loop below indexes the medians by the table of
      // reduced sizes.
      if (reduced == reduced_results().end() || reduced->second.size() != std::size(reduced_sizes))
        continue;
      std::printf("%-28s full-size time / reduced (paired):", key.c_str());
      for (size_t i = 0; i < std::size(reduced_sizes); ++i)
        std::printf(" %s %.2f", reduced_sizes[i].name, reduced->second[i]);
      std::printf("\n");
    }
  }
}

}  // namespace
}  // namespace zok::bench

// A main of its own, because the benchmarks are registered at run time from the table and the
// reporter must still be at hand for the summary once they have run.
int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  zok::bench::register_all();
  zok::bench::summary_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  zok::bench::print_summary(reporter);
  benchmark::Shutdown();
  return 0;
}
