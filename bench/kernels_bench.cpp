// Every entry of the kernel equivalence table, timed on the same inputs as its reference: a
// new variant added to the table is timed here at once. The coefficient decoder runs over the
// slices of a photograph encoded at a moderate rate (macroblocks per second); the transforms
// and encoder kernels over generated blocks of every input kind, the pixel kernels over
// generated macroblocks.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_pictures.h"
#include "common/kernel_harness.h"
#include "format/arith.h"
#include "format/format_table.h"
#include "zok.h"

namespace zok::bench {
namespace {

constexpr int pool_size = 256;

struct slice_bytes {
  const uint8_t* begin;
  const uint8_t* end;
  int macroblocks;
};

// The slices of a photograph encoded at about 3 bits per pixel; random coded slices without
// libpng.
struct coded_frame {
  std::vector<uint8_t> bytes;
  std::vector<slice_bytes> slices;
  int macroblocks = 0;
};

const coded_frame& typical_frame() {
  static const coded_frame frame = [] {
    coded_frame c;
    const picture_set p = load_picture(std::string(ZOK_TESTDATA_DIR) + "/hubble.png", 720, 480);
    if (p.ok()) {
      c.bytes.resize(size_t(720 * 480 * 3 / 8) + 4096);
      zok_encode_param e{};
      e.picture = p.yuy2.data();
      e.bytes_per_pixel = 2;
      e.stride = 720 * 2;
      e.pixel_layout = ZOK_LAYOUT_YUY2;
      e.destination = c.bytes.data();
      e.capacity = 720 * 480 * 3 / 8;
      e.width = 720;
      e.height = 480;
      e.quality = 4;
      c.bytes.resize(size_t(zok_encode(&e)));
      const format_info& f = format_by_id(c.bytes[3]);
      for (int s = 0; s < f.slice_count; ++s) {
        const int mbs = (slice_first_group(f, s + 1) - slice_first_group(f, s)) * f.group_size;
        c.slices.push_back({c.bytes.data() + load_be24(c.bytes.data() + 4 + 3 * s),
                            c.bytes.data() + load_be24(c.bytes.data() + 7 + 3 * s), mbs});
        c.macroblocks += mbs;
      }
    } else {
      test::rng gen(test::test_seed());
      std::vector<std::vector<uint8_t>> parts;
      std::vector<int> counts;
      for (int s = 0; s < 16; ++s) {
        test::bit_writer w;
        for (int m = 0; m < 80; ++m) {
          test::test_macroblock mb;
          mb.quant_index = gen.uniform(0, 15);
          for (auto& b : mb.blocks) b = test::random_coded_block(gen, 1);
          test::put_macroblock(w, mb);
        }
        parts.push_back(w.finish());
      }
      for (const auto& part : parts) c.bytes.insert(c.bytes.end(), part.begin(), part.end());
      size_t at = 0;
      for (const auto& part : parts) {
        c.slices.push_back({c.bytes.data() + at, c.bytes.data() + at + part.size(), 80});
        at += part.size();
        c.macroblocks += 80;
      }
    }
    return c;
  }();
  return frame;
}

// The live full-size transforms of this processor, a pair at a time.
void live_pair(bool field, int16_t* left, int16_t* right, uint8_t* destination) {
  const auto pair = field ? decoder_pair_slots.idct_full_field : decoder_pair_slots.idct_full_frame;
  if (pair != nullptr) return pair(left, right, destination);
  const auto single = field ? decoder_slots.idct_full_field : decoder_slots.idct_full_frame;
  single(left, destination);
  single(right, destination + 8);
}
void live_frame_pair(int16_t* l, int16_t* r, uint8_t* d) { live_pair(false, l, r, d); }
void live_field_pair(int16_t* l, int16_t* r, uint8_t* d) { live_pair(true, l, r, d); }

int decode_one(test::decode_fn fn, mb_work* work, int) { return fn(work); }
// The `_after` kind finishes the previous macroblock's transforms as it decodes, as the frame
// decoder does: it is timed with the live transforms, so that its figure shows what the
// overlap saves against a decode_mb_coefficients figure plus four pair transforms.
int decode_one(test::decode_after_fn fn, mb_work* work, int previous_field) {
  const owed_transforms owed{previous_field ? live_field_pair : live_frame_pair, &work->pixels[0][0],
                             &work->pixels[previous_field ? 1 : 8][0]};
  return fn(work, &owed);
}

template <class Decoder>
void bm_decode(benchmark::State& state, Decoder fn) {
  const coded_frame& frame = typical_frame();
  mb_work work;
  int field = 0;
  for (auto _ : state) {
    for (const slice_bytes& s : frame.slices) {
      work.reader = bit_reader{0, 0, s.begin, s.end};
      for (int m = 0; m < s.macroblocks; ++m) {
        field = decode_one(fn, &work, field);
        benchmark::DoNotOptimize(field);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * frame.macroblocks);  // macroblocks
  state.counters["bytes_per_mb"] = double(frame.bytes.size()) / frame.macroblocks;
}

const std::vector<std::array<int16_t, 64>>& block_pool() {
  static const std::vector<std::array<int16_t, 64>> pool = [] {
    std::vector<std::array<int16_t, 64>> out(pool_size);
    test::rng gen(test::test_seed());
    for (int i = 0; i < pool_size; ++i)
      test::fill_block(gen, test::block_kinds[i % test::block_kind_count], out[size_t(i)].data());
    return out;
  }();
  return pool;
}

void bm_idct(benchmark::State& state, test::idct_fn fn) {
  const auto& pool = block_pool();
  alignas(16) int16_t scratch[64];
  test::pixel_area area(0);
  size_t i = 0;
  for (auto _ : state) {
    std::memcpy(scratch, pool[i++ % pool_size].data(), sizeof scratch);
    fn(scratch, area.at(0, 0));
    benchmark::DoNotOptimize(area.bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));  // blocks
}

const std::vector<mb_input>& input_pool() {
  static const std::vector<mb_input> pool = [] {
    std::vector<mb_input> out(pool_size / 4);
    test::rng gen(test::test_seed());
    for (size_t i = 0; i < out.size(); ++i) test::fill_input(gen, int(i % test::input_kind_count), out[i]);
    return out;
  }();
  return pool;
}

void bm_fdct(benchmark::State& state, test::fdct_fn fn, int parameter) {
  const auto& pool = input_pool();
  alignas(16) int16_t coefficients[64];
  size_t i = 0;
  for (auto _ : state) {
    const int32_t activity = fn(test::fdct_source(pool[(i / 4) % pool.size()], parameter, int(i % 4)), coefficients);
    ++i;
    benchmark::DoNotOptimize(activity);
    benchmark::DoNotOptimize(coefficients);
  }
  state.SetItemsProcessed(int64_t(state.iterations()));  // blocks
}

void bm_measure(benchmark::State& state, test::measure_fn fn) {
  const auto& pool = input_pool();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fn(&pool[i++ % pool.size()].values[0][0]));
  state.SetItemsProcessed(int64_t(state.iterations()));  // macroblocks
}

void bm_red(benchmark::State& state, test::red_fn fn) {
  const auto& pool = input_pool();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(fn(&pool[i++ % pool.size()].values[0][16], 32));
  state.SetItemsProcessed(int64_t(state.iterations()));  // blocks
}

struct alignas(32) sample_area {
  uint8_t bytes[16][32];
};

void bm_write(benchmark::State& state, zok_pixel_writer fn, int layout, int width) {
  std::vector<sample_area> areas(pool_size / 4);
  test::rng gen(test::test_seed());
  for (auto& a : areas)
    for (auto& row : a.bytes)
      for (auto& b : row) b = gen.byte();
  const int32_t stride = 16 * test::bytes_per_pixel_of[layout];
  std::vector<uint8_t> picture(size_t(stride) * 16);
  size_t i = 0;
  for (auto _ : state) {
    fn(picture.data(), stride, &areas[i++ % areas.size()].bytes[0][0], width, 16);
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));  // macroblocks
}

void bm_read(benchmark::State& state, zok_pixel_reader fn, int layout) {
  const int32_t stride = 16 * test::bytes_per_pixel_of[layout];
  std::vector<std::vector<uint8_t>> pictures(pool_size / 4);
  test::rng gen(test::test_seed());
  for (auto& p : pictures) {
    p.resize(size_t(stride) * 16);
    for (auto& b : p) b = gen.byte();
    if (layout == ZOK_LAYOUT_COUNT - 1)  // 10-bit words within 0..1023
      for (size_t k = 1; k < p.size(); k += 2) p[k] &= 3;
  }
  alignas(16) int16_t input[16 * 32];
  size_t i = 0;
  for (auto _ : state) {
    fn(pictures[i++ % pictures.size()].data(), stride, input, 16, 16);
    benchmark::DoNotOptimize(input);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));  // macroblocks
}

[[maybe_unused]] const bool registered = [] {
  for (const test::kernel_variant& v : test::kernel_variants()) {
    if (!test::processor_runs(v.level)) continue;
    const std::string name = v.name();
    std::visit(
        [&](auto fn) {
          using F = decltype(fn);
          if constexpr (std::is_same_v<F, test::decode_fn> || std::is_same_v<F, test::decode_after_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_decode<F>, fn);
          } else if constexpr (std::is_same_v<F, test::idct_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_idct, fn);
          } else if constexpr (std::is_same_v<F, test::fdct_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_fdct, fn, v.parameter);
          } else if constexpr (std::is_same_v<F, test::measure_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_measure, fn);
          } else if constexpr (std::is_same_v<F, test::red_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_red, fn);
          } else if constexpr (std::is_same_v<F, zok_pixel_writer>) {
            for (int width : {16, 8})
              benchmark::RegisterBenchmark((name + "/width" + std::to_string(width)).c_str(), bm_write,
                                           fn, v.parameter, width);
          } else {
            benchmark::RegisterBenchmark(name.c_str(), bm_read, fn, v.parameter);
          }
        },
        v.fn);
  }
  return true;
}();

}  // namespace
}  // namespace zok::bench

BENCHMARK_MAIN();
