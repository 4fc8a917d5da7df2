// SPDX-License-Identifier: BSD-2-Clause
// Reading ZOK frames from Matroska against reading the same frames as a raw stream: 240
// frames of 1920x1080 (the built-in test picture at about 3 bits per pixel, each frame
// slightly different) in a temporary folder, read and decoded at full size into YUY2 on one
// thread, the whole sequence per iteration. The "read only" pair shows the containers' own
// cost; the "decode" pair is the figure that matters: Matroska (with every cluster's CRC-32
// checked) should cost within 5% of the raw stream. BM_decode_paired gives that ratio as the
// median of alternating passes.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "codec.h"
#include "convert.h"
#include "frame_reader.h"
#include "matroska_io.h"
#include "test_pattern.h"

namespace {

namespace fs = std::filesystem;
using namespace zok_tool;

constexpr int frame_count = 240;

struct files {
  fs::path dir, raw, mkv;
  files() {
    std::string pattern = (fs::temp_directory_path() / "zok-container-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    dir = pattern;
    raw = dir / "seq.zok";
    mkv = dir / "seq.mkv";
    ycbcr_planes planes = make_test_pattern(1920, 1080);
    encode_settings settings;
    settings.capacity = 1920 * 1080 * 3 / 8;
    output_file out(raw.string());
    sequence_description d;
    d.frame_rate = rational{25, 1};
    matroska_writer mkv_out(mkv.string(), d);
    for (int i = 0; i < frame_count; ++i) {
      planes.y[size_t(i) * 7919 % planes.y.size()] ^= 0x40;  // a different frame each time
      const std::vector<uint8_t> frame = encode_picture(pack_422(planes), settings);
      out.write(frame);
      mkv_out.write_frame(frame);
    }
    out.commit();
    mkv_out.commit();
  }
  ~files() { fs::remove_all(dir); }
};

const files& sequence() {
  static const files f;
  return f;
}

// Reads (and decodes) the whole file once; the number of frames.
int pass(const fs::path& file, bool decode, picture& out, uint64_t& bytes) {
  input_file in(file.string());
  const std::unique_ptr<frame_reader> reader = open_frame_reader(in);
  std::vector<uint8_t> frame;
  zok::frame_info info{};
  int frames = 0;
  while (reader->next(frame, info)) {
    if (decode) decode_part(frame, decode_size::full, 0, 1, out);
    bytes += frame.size();
    ++frames;
  }
  benchmark::DoNotOptimize(out.pixels.data());
  return frames;
}

void read_sequence(benchmark::State& state, const fs::path& file, bool decode) {
  picture out(1920, 1080, ZOK_LAYOUT_YUY2);
  uint64_t bytes = 0;
  for (auto _ : state)
    if (pass(file, decode, out, bytes) != frame_count) state.SkipWithError("wrong frame count");
  state.SetBytesProcessed(int64_t(bytes));
  state.counters["frames/s"] =
      benchmark::Counter(double(frame_count), benchmark::Counter::kIsIterationInvariantRate);
}

void BM_read_raw(benchmark::State& s) { read_sequence(s, sequence().raw, false); }
void BM_read_matroska(benchmark::State& s) { read_sequence(s, sequence().mkv, false); }
void BM_decode_raw(benchmark::State& s) { read_sequence(s, sequence().raw, true); }
void BM_decode_matroska(benchmark::State& s) { read_sequence(s, sequence().mkv, true); }

// Both decodes alternately, each pass timed on its own: the median of the per-pair ratios
// Matroska / raw, which a busy machine disturbs far less than separate runs.
void BM_decode_paired(benchmark::State& state) {
  picture out(1920, 1080, ZOK_LAYOUT_YUY2);
  uint64_t bytes = 0;
  std::vector<double> ratios;
  using clock = std::chrono::steady_clock;
  for (auto _ : state) {
    const auto t0 = clock::now();
    pass(sequence().raw, true, out, bytes);
    const auto t1 = clock::now();
    pass(sequence().mkv, true, out, bytes);
    const auto t2 = clock::now();
    ratios.push_back(std::chrono::duration<double>(t2 - t1).count() /
                     std::chrono::duration<double>(t1 - t0).count());
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["mkv/raw"] = ratios.empty() ? 0.0 : ratios[ratios.size() / 2];
}

BENCHMARK(BM_read_raw)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_read_matroska)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_decode_raw)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_decode_matroska)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);
BENCHMARK(BM_decode_paired)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(15);

}  // namespace

BENCHMARK_MAIN();
