// SPDX-License-Identifier: BSD-2-Clause
// Every entry of the kernel equivalence table, timed on the same inputs as its reference: a
// variant in a kernel row is timed here by being there. The inputs come from a photograph
// encoded at about 3 bits per pixel: the coefficient decoder runs over the frame's slices
// (macroblocks per second), the inverse transforms over the blocks it decodes from them, the
// encoder kernels and the pixel readers over macroblocks of the picture, the pixel writers
// over its samples. Without the photograph (or libpng) the inputs are generated.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "bench_pictures.h"
#include "common/kernel_harness.h"
#include "decoder/decode_mb_coefficients.h"
#include "format/arith.h"
#include "encoder/coder.h"
#include "encoder/quantise.h"
#include "format/format_table.h"
#include "pixel/readers.h"
#include "zok.h"

namespace zok::bench {
namespace {

// Registers a benchmark for each kernel variant this processor can run, picking the timing loop
// from the type of the variant's function pointer. Registration runs during static initialisation,
// so the list is complete when main starts. The shared inputs are function-local statics that
// build on one another: the photograph gives a coded frame, the frame gives coefficient blocks,
// and the photograph also gives encoder macroblocks. The benchmarks fetch or build their inputs
// before the timing loop, so that setup is not in the figures. Inside the loop they step through a
// pool modulo its size and report a rate in blocks or macroblocks.
constexpr int pool_size = 256;

// A view into the bytes of the coded_frame that holds it; it owns nothing. The end pointer is one
// past the last byte, and the macroblock count tells bm_decode how many decodes to make, since the
// loop does not look for an end in the data.
struct slice_bytes {
  const uint8_t* begin;
  const uint8_t* end;
  int macroblocks;
};

// The slices of a photograph encoded at about 3 bits per pixel; random coded slices without
// libpng.
struct coded_frame {
  // The slices point into this buffer, so it must not grow once they are recorded. Moving the
  // frame keeps the pointers good, because a moved vector hands over its storage, but a copy's
  // slices would still point into the original.
  std::vector<uint8_t> bytes;
  std::vector<slice_bytes> slices;
  int macroblocks = 0;
};

// The photograph, 720x480 in every form the benchmarks read.
const picture_set& photograph() {
  // Loaded once, on the first call. Callers test ok() before they index the planes and otherwise
  // generate their own data.
  static const picture_set p =
      load_picture(std::string(ZOK_TESTDATA_DIR) + "/hubble.png", 720, 480);
  return p;
}

const coded_frame& typical_frame() {
  // Encodes or generates the frame on the first call only, so every decoder variant in a run gets
  // identical bytes.
  static const coded_frame frame = [] {
    coded_frame c;
    const picture_set& p = photograph();
    if (p.ok()) {
      // 3 bits per pixel is 720 * 480 * 3 / 8 = 129600 bytes. The encoder is told that capacity,
      // while the buffer itself has 4096 bytes more.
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
      // The return value becomes the length of the frame. Shrinking a vector does not reallocate,
      // and the slice pointers are taken only after this step.
      c.bytes.resize(size_t(zok_encode(&e)));
      // Byte 3 of the coded frame is the format id, which gives the slice count and the group
      // layout needed to find the slices.
      const format_info& f = format_by_id(c.bytes[3]);
      for (int s = 0; s < f.slice_count; ++s) {
        // A slice runs from its first group up to the first group of the next slice, so the
        // difference times group_size is its macroblock count.
        const int mbs = (slice_first_group(f, s + 1) - slice_first_group(f, s)) * f.group_size;
        // The slice offsets are 24-bit big-endian numbers from byte 4, counted from the start of
        // the frame. A slice ends where the next begins: slice 0 reads its start at bytes 4 to 6
        // and its end at bytes 7 to 9. The last slice therefore reads one entry more than there
        // are slices.
        c.slices.push_back({c.bytes.data() + load_be24(c.bytes.data() + 4 + 3 * s),
                            c.bytes.data() + load_be24(c.bytes.data() + 7 + 3 * s), mbs});
        c.macroblocks += mbs;
      }
    } else {
      test::rng gen(test::test_seed());
      std::vector<std::vector<uint8_t>> parts;
      std::vector<int> counts;
      // Sixteen slices of 80 macroblocks give 1280 in all, each macroblock with its own random
      // quantiser index and random coded blocks.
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
      // All the parts are joined before any slice pointer is taken, because an insert may
      // reallocate the buffer and leave earlier pointers dangling.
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

// The full-size transform pairs and quads of this processor's row.
void live_frame_pair(int16_t* l, int16_t* r, uint8_t* d) {
  // The slot is read at call time, so the transform is whichever one idct_slots holds when the
  // decoder calls it.
  idct_slots.idct_full_frame_pair(l, r, d);
}
void live_field_pair(int16_t* l, int16_t* r, uint8_t* d) {
  idct_slots.idct_full_field_pair(l, r, d);
}
void live_frame_quad(int16_t* a, int16_t* b, int16_t* c, int16_t* e, uint8_t* d) {
  idct_slots.idct_full_frame_quad(a, b, c, e, d);
}
void live_field_quad(int16_t* a, int16_t* b, int16_t* c, int16_t* e, uint8_t* d) {
  idct_slots.idct_full_field_quad(a, b, c, e, d);
}

// The overloads let bm_decode treat the three decoder kinds alike: the type of fn selects one at
// compile time. This kind ignores the previous field flag, but its result is still handed to the
// next call.
int decode_one(test::decode_fn fn, mb_work* work, int) { return fn(work); }
// The `_after` kind finishes the previous macroblock's transforms as it decodes, as the frame
// decoder does: it is timed with the live transforms, so that its figure shows what the
// overlap saves against a decode_mb_coefficients figure plus four pair (or two quad)
// transforms.
int decode_one(test::decode_after_fn fn, mb_work* work, int previous_field) {
  // The flag describes the macroblock whose transforms are owed, not the one being decoded. With
  // field transforms the second destination is row 1, the first line of the other field; with
  // frame transforms it is row 8, the lower half of the macroblock.
  const owed_transforms owed{previous_field ? live_field_pair : live_frame_pair,
                             previous_field ? live_field_quad : live_frame_quad,
                             &work->pixels[0][0], &work->pixels[previous_field ? 1 : 8][0]};
  return fn(work, &owed);
}
// The reduced kind the same way, with the live half-width quads.
int decode_one(test::decode_after_reduced_fn fn, mb_work* work, int previous_field) {
  // The same quad fills both function members, and the destinations follow the rule of the
  // full-size kind: row 1 for field, row 8 for frame.
  const auto quad =
      previous_field ? idct_slots.idct_half_field_quad : idct_slots.idct_half_frame_quad;
  const owed_reduced_transforms owed{quad, quad, &work->pixels[0][0],
                                     &work->pixels[previous_field ? 1 : 8][0]};
  return fn(work, &owed);
}

template <class Decoder>
void bm_decode(benchmark::State& state, Decoder fn) {
  // The first call may encode the photograph, so it has to stay ahead of the timing loop.
  const coded_frame& frame = typical_frame();
  mb_work work;
  // Each decode returns the flag that the next one receives as previous_field. It starts at 0, so
  // the first call takes the frame transforms.
  int field = 0;
  for (auto _ : state) {
    for (const slice_bytes& s : frame.slices) {
      // Only the reader is set up again for a slice. The rest of work and the field flag carry
      // over, so an `_after` decoder finishes the last macroblock of one slice during the first of
      // the next, and the same bytes are parsed on every iteration.
      work.reader = bit_reader{0, 0, s.begin, s.end};
      for (int m = 0; m < s.macroblocks; ++m) {
        field = decode_one(fn, &work, field);
        benchmark::DoNotOptimize(field);
      }
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * frame.macroblocks);  // macroblocks
  // The size of the whole frame, header included, shared among its macroblocks. At the full 3 bits
  // per pixel a 16x16 macroblock takes 256 * 3 / 8 = 96 bytes.
  state.counters["bytes_per_mb"] = double(frame.bytes.size()) / frame.macroblocks;
}

// The coefficient blocks of the photograph's first macroblocks, as the decoder hands them to
// the inverse transforms.
const std::vector<std::array<int16_t, 64>>& block_pool() {
  static const std::vector<std::array<int16_t, 64>> pool = [] {
    std::vector<std::array<int16_t, 64>> out;
    const coded_frame& frame = typical_frame();
    mb_work work;
    for (const slice_bytes& s : frame.slices) {
      work.reader = bit_reader{0, 0, s.begin, s.end};
      // The size is checked between macroblocks, not between blocks, so the pool ends on a whole
      // macroblock and may pass pool_size. Once it is full, the remaining slices decode nothing.
      for (int m = 0; m < s.macroblocks && out.size() < size_t(pool_size); ++m) {
        // The plain decoder fills the pool, so the transforms get the same blocks whichever
        // decoder variants this processor has.
        plain::decode_mb_coefficients(&work);
        for (const auto& block : work.blocks) {
          std::array<int16_t, 64> b;
          std::memcpy(b.data(), block, sizeof block);
          out.push_back(b);
        }
      }
    }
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
    // The kernel gets a private copy, so nothing it does to its coefficients reaches the shared
    // pool. The copy is timed along with the transform, here and in the pair and quad loops.
    std::memcpy(scratch, pool[i++ % pool.size()].data(), sizeof scratch);
    fn(scratch, area.at(0, 0));
    benchmark::DoNotOptimize(area.bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()));  // blocks
}

// Macroblocks spread over the photograph, read from its YUY2 form.
const std::vector<mb_input>& input_pool() {
  static const std::vector<mb_input> pool = [] {
    std::vector<mb_input> out(pool_size / 4);
    const picture_set& p = photograph();
    test::rng gen(test::test_seed());
    for (size_t i = 0; i < out.size(); ++i) {
      if (!p.ok()) {
        test::fill_input(gen, int(i % test::input_kind_count), out[i]);
        continue;
      }
      // The picture is 45 by 30 macroblocks. Steps of 7 columns and 5 rows scatter the choice: i =
      // 7 gives column 49 % 45 = 4 and row 35 % 30 = 5, so x = 64 and y = 80. Columns repeat after
      // 45 steps and rows after 6, so a position returns only after 90, and the 64 entries are
      // distinct.
      const size_t x = 16 * (i * 7 % 45), y = 16 * (i * 5 % 30);
      plain::read_yuy2(&p.yuy2[(y * 720 + x) * 2], 720 * 2, &out[i].values[0][0], 16, 16);
    }
    return out;
  }();
  return pool;
}

// Two blocks side by side per call.
void bm_idct_full_pair(benchmark::State& state, test::idct_full_pair_fn fn) {
  const auto& pool = block_pool();
  alignas(16) int16_t left[64], right[64];
  test::pixel_area area(0);
  size_t i = 0;
  for (auto _ : state) {
    // The index advances twice per call, so a pair is two neighbouring blocks of the pool in
    // decoding order.
    std::memcpy(left, pool[i++ % pool.size()].data(), sizeof left);
    std::memcpy(right, pool[i++ % pool.size()].data(), sizeof right);
    fn(left, right, area.at(0, 0));
    benchmark::DoNotOptimize(area.bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);  // blocks
}

void bm_idct_reduced_pair(benchmark::State& state, test::idct_reduced_pair_fn fn) {
  const auto& pool = block_pool();
  alignas(16) int16_t first[64], second[64];
  test::pixel_area area(0);
  size_t i = 0;
  for (auto _ : state) {
    std::memcpy(first, pool[i++ % pool.size()].data(), sizeof first);
    std::memcpy(second, pool[i++ % pool.size()].data(), sizeof second);
    // Unlike the full-size pair, which gets one destination for both blocks, this kernel is given
    // a destination for each.
    fn(first, second, area.at(0, 0), area.at(0, 4));
    benchmark::DoNotOptimize(area.bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);  // blocks
}

void bm_idct_reduced_quad(benchmark::State& state, test::idct_reduced_quad_fn fn) {
  const auto& pool = block_pool();
  alignas(16) int16_t blocks[4][64];
  test::pixel_area area(0);
  size_t i = 0;
  for (auto _ : state) {
    for (auto& block : blocks) std::memcpy(block, pool[i++ % pool.size()].data(), sizeof block);
    fn(blocks[0], blocks[1], blocks[2], blocks[3], area.at(0, 0));
    benchmark::DoNotOptimize(area.bytes);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);  // blocks
}

void bm_fdct_pair(benchmark::State& state, test::fdct_pair_fn fn, const test::kernel_slot* slot) {
  const auto& pool = input_pool();
  alignas(16) int16_t left[64], right[64];
  size_t i = 0;
  for (auto _ : state) {
    // Two calls cover one macroblock, with source index 0 and then 2. For example i = 5 takes
    // macroblock 2 with index 2.
    const fdct_activities a =
        fn(test::fdct_source(pool[(i / 2) % pool.size()], *slot, 2 * int(i % 2)), left, right);
    ++i;
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(left);
    benchmark::DoNotOptimize(right);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 2);  // blocks
}

void bm_fdct_quad(benchmark::State& state, test::fdct_quad_fn fn, const test::kernel_slot* slot) {
  const auto& pool = input_pool();
  alignas(16) int16_t blocks[4][64];
  size_t i = 0;
  for (auto _ : state) {
    const mb_input& in = pool[i++ % pool.size()];
    // One call takes the sources with index 0 and 2 of the same macroblock, the work of two
    // bm_fdct_pair calls, so the index moves on by a whole macroblock.
    const fdct_quad_activities a =
        fn(test::fdct_source(in, *slot, 0), test::fdct_source(in, *slot, 2), blocks[0], blocks[1],
           blocks[2], blocks[3]);
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(blocks);
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * 4);  // blocks
}

void bm_fdct(benchmark::State& state, test::fdct_fn fn, const test::kernel_slot* slot) {
  const auto& pool = input_pool();
  alignas(16) int16_t coefficients[64];
  size_t i = 0;
  for (auto _ : state) {
    const int32_t activity =
        fn(test::fdct_source(pool[(i / 4) % pool.size()], *slot, int(i % 4)), coefficients);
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
  // Starts at column 16 of the first row and steps 32 values from row to row.
  for (auto _ : state) benchmark::DoNotOptimize(fn(&pool[i++ % pool.size()].values[0][16], 32));
  state.SetItemsProcessed(int64_t(state.iterations()));  // blocks
}

// Records quantised at quant_index 0 (their lists as the finest trial leaves them) from
// random coefficients of the forward transforms' range, most of them small.
const std::vector<mb_record>& record_pool() {
  static const std::vector<mb_record> pool = [] {
    // A fixed seed, unlike the other pools, keeps these records the same whatever test_seed()
    // returns.
    test::rng gen(7);
    std::vector<mb_record> records(64);
    for (mb_record& r : records) {
      test::fill_quantiser_record(gen, 0, r);
      for (block_record& b : r.blocks)
        for (int16_t& c : b.coefficients)
          if (gen.uniform(0, 3) == 0) c = int16_t(gen.uniform(-300, 300));
      r.quant_index = 0;
      r.field_dct = 0;
      // Called for what it leaves in the record, as its result is dropped. It has to come last,
      // after the coefficients, the quantiser index and the field flag are set.
      mb_ac_bits(r, 0);
    }
    return records;
  }();
  return pool;
}

void bm_quantise_mb(benchmark::State& state, test::quantise_mb_fn fn) {
  // A private copy, because the kernel is handed the records themselves and record_pool() is
  // shared with bm_write_group. They are not restored between calls.
  std::vector<mb_record> records = record_pool();
  size_t i = 0;
  for (auto _ : state) {
    // The record count, 64, is a multiple of 4, so a record meets the same second argument on
    // every pass: record 5 gets 1 at i = 5 and again at i = 69.
    benchmark::DoNotOptimize(fn(records[i % records.size()], int32_t(i % 4)));
    ++i;
  }
  state.SetItemsProcessed(int64_t(state.iterations()));  // macroblocks
}

void bm_write_group(benchmark::State& state, test::group_writer_fn fn) {
  const std::vector<mb_record>& records = record_pool();
  // Room for all the records in one call: 64 * 8 * 260 + 64 = 133184 bytes.
  std::vector<uint8_t> out(records.size() * 8 * 260 + 64);
  for (auto _ : state) {
    // A new writer at the start of the buffer makes each iteration overwrite the last one's
    // output, so the buffer need not grow with the iteration count.
    bit_writer w{0, 0, out.data(), out.data() + out.size()};
    fn(w, records.data(), records.data() + records.size());
    benchmark::DoNotOptimize(w.out);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(int64_t(state.iterations() * int64_t(records.size())));  // macroblocks
}

// Sixteen rows of 32 samples: 16 luma, then 8 Cr, then 8 Cb. As a row is as long as the alignment,
// every row starts on a 32-byte boundary.
struct alignas(32) sample_area {
  uint8_t bytes[16][32];
};

void bm_write(benchmark::State& state, zok_pixel_writer fn, int layout, int width) {
  // The photograph's samples in the decoder's macroblock layout.
  std::vector<sample_area> areas(pool_size / 4);
  const picture_set& p = photograph();
  test::rng gen(test::test_seed());
  for (size_t m = 0; m < areas.size(); ++m) {
    const size_t x = 16 * (m * 7 % 45), y = 16 * (m * 5 % 30);
    for (size_t r = 0; r < 16; ++r)
      for (size_t c = 0; c < 32; ++c) {
        const size_t line = (y + r) * 720;
        // The chroma planes are 360 samples wide with a line for every luma line, so both the line
        // offset and x are halved. For x = 64, y = 80 and r = 0, luma starts at 57600 + 64 = 57664
        // and chroma at 28800 + 32 = 28832.
        areas[m].bytes[r][c] = !p.ok()  ? gen.byte()
                               : c < 16 ? p.y[line + x + c]
                               : c < 24 ? p.cr[line / 2 + x / 2 + c - 16]
                                        : p.cb[line / 2 + x / 2 + c - 24];
      }
  }
  // The picture is 16 pixels wide whatever width is asked for, so both widths run with the same
  // stride. A call counts as one macroblock in either case.
  const int32_t stride = 16 * pixel_layouts[layout].bytes_per_pixel;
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
  // Macroblocks of the photograph in the layout: its YUY2 form (10-bit as the 8-bit samples
  // times 4), or its BGR form (with a fourth byte for BGRx; the colour space only changes the
  // arithmetic's constants).
  const int bytes_per_pixel = pixel_layouts[layout].bytes_per_pixel;
  const int32_t stride = 16 * bytes_per_pixel;
  std::vector<std::vector<uint8_t>> pictures(pool_size / 4);
  const picture_set& photo = photograph();
  test::rng gen(test::test_seed());
  for (size_t m = 0; m < pictures.size(); ++m) {
    std::vector<uint8_t>& p = pictures[m];
    p.resize(size_t(stride) * 16);
    const size_t x = 16 * (m * 7 % 45), y = 16 * (m * 5 % 30);
    for (size_t r = 0; r < 16; ++r)
      for (size_t c = 0; c < 16; ++c) {
        // Each entry is a small picture of its own with tightly packed rows, while `at` is the
        // pixel's position in the full 720-wide photograph.
        uint8_t* const out = &p[r * size_t(stride) + c * size_t(bytes_per_pixel)];
        const size_t at = (y + r) * 720 + x + c;
        // For 10-bit output, bytes 2n and 2n + 1 hold the low and high byte of sample n. An 8-bit
        // sample of 201 becomes 804: low byte 36, high byte 3, and 3 * 256 + 36 = 804.
        for (int k = 0; k < bytes_per_pixel; ++k) {
          if (!photo.ok())
            out[k] = gen.byte();
          else if (layout == ZOK_LAYOUT_YUY2)
            out[k] = photo.yuy2[2 * at + size_t(k)];
          else if (layout == ZOK_LAYOUT_YUV422_10BIT)
            out[k] = k % 2 ? uint8_t(photo.yuy2[2 * at + size_t(k / 2)] >> 6)
                           : uint8_t(photo.yuy2[2 * at + size_t(k / 2)] << 2);
          else
            out[k] = k < 3 ? photo.bgr[3 * at + size_t(k)] : 0xFF;
        }
      }
    // Odd bytes are the high bytes of the words, so keeping their two lowest bits is enough.
    // Samples from the photograph need no mask, as 255 * 4 = 1020.
    if (layout == ZOK_LAYOUT_YUV422_10BIT && !photo.ok())  // 10-bit words within 0..1023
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

// The variable exists for its initialiser, which registers the benchmarks before main; its value
// is not read.
[[maybe_unused]] const bool registered = [] {
  for (const test::kernel_variant& v : test::kernel_variants()) {
    // A row this processor cannot run is passed over, so its kernels are neither registered nor
    // called.
    if (!kernel_row_runs_here(v.row)) continue;
    const std::string name = v.name();
    std::visit(
        [&](auto fn) {
          using F = decltype(fn);
          // The comparison is on the exact pointer type. The three decoder kinds share one
          // template, whose decode_one overload then sorts them out.
          if constexpr (std::is_same_v<F, test::decode_fn> ||
                        std::is_same_v<F, test::decode_after_fn> ||
                        std::is_same_v<F, test::decode_after_reduced_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_decode<F>, fn);
          } else if constexpr (std::is_same_v<F, test::idct_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_idct, fn);
          } else if constexpr (std::is_same_v<F, test::idct_full_pair_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_idct_full_pair, fn);
          } else if constexpr (std::is_same_v<F, test::idct_reduced_pair_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_idct_reduced_pair, fn);
          } else if constexpr (std::is_same_v<F, test::idct_reduced_quad_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_idct_reduced_quad, fn);
          } else if constexpr (std::is_same_v<F, test::fdct_fn>) {
            // Forward transforms also need their slot, from which fdct_source works out where the
            // input lies.
            benchmark::RegisterBenchmark(name.c_str(), bm_fdct, fn, v.slot);
          } else if constexpr (std::is_same_v<F, test::fdct_pair_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_fdct_pair, fn, v.slot);
          } else if constexpr (std::is_same_v<F, test::fdct_quad_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_fdct_quad, fn, v.slot);
          } else if constexpr (std::is_same_v<F, test::measure_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_measure, fn);
          } else if constexpr (std::is_same_v<F, test::red_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_red, fn);
          } else if constexpr (std::is_same_v<F, test::quantise_mb_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_quantise_mb, fn);
          } else if constexpr (std::is_same_v<F, test::group_writer_fn>) {
            benchmark::RegisterBenchmark(name.c_str(), bm_write_group, fn);
          } else if constexpr (std::is_same_v<F, zok_pixel_writer>) {
            // A writer gets two entries, told apart by the suffix /width16 or /width8.
            for (int width : {16, 8})
              benchmark::RegisterBenchmark((name + "/width" + std::to_string(width)).c_str(),
                                           bm_write, fn, v.slot->layout, width);
          } else {
            // Whatever type is left is taken to be a pixel reader. A new function type in the
            // table needs its own branch above; otherwise it lands here and has to match bm_read's
            // parameter to compile.
            benchmark::RegisterBenchmark(name.c_str(), bm_read, fn, v.slot->layout);
          }
        },
        v.fn);
  }
  return true;
}();

}  // namespace
}  // namespace zok::bench

// Supplies main, which parses the benchmark options and runs the entries registered above.
BENCHMARK_MAIN();
