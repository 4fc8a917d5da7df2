// The forward transforms and the two measuring kernels of macroblock analysis, in every
// variant, on macroblocks of a photograph.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_pictures.h"
#include "common/rng.h"
#include "api/kernels.h"
#include "encoder/fdct.h"
#include "encoder/measure.h"
#include "encoder/records.h"
#include "format/arith.h"

namespace zok::bench {
namespace {

constexpr int input_count = 64;

// 64 macroblocks of a photograph in YUY2 (a seeded smooth noise picture without libpng).
const std::vector<mb_input>& typical_inputs() {
  // The static is filled on the first call only, so the benchmarks share one set of blocks, and
  // loading stays out of the timed loops, which fetch the reference beforehand.
  static const std::vector<mb_input> inputs = [] {
    std::vector<mb_input> out(input_count);
    const picture_set p =
        load_picture(std::string(ZOK_TESTDATA_DIR) + "/hubble.png", 720, 480);
    // The fixed seed gives the fallback picture the same values in each run; with the photograph
    // loaded the generator is not drawn from.
    test::rng gen(7);
    for (int m = 0; m < input_count; ++m) {
      // 720x480 holds 45 by 30 macroblocks, and the two steps scatter the picks over them: m = 10
      // gives column 70 % 45 = 25 and row 50 % 30 = 20, so x0 = 400, y0 = 320. A pair repeats only
      // after 90 picks, so the 64 are distinct.
      const int x0 = 16 * (m * 7 % 45), y0 = 16 * (m * 5 % 30);
      for (int r = 0; r < 16; ++r) {
        for (int c = 0; c < 16; ++c) {
          int y = 0, cr = 0, cb = 0;
          if (p.ok()) {
            // The width is even and the chroma planes are half as wide, so halving the luma index
            // lands on the right chroma sample of the same row.
            const size_t i = size_t(y0 + r) * size_t(p.width) + size_t(x0 + c);
            y = p.y[i];
            cb = p.cb[i / 2];
            cr = p.cr[i / 2];
          } else {
            y = 128 + 4 * (r + c) + gen.uniform(-20, 20);
            cb = cr = 128 + gen.uniform(-30, 30);
          }
          // Samples are stored as signed differences from 128. A row has 32 values: 16 luma, then
          // 8 Cr, then 8 Cb.
          out[m].values[r][c] = clamp_s(y - 128);
          // Both pixels of a pair write the same chroma slot. The photograph gives them equal
          // values; in the noise picture the second pixel's value stays.
          out[m].values[r][16 + c / 2] = clamp_s(cr - 128);
          out[m].values[r][24 + c / 2] = clamp_s(cb - 128);
        }
      }
    }
    return out;
  }();
  return inputs;
}

using fdct_fn = int32_t (*)(const int16_t*, int16_t*);

// Blocks per second; Value is the first value of the block (0 luma, 16 chroma).
template <fdct_fn Fdct, int Value>
void bm_fdct(benchmark::State& state) {
  const auto& inputs = typical_inputs();
  alignas(16) int16_t coefficients[64];
  size_t i = 0;
  for (auto _ : state) {
    // Stepping through the 64 macroblocks varies the data from call to call, so the figure does
    // not rest on one block. Value must suit Fdct: 16 is the first Cr value of the row.
    const int32_t activity = Fdct(&inputs[i++ % input_count].values[0][Value], coefficients);
    benchmark::DoNotOptimize(activity);
    benchmark::DoNotOptimize(coefficients);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Macroblocks per second.
template <int32_t (*Measure)(const int16_t*)>
void bm_field_measure(benchmark::State& state) {
  const auto& inputs = typical_inputs();
  size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(Measure(&inputs[i++ % input_count].values[0][0]));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

// Blocks per second, frame pitch.
template <int32_t (*Test)(const int16_t*, int32_t)>
void bm_chroma_red_test(benchmark::State& state) {
  const auto& inputs = typical_inputs();
  size_t i = 0;
  for (auto _ : state) {
    // 32 is the distance in values between neighbouring lines of the macroblock, which makes this
    // the frame pitch.
    benchmark::DoNotOptimize(Test(&inputs[i++ % input_count].values[0][16], 32));
  }
  state.SetItemsProcessed(int64_t(state.iterations()));
}

BENCHMARK_TEMPLATE(bm_fdct, plain::fdct_luma_frame, 0);
BENCHMARK_TEMPLATE(bm_fdct, scalar32::fdct_luma_frame, 0);
BENCHMARK_TEMPLATE(bm_fdct, plain::fdct_luma_field, 0);
BENCHMARK_TEMPLATE(bm_fdct, scalar32::fdct_luma_field, 0);
BENCHMARK_TEMPLATE(bm_fdct, plain::fdct_chroma_frame, 16);
BENCHMARK_TEMPLATE(bm_fdct, scalar32::fdct_chroma_frame, 16);
BENCHMARK_TEMPLATE(bm_fdct, plain::fdct_chroma_field, 16);
BENCHMARK_TEMPLATE(bm_fdct, scalar32::fdct_chroma_field, 16);
BENCHMARK_TEMPLATE(bm_field_measure, plain::field_measure);
BENCHMARK_TEMPLATE(bm_chroma_red_test, plain::chroma_red_test);
#if ZOK_HAVE_X86_SIMD
BENCHMARK_TEMPLATE(bm_fdct, sse2::fdct_luma_frame, 0);
BENCHMARK_TEMPLATE(bm_fdct, sse2::fdct_luma_field, 0);
BENCHMARK_TEMPLATE(bm_fdct, sse2::fdct_chroma_frame, 16);
BENCHMARK_TEMPLATE(bm_fdct, sse2::fdct_chroma_field, 16);
BENCHMARK_TEMPLATE(bm_field_measure, sse2::field_measure);
BENCHMARK_TEMPLATE(bm_chroma_red_test, sse2::chroma_red_test);

// Two side-by-side blocks per iteration, against two single calls: blocks per second.
using pair_fn = fdct_activities (*)(const int16_t*, int16_t*, int16_t*);
template <pair_fn Pair, int Value>
void bm_fdct_pair(benchmark::State& state) {
  // This has to come before the first call of Pair: an AVX2 instruction on a processor without
  // AVX2 would end the whole run.
  if (!cpu_has_avx2()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const auto& inputs = typical_inputs();
  alignas(16) int16_t left[64], right[64];
  size_t i = 0;
  for (auto _ : state) {
    const fdct_activities a = Pair(&inputs[i++ % input_count].values[0][Value], left, right);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
  }
  // An iteration transforms two blocks, so counting both keeps the rate comparable with bm_fdct
  // and bm_fdct_two_singles.
  state.SetItemsProcessed(2 * int64_t(state.iterations()));
}
template <fdct_fn Fdct, int Value>
void bm_fdct_two_singles(benchmark::State& state) {
  const auto& inputs = typical_inputs();
  alignas(16) int16_t left[64], right[64];
  size_t i = 0;
  for (auto _ : state) {
    const int16_t* source = &inputs[i++ % input_count].values[0][Value];
    benchmark::DoNotOptimize(Fdct(source, left));
    // The right-hand block starts 8 values further on: the second luma block for Value 0, the Cb
    // block beside Cr for Value 16.
    benchmark::DoNotOptimize(Fdct(source + 8, right));
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
  }
  state.SetItemsProcessed(2 * int64_t(state.iterations()));
}
// Each two-singles run stands directly before the pair run it is the baseline for, with the same
// transform and the same Value.
BENCHMARK_TEMPLATE(bm_fdct_two_singles, sse2::fdct_luma_frame, 0);
BENCHMARK_TEMPLATE(bm_fdct_pair, avx2::fdct_luma_frame_pair, 0);
BENCHMARK_TEMPLATE(bm_fdct_two_singles, sse2::fdct_chroma_field, 16);
BENCHMARK_TEMPLATE(bm_fdct_pair, avx2::fdct_chroma_field_pair, 16);
#endif

}  // namespace
}  // namespace zok::bench

BENCHMARK_MAIN();
