// The inverse transforms, plain, SSE2 and the AVX2 pairs, on coefficient blocks taken from a photograph: its
// luma cut into 8 x 8 blocks, transformed and quantised as a moderate-rate frame would hold them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "api/kernels.h"
#include "bench_pictures.h"
#include "common/idct_blocks.h"
#include "common/rng.h"
#include "reconstruct/idct_full.h"
#include "reconstruct/idct_reduced.h"

namespace zok::bench {
namespace {

using block = std::array<int16_t, 64>;
// Sizes the generated pool only. The photograph's branch arrives at the same 256 through its own
// 16 x 16 loops, so a change here must be made there too if the two pools are to stay equally
// large.
constexpr int block_count = 256;

// Block coefficients on the transforms' input scale: the standard DCT value F(u, v) times
// 16 a(u) a(v) / m(v), after rounding F to a step that grows with frequency.
block coefficients_of(const uint8_t* samples, int32_t stride) {
  const double pi = std::numbers::pi;
  // The scale a(k) is 1 at k = 0 and also at k = 4, where sqrt(2) cos(pi / 4) = 1.
  const auto aan = [pi](int k) { return k == 0 ? 1.0 : std::sqrt(2.0) * std::cos(k * pi / 16); };
  // Indexed by v alone, so the scaling is not symmetric: v = 1 halves a coefficient and v = 7
  // multiplies it by four.
  const double m[8] = {1, 2, 1, 1, 1, 1, 0.5, 0.25};
  block out{};
  for (int u = 0; u < 8; ++u)
    for (int v = 0; v < 8; ++v) {
      double f = 0;
      for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
          f += (samples[y * stride + x] - 128.0) * std::cos((2 * x + 1) * u * pi / 16) *
               std::cos((2 * y + 1) * v * pi / 16);
      // Brings the sum to the standard DCT value. For a block of samples all 255, the sum at u = v
      // = 0 is 64 * 127 = 8128, and 8128 * 0.5 / 4 = 1016.
      f *= (u == 0 ? std::sqrt(0.5) : 1.0) * (v == 0 ? std::sqrt(0.5) : 1.0) / 4;
      // The step is 8 for the mean, 9 at u + v = 1, and grows to 48 at u = v = 7, so high
      // frequencies mostly round to zero.
      const double step = u + v == 0 ? 8.0 : 6.0 + 3.0 * (u + v);
      // The mean of 1016 from above gives 1016 / 8 = 127 steps, back to 1016, and is stored as 16
      // * 1016 = 16256.
      const double x = 16 * aan(u) * aan(v) / m[v] * std::round(f / step) * step;
      // The clamp precedes the narrowing, which would otherwise wrap large values. The horizontal
      // frequency u selects the group of eight and v the place within it.
      out[8 * u + v] = int16_t(std::clamp(std::lround(x), -32768L, 32767L));
    }
  return out;
}

const std::vector<block>& typical_blocks() {
  // Built on the first call and shared by all the benchmarks here, which ask for it before their
  // timed loops.
  static const std::vector<block> blocks = [] {
    std::vector<block> out;
    const picture_set p = load_picture(std::string(ZOK_TESTDATA_DIR) + "/chelsea.png", 128, 128);
    if (p.ok()) {
      // The 128 x 128 luma holds 16 x 16 blocks. Block by = 1, bx = 2 starts at sample 8 * 128 +
      // 16 = 1040.
      for (int by = 0; by < 16; ++by)
        for (int bx = 0; bx < 16; ++bx)
          out.push_back(coefficients_of(&p.y[size_t(8 * by) * 128 + size_t(8 * bx)], 128));
    } else {  // no photograph or no PNG support: blocks shaped like picture blocks
      test::rng gen(test::test_seed());
      for (int i = 0; i < block_count; ++i) {
        block b;
        test::fill_block(gen, test::block_kind::typical, b.data());
        out.push_back(b);
      }
    }
    return out;
  }();
  return blocks;
}

// The kernel is a template argument, so its address is known at compile time and each
// instantiation can call it directly.
template <void (*Idct)(int16_t*, uint8_t*)>
void bm_idct(benchmark::State& state) {
  const std::vector<block>& blocks = typical_blocks();
  alignas(16) int16_t scratch[64];
  test::pixel_area area(0);
  size_t i = 0;
  for (auto _ : state) {
    // The kernel may overwrite its coefficients, so each pass starts from a fresh copy. The copy's
    // time is part of the figure.
    std::memcpy(scratch, blocks[i++ % blocks.size()].data(), sizeof scratch);  // same for all
    Idct(scratch, area.at(0, 0));
    // Makes the compiler treat the pixels as read, so that it cannot drop the stores or the call.
    benchmark::DoNotOptimize(area.bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));  // blocks per second
  // Counted after the timed loop, and over the whole pool rather than the blocks a short run
  // happened to reach.
  size_t nonzero = 0;
  for (const block& b : blocks)
    nonzero += size_t(std::count_if(b.begin(), b.end(), [](int16_t c) { return c != 0; }));
  state.counters["coefficients_per_block"] = double(nonzero) / double(blocks.size());
}

BENCHMARK_TEMPLATE(bm_idct, plain::idct_full_frame)->Name("idct_full_frame/plain");
BENCHMARK_TEMPLATE(bm_idct, plain::idct_full_field)->Name("idct_full_field/plain");
#if ZOK_HAVE_X86_SIMD
BENCHMARK_TEMPLATE(bm_idct, sse2::idct_full_frame)->Name("idct_full_frame/sse2");
BENCHMARK_TEMPLATE(bm_idct, sse2::idct_full_field)->Name("idct_full_field/sse2");
#endif
#if ZOK_HAVE_X86_SIMD
// Two blocks per call: items count blocks, so the figures compare with the single kernels.
template <void (*Pair)(int16_t*, int16_t*, uint8_t*)>
void bm_idct_pair(benchmark::State& state) {
  // Must come before the first call of Pair: an AVX2 instruction on a processor without it stops
  // the whole program, while a skipped benchmark only reports the message.
  if (!cpu_has_avx2()) {
    state.SkipWithError("no AVX2 on this processor");
    return;
  }
  const std::vector<block>& blocks = typical_blocks();
  alignas(16) int16_t left[64], right[64];
  test::pixel_area area(0);
  size_t i = 0;
  for (auto _ : state) {
    // The index advances twice per pass, so the pairs are pool entries 0 and 1, 2 and 3, and so on
    // up to 254 and 255.
    std::memcpy(left, blocks[i++ % blocks.size()].data(), sizeof left);
    std::memcpy(right, blocks[i++ % blocks.size()].data(), sizeof right);
    Pair(left, right, area.at(0, 0));
    benchmark::DoNotOptimize(area.bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(2 * int64_t(state.iterations()));
}
BENCHMARK_TEMPLATE(bm_idct_pair, avx2::idct_full_frame_pair)->Name("idct_full_frame_pair/avx2");
BENCHMARK_TEMPLATE(bm_idct_pair, avx2::idct_full_field_pair)->Name("idct_full_field_pair/avx2");
#endif
// The reduced kernels have the signature of the full ones, so they share bm_idct and its blocks.
BENCHMARK_TEMPLATE(bm_idct, plain::idct_half_frame)->Name("idct_half_frame/plain");
BENCHMARK_TEMPLATE(bm_idct, plain::idct_half_field)->Name("idct_half_field/plain");
BENCHMARK_TEMPLATE(bm_idct, plain::idct_quarter_frame)->Name("idct_quarter_frame/plain");
BENCHMARK_TEMPLATE(bm_idct, plain::idct_quarter_field_top)->Name("idct_quarter_field_top/plain");
BENCHMARK_TEMPLATE(bm_idct, plain::idct_quarter_field_bottom)
    ->Name("idct_quarter_field_bottom/plain");
BENCHMARK_TEMPLATE(bm_idct, plain::idct_quarter_top_lines)->Name("idct_quarter_top_lines/plain");
BENCHMARK_TEMPLATE(bm_idct, plain::idct_quarter_bottom_lines)
    ->Name("idct_quarter_bottom_lines/plain");
#if ZOK_HAVE_X86_SIMD
BENCHMARK_TEMPLATE(bm_idct, sse2::idct_half_frame)->Name("idct_half_frame/sse2");
BENCHMARK_TEMPLATE(bm_idct, sse2::idct_half_field)->Name("idct_half_field/sse2");
BENCHMARK_TEMPLATE(bm_idct, sse2::idct_quarter_frame)->Name("idct_quarter_frame/sse2");
BENCHMARK_TEMPLATE(bm_idct, sse2::idct_quarter_field_top)->Name("idct_quarter_field_top/sse2");
BENCHMARK_TEMPLATE(bm_idct, sse2::idct_quarter_field_bottom)
    ->Name("idct_quarter_field_bottom/sse2");
BENCHMARK_TEMPLATE(bm_idct, sse2::idct_quarter_top_lines)->Name("idct_quarter_top_lines/sse2");
BENCHMARK_TEMPLATE(bm_idct, sse2::idct_quarter_bottom_lines)
    ->Name("idct_quarter_bottom_lines/sse2");

// Two blocks per call, to the places of a luma pair at half width; items count blocks.
template <void (*Pair)(int16_t*, int16_t*, uint8_t*, uint8_t*)>
void bm_idct_reduced_pair(benchmark::State& state) {
  const std::vector<block>& blocks = typical_blocks();
  alignas(16) int16_t first[64], second[64];
  test::pixel_area area(0);
  size_t i = 0;
  for (auto _ : state) {
    std::memcpy(first, blocks[i++ % blocks.size()].data(), sizeof first);
    std::memcpy(second, blocks[i++ % blocks.size()].data(), sizeof second);
    // The second block goes four places along from the first, since an eight-sample block at half
    // width takes four.
    Pair(first, second, area.at(0, 0), area.at(0, 4));
    benchmark::DoNotOptimize(area.bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(2 * int64_t(state.iterations()));
}
BENCHMARK_TEMPLATE(bm_idct_reduced_pair, sse2::idct_half_frame_pair)
    ->Name("idct_half_frame_pair/sse2");
BENCHMARK_TEMPLATE(bm_idct_reduced_pair, sse2::idct_half_field_pair)
    ->Name("idct_half_field_pair/sse2");
BENCHMARK_TEMPLATE(bm_idct_reduced_pair, sse2::idct_quarter_frame_pair)
    ->Name("idct_quarter_frame_pair/sse2");
BENCHMARK_TEMPLATE(bm_idct_reduced_pair, sse2::idct_quarter_field_top_pair)
    ->Name("idct_quarter_field_top_pair/sse2");
BENCHMARK_TEMPLATE(bm_idct_reduced_pair, sse2::idct_quarter_field_bottom_pair)
    ->Name("idct_quarter_field_bottom_pair/sse2");
BENCHMARK_TEMPLATE(bm_idct_reduced_pair, sse2::idct_quarter_top_lines_pair)
    ->Name("idct_quarter_top_lines_pair/sse2");
BENCHMARK_TEMPLATE(bm_idct_reduced_pair, sse2::idct_quarter_bottom_lines_pair)
    ->Name("idct_quarter_bottom_lines_pair/sse2");
#endif

}  // namespace
}  // namespace zok::bench

// Defines main, so it stands outside the namespaces.
BENCHMARK_MAIN();
