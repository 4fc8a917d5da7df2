// SPDX-License-Identifier: BSD-2-Clause
// The encoder's per-group work after analysis: quantisation trials, rate control and the
// coefficient coder, on macroblocks analysed from a photograph.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "api/kernels.h"
#include "pixel/pixel_kernels.h"
#include "bench_pictures.h"
#include "encoder/analyse.h"
#include "encoder/coder.h"
#include "encoder/encoder_kernels.h"
#include "encoder/frame_budget.h"
#include "encoder/quantise.h"
#include "encoder/rate_control.h"
#include "encoder/records.h"
#include "format/format_table.h"

namespace zok::bench {
namespace {

constexpr int group_size = 24;
constexpr int group_count = 64;

// group_count groups of 1920x1080 macroblocks in coding order, analysed; empty when the
// photograph is missing.
const std::vector<mb_record>& analysed_records() {
  static const std::vector<mb_record> records = [] {
    std::vector<mb_record> out;
    // Nothing here calls an entry point, so the load-time selection may not be linked in.
    select_kernels(detect_cpu_level());
    const picture_set p =
        load_picture(std::string(ZOK_TESTDATA_DIR) + "/water-1920x1080.png", 1920, 1080);
    if (!p.ok()) return out;
    const format_info& f = *format_by_size(1920, 1080);
    out.resize(group_size * group_count);
    auto input = std::make_unique<mb_input>();
    for (int i = 0; i < group_size * group_count; ++i) {
      // Every fifth group of the frame, so that the groups come from all over the picture.
      const mb_position at = f.mb_order[(i / group_size) * 5 * group_size + i % group_size];
      const uint8_t* source =
          p.yuy2.data() + 16 * (ptrdiff_t{at.column} * 2 + ptrdiff_t{at.row} * p.width * 2);
      const int rows = std::min(16, p.height - 16 * at.row);
      *input = mb_input{};
      pixel_reader_slots[ZOK_LAYOUT_YUY2](source, p.width * 2, &input->values[0][0], 16, rows);
      mb_record& r = out[size_t(i)];
      r = mb_record{};
      for (uint8_t b = 0; b < 8; ++b) r.blocks[b].block_index = b;
      analyse_mb(*input, r, 0);
    }
    return out;
  }();
  return records;
}

void bm_mb_ac_bits(benchmark::State& state) {
  std::vector<mb_record> records = analysed_records();
  if (records.empty()) {
    state.SkipWithError("photograph not found");
    return;
  }
  // The slot the encoder calls (this processor's row); quant_index 0 as at 3 bits per pixel
  // and above on these photographs, or every fifth one in turn (-1).
  const auto quantise = encoder_slots.quantise_mb;
  size_t i = 0;
  const int32_t fixed = int32_t(state.range(0));
  int32_t q = fixed < 0 ? 0 : fixed;
  for (auto _ : state) {
    benchmark::DoNotOptimize(quantise(records[i], q));
    i = i + 1 == records.size() ? 0 : i + 1;
    if (fixed < 0) q = (q + 5) & 15;
  }
  state.SetItemsProcessed(state.iterations());  // macroblock trials per second
}
BENCHMARK(bm_mb_ac_bits)->ArgName("quant_index")->Arg(0)->Arg(-1);

// One group fitted into the share of a 3 bits per pixel frame, starting from quant_index 4.
void bm_choose_quant(benchmark::State& state) {
  const std::vector<mb_record>& analysed = analysed_records();
  if (analysed.empty()) {
    state.SkipWithError("photograph not found");
    return;
  }
  std::vector<mb_record> group(group_size);
  const int32_t budget =
      int32_t(3.0 * 256 * group_size) - fixed_mb_bits * group_size;  // 3 bits per pixel
  size_t g = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::copy_n(analysed.begin() + ptrdiff_t(g * group_size), group_size, group.begin());
    for (mb_record& r : group) r.quant_index = 4;
    g = (g + 1) % group_count;
    state.ResumeTiming();
    benchmark::DoNotOptimize(choose_quant(group.data(), group_size, 0, budget));
  }
  state.SetItemsProcessed(state.iterations() * group_size);  // macroblocks per second
}
BENCHMARK(bm_choose_quant);

void bm_write_group(benchmark::State& state) {
  std::vector<mb_record> records = analysed_records();
  if (records.empty()) {
    state.SkipWithError("photograph not found");
    return;
  }
  for (mb_record& r : records) {
    r.quant_index = 3;
    mb_ac_bits(r, 3);
  }
  std::vector<uint8_t> out(size_t(group_size) * 8 * 64 * 4 + 64);
  size_t g = 0;
  for (auto _ : state) {
    bit_writer writer{0, 0, out.data()};
    if (state.range(0) != 0) writer.limit = out.data() + out.size();  // stores ahead allowed
    const mb_record* first = records.data() + g * group_size;
    encoder_slots.write_group(writer, first, first + group_size);
    benchmark::DoNotOptimize(writer.out);
    g = (g + 1) % group_count;
  }
  state.SetItemsProcessed(state.iterations() * group_size);  // macroblocks per second
}
BENCHMARK(bm_write_group)->ArgName("limit")->Arg(0)->Arg(1);

}  // namespace
}  // namespace zok::bench

BENCHMARK_MAIN();
