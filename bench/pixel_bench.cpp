// The ten pixel writers and ten pixel readers, plain and SSE2, one macroblock per call, on
// macroblocks of a photograph: its YUY2 samples as sample areas for the writers, and the same
// macroblocks stored in each layout (by the plain writers) as pictures for the readers.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_pictures.h"
#include "common/rng.h"
#include "pixel/readers.h"
#include "pixel/writers.h"
#include "zok.h"

namespace zok::bench {
namespace {

// Times single pixel kernels by function pointer, with one benchmark for each filled table entry.
// Registration walks the variants table during static initialisation, so the benchmarks exist
// before main starts. Writers draw on one shared set of sample areas, and readers on a picture
// that the plain writers make from the same set, so the variants of a layout work on equal input.
// Both timed loops step through the 64 macroblocks in turn. The arrays indexed by layout must all
// keep the same order.
constexpr int mb_columns = 8, mb_rows = 8, mb_count = mb_columns * mb_rows;
constexpr int picture_width = 16 * mb_columns, picture_height = 16 * mb_rows;
constexpr int bytes_per_pixel[ZOK_LAYOUT_COUNT] = {2, 4, 3, 4, 3, 4, 3, 4, 3, 4};
const char* const layout_names[ZOK_LAYOUT_COUNT] = {
    "yuy2",           "bgrx_601_studio", "bgr_601_studio", "bgrx_601_full", "bgr_601_full",
    "bgrx_709_studio", "bgr_709_studio", "bgrx_709_full",  "bgr_709_full",  "yuv422_10bit"};

// A null entry means the variant has no kernel for that layout, and registration skips it.
struct variant {
  const char* name;
  zok_pixel_writer writers[ZOK_LAYOUT_COUNT];
  zok_pixel_reader readers[ZOK_LAYOUT_COUNT];
};

// Entry 0 must stay the plain one with every writer filled, because typical_picture calls its
// writers without a null check. The empty braces in per_product leave all its writers null, so it
// gets read benchmarks only.
const variant variants[] = {
    {"plain",
     {plain::write_yuy2, plain::write_bgrx_601_studio, plain::write_bgr_601_studio,
      plain::write_bgrx_601_full, plain::write_bgr_601_full, plain::write_bgrx_709_studio,
      plain::write_bgr_709_studio, plain::write_bgrx_709_full, plain::write_bgr_709_full,
      plain::write_yuv422_10bit},
     {plain::read_yuy2, plain::read_bgrx_601_studio, plain::read_bgr_601_studio,
      plain::read_bgrx_601_full, plain::read_bgr_601_full, plain::read_bgrx_709_studio,
      plain::read_bgr_709_studio, plain::read_bgrx_709_full, plain::read_bgr_709_full,
      plain::read_yuv422_10bit}},
    {"per_product",
     {},
     {nullptr, per_product::read_bgrx_601_studio, per_product::read_bgr_601_studio,
      per_product::read_bgrx_601_full, per_product::read_bgr_601_full,
      per_product::read_bgrx_709_studio, per_product::read_bgr_709_studio,
      per_product::read_bgrx_709_full, per_product::read_bgr_709_full, nullptr}},
#if ZOK_HAVE_X86_SIMD
    {"sse2",
     {sse2::write_yuy2, sse2::write_bgrx_601_studio, sse2::write_bgr_601_studio,
      sse2::write_bgrx_601_full, sse2::write_bgr_601_full, sse2::write_bgrx_709_studio,
      sse2::write_bgr_709_studio, sse2::write_bgrx_709_full, sse2::write_bgr_709_full,
      sse2::write_yuv422_10bit},
     {sse2::read_yuy2, sse2::read_bgrx_601_studio, sse2::read_bgr_601_studio,
      sse2::read_bgrx_601_full, sse2::read_bgr_601_full, sse2::read_bgrx_709_studio,
      sse2::read_bgr_709_studio, sse2::read_bgrx_709_full, sse2::read_bgr_709_full,
      sse2::read_yuv422_10bit}},
#endif
};

// Each row holds 16 luma bytes, then 8 Cr at 16..23 and 8 Cb at 24..31.
struct alignas(32) sample_area {
  uint8_t bytes[16][32];
};

// The photograph's macroblocks as sample areas; seeded noise when no photograph can be read.
const std::vector<sample_area>& typical_areas() {
  // Built once, on the first call, then shared by all later benchmarks.
  static const std::vector<sample_area> areas = [] {
    std::vector<sample_area> out(mb_count);
    const picture_set p =
        load_picture(std::string(ZOK_TESTDATA_DIR) + "/hubble.png", picture_width, picture_height);
    test::rng gen(test::test_seed());
    for (int mb = 0; mb < mb_count; ++mb) {
      const int x0 = 16 * (mb % mb_columns), y0 = 16 * (mb / mb_columns);
      for (int r = 0; r < 16; ++r) {
        uint8_t* row = out[size_t(mb)].bytes[r];
        for (int k = 0; k < 8; ++k) {
          // Two pixels share four bytes, Y Cb Y Cr. For mb 10, r 3, k 5, x0 is 32 and y0 is 16, so
          // the offset is (19 * 128 + 42) * 2 = 4948.
          const uint8_t* s = p.ok() ? &p.yuy2[(size_t(y0 + r) * picture_width + size_t(x0 + 2 * k)) * 2] : nullptr;
          row[2 * k] = s ? s[0] : gen.byte();
          row[24 + k] = s ? s[1] : gen.byte();
          row[2 * k + 1] = s ? s[2] : gen.byte();
          row[16 + k] = s ? s[3] : gen.byte();
        }
      }
    }
    return out;
  }();
  return areas;
}

// The same macroblocks as a picture in layout.
std::vector<uint8_t> typical_picture(int layout) {
  const int32_t stride = picture_width * bytes_per_pixel[layout];
  std::vector<uint8_t> picture(size_t(stride) * picture_height);
  for (int mb = 0; mb < mb_count; ++mb) {
    // In YUY2 the stride is 256, so macroblock 10 (column 2, row 1) starts at 16 * 256 + 32 * 2 =
    // 4160.
    uint8_t* d = &picture[size_t(16 * (mb / mb_columns)) * stride +
                          size_t(16 * (mb % mb_columns) * bytes_per_pixel[layout])];
    variants[0].writers[layout](d, stride, &typical_areas()[size_t(mb)].bytes[0][0], 16, 16);
  }
  return picture;
}

void bm_write(benchmark::State& state, zok_pixel_writer writer, int layout, int width) {
  const auto& areas = typical_areas();
  const int32_t stride = picture_width * bytes_per_pixel[layout];
  // Allocated before the loop, so its cost is not timed.
  std::vector<uint8_t> picture(size_t(stride) * picture_height);
  int mb = 0;
  for (auto _ : state) {
    // The step stays 16 pixels even when width is 8.
    uint8_t* d = &picture[size_t(16 * (mb / mb_columns)) * stride +
                          size_t(16 * (mb % mb_columns) * bytes_per_pixel[layout])];
    writer(d, stride, &areas[size_t(mb)].bytes[0][0], width, 16);
    benchmark::DoNotOptimize(d);
    // Together with the escaped pointer, this keeps the compiler from dropping the writer's
    // stores.
    benchmark::ClobberMemory();
    mb = (mb + 1) % mb_count;
  }
  state.SetItemsProcessed(state.iterations());  // macroblocks per second
  // YUY2 at width 16 counts 16 * 16 * 2 = 512 bytes per call, and at width 8 it counts 256.
  state.SetBytesProcessed(state.iterations() * 16 * width * bytes_per_pixel[layout]);
}

void bm_read(benchmark::State& state, zok_pixel_reader reader, int layout) {
  // Converted before timing starts, so the plain writers do not affect the result.
  const std::vector<uint8_t> picture = typical_picture(layout);
  const int32_t stride = picture_width * bytes_per_pixel[layout];
  alignas(16) int16_t input[16 * 32];
  int mb = 0;
  for (auto _ : state) {
    reader(&picture[size_t(16 * (mb / mb_columns)) * stride +
                    size_t(16 * (mb % mb_columns) * bytes_per_pixel[layout])],
           stride, input, 16, 16);
    benchmark::DoNotOptimize(input);
    benchmark::ClobberMemory();
    mb = (mb + 1) % mb_count;
  }
  state.SetItemsProcessed(state.iterations());
  // Counts the picture bytes read, not the 16-bit samples produced.
  state.SetBytesProcessed(state.iterations() * 16 * 16 * bytes_per_pixel[layout]);
}

// The value is never read; the initialiser is there for its side effect.
[[maybe_unused]] const bool registered = [] {
  for (int layout = 0; layout < ZOK_LAYOUT_COUNT; ++layout) {
    for (const variant& v : variants) {
      // Gives names such as write_yuy2/sse2/width16 and read_yuy2/sse2, which a benchmark filter
      // can select.
      const std::string tag = std::string(layout_names[layout]) + "/" + v.name;
      if (v.writers[layout]) {
        for (int width : {16, 8})
          benchmark::RegisterBenchmark(("write_" + tag + "/width" + std::to_string(width)).c_str(),
                                       bm_write, v.writers[layout], layout, width);
      }
      if (v.readers[layout])
        benchmark::RegisterBenchmark(("read_" + tag).c_str(), bm_read, v.readers[layout], layout);
    }
  }
  return true;
}();

}  // namespace
}  // namespace zok::bench

BENCHMARK_MAIN();
