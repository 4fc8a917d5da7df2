// The kernel equivalence harness: one table of every implementation of every kernel slot, each
// with the plain kernel of the same arithmetic as its reference, and for each kind of kernel a
// generator of random and edge-case inputs and a byte-for-byte comparison of the two results.
// The equivalence test runs every entry of the table and the kernel benchmark times every
// entry, so a new variant is added to kernel_variants() alone.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "api/kernels.h"
#include "common/guarded_buffer.h"
#include "common/idct_blocks.h"
#include "common/rng.h"
#include "common/test_bitstream.h"
#include "decoder/decode_mb_coefficients.h"
#include "encoder/fdct.h"
#include "encoder/measure.h"
#include "encoder/records.h"
#include "pixel/readers.h"
#include "pixel/writers.h"
#include "reconstruct/idct_full.h"
#include "reconstruct/idct_reduced.h"
#include "reconstruct/mb_work.h"
#include "zok.h"

namespace zok::test {

using decode_fn = int (*)(mb_work*);
using decode_after_fn = int (*)(mb_work*, const owed_transforms*);
using idct_fn = void (*)(int16_t*, uint8_t*);
using fdct_fn = int32_t (*)(const int16_t*, int16_t*);
using measure_fn = int32_t (*)(const int16_t*);
using red_fn = int32_t (*)(const int16_t*, int32_t);
using kernel_fn =
    std::variant<decode_fn, decode_after_fn, idct_fn, fdct_fn, measure_fn, red_fn, zok_pixel_writer,
                 zok_pixel_reader>;

inline constexpr int bytes_per_pixel_of[ZOK_LAYOUT_COUNT] = {2, 4, 3, 4, 3, 4, 3, 4, 3, 4};

// Levels 0..2 as the kernel rows; avx2_level for the AVX2 generation's variants, which stand
// beside row 2 where the processor has them.
inline constexpr int avx2_level = 3;

struct kernel_variant {
  const char* slot;     // the slot's name; pixel kernels carry their layout in `parameter`
  const char* variant;  // "plain", "sse2", ...
  int level;            // the processor level whose instructions it needs (-1: none; avx2_level)
  kernel_fn fn;
  kernel_fn reference;  // the plain kernel of the same arithmetic; fn itself for a reference
  // Inverse transforms: the lowest destination row that keeps the block inside the 16-row
  // area. Forward transforms: the first value of the block (0 luma, 16 chroma) plus 100 for a
  // field kernel. Pixel kernels: the layout.
  int parameter = 0;

  bool is_reference() const { return fn == reference; }
  std::string name() const {
    std::string s = slot;
    if (std::holds_alternative<zok_pixel_writer>(fn) || std::holds_alternative<zok_pixel_reader>(fn)) {
      static const char* const layout_names[ZOK_LAYOUT_COUNT] = {
          "yuy2",           "bgrx_601_studio", "bgr_601_studio", "bgrx_601_full", "bgr_601_full",
          "bgrx_709_studio", "bgr_709_studio", "bgrx_709_full",  "bgr_709_full",  "yuv422_10bit"};
      s += std::string("_") + layout_names[parameter];
    }
    return s + "/" + variant;
  }
};

// Every implementation that any kernel row holds, and the references.
inline const std::vector<kernel_variant>& kernel_variants() {
  static const std::vector<kernel_variant> table = [] {
    std::vector<kernel_variant> t;
    const auto add = [&t](const char* slot, const char* variant, int level, kernel_fn fn,
                          kernel_fn reference, int parameter = 0) {
      t.push_back({slot, variant, level, fn, reference, parameter});
    };
    const auto plain = [&add](const char* slot, kernel_fn fn, int parameter = 0) {
      add(slot, "plain", -1, fn, fn, parameter);
    };

    // Decoder kernels.
    plain("decode_mb_coefficients", decode_fn{plain::decode_mb_coefficients});
    plain("idct_full_frame", idct_fn{plain::idct_full_frame}, 8);
    plain("idct_full_field", idct_fn{plain::idct_full_field}, 1);
    plain("idct_half_frame", idct_fn{plain::idct_half_frame}, 8);
    plain("idct_half_field", idct_fn{plain::idct_half_field}, 1);
    plain("idct_quarter_frame", idct_fn{plain::idct_quarter_frame}, 8);
    plain("idct_quarter_field_top", idct_fn{plain::idct_quarter_field_top}, 1);
    plain("idct_quarter_field_bottom", idct_fn{plain::idct_quarter_field_bottom}, 1);
    plain("idct_quarter_top_lines", idct_fn{plain::idct_quarter_top_lines}, 8);
    plain("idct_quarter_bottom_lines", idct_fn{plain::idct_quarter_bottom_lines}, 8);
    plain("decode_mb_coefficients_after", decode_after_fn{plain::decode_mb_coefficients_after});
#if ZOK_HAVE_X86_SIMD
    add("decode_mb_coefficients", "sse2", 2, decode_fn{sse2::decode_mb_coefficients},
        decode_fn{plain::decode_mb_coefficients});
    add("decode_mb_coefficients", "avx2", avx2_level, decode_fn{avx2::decode_mb_coefficients},
        decode_fn{plain::decode_mb_coefficients});
    add("decode_mb_coefficients_after", "sse2", 2, decode_after_fn{sse2::decode_mb_coefficients_after},
        decode_after_fn{plain::decode_mb_coefficients_after});
    add("decode_mb_coefficients_after", "avx2", avx2_level,
        decode_after_fn{avx2::decode_mb_coefficients_after},
        decode_after_fn{plain::decode_mb_coefficients_after});
    add("idct_full_frame", "sse2", 2, idct_fn{sse2::idct_full_frame},
        idct_fn{plain::idct_full_frame}, 8);
    add("idct_full_field", "sse2", 2, idct_fn{sse2::idct_full_field},
        idct_fn{plain::idct_full_field}, 1);
    add("idct_half_frame", "sse2", 2, idct_fn{sse2::idct_half_frame},
        idct_fn{plain::idct_half_frame}, 8);
    add("idct_half_field", "sse2", 2, idct_fn{sse2::idct_half_field},
        idct_fn{plain::idct_half_field}, 1);
    add("idct_quarter_frame", "sse2", 2, idct_fn{sse2::idct_quarter_frame},
        idct_fn{plain::idct_quarter_frame}, 8);
    add("idct_quarter_field_top", "sse2", 2, idct_fn{sse2::idct_quarter_field_top},
        idct_fn{plain::idct_quarter_field_top}, 1);
    add("idct_quarter_field_bottom", "sse2", 2, idct_fn{sse2::idct_quarter_field_bottom},
        idct_fn{plain::idct_quarter_field_bottom}, 1);
    add("idct_quarter_top_lines", "sse2", 2, idct_fn{sse2::idct_quarter_top_lines},
        idct_fn{plain::idct_quarter_top_lines}, 8);
    add("idct_quarter_bottom_lines", "sse2", 2, idct_fn{sse2::idct_quarter_bottom_lines},
        idct_fn{plain::idct_quarter_bottom_lines}, 8);
#endif

    // Encoder kernels: the 16-bit arithmetic (plain::) and the 32-bit one (scalar32::).
    plain("fdct_luma_frame", fdct_fn{plain::fdct_luma_frame}, 0);
    plain("fdct_luma_field", fdct_fn{plain::fdct_luma_field}, 100);
    plain("fdct_chroma_frame", fdct_fn{plain::fdct_chroma_frame}, 16);
    plain("fdct_chroma_field", fdct_fn{plain::fdct_chroma_field}, 116);
    add("fdct_luma_frame", "scalar32", -1, fdct_fn{scalar32::fdct_luma_frame},
        fdct_fn{scalar32::fdct_luma_frame}, 0);
    add("fdct_luma_field", "scalar32", -1, fdct_fn{scalar32::fdct_luma_field},
        fdct_fn{scalar32::fdct_luma_field}, 100);
    add("fdct_chroma_frame", "scalar32", -1, fdct_fn{scalar32::fdct_chroma_frame},
        fdct_fn{scalar32::fdct_chroma_frame}, 16);
    add("fdct_chroma_field", "scalar32", -1, fdct_fn{scalar32::fdct_chroma_field},
        fdct_fn{scalar32::fdct_chroma_field}, 116);
    plain("field_measure", measure_fn{plain::field_measure});
    plain("chroma_red_test", red_fn{plain::chroma_red_test});
#if ZOK_HAVE_X86_SIMD
    add("fdct_luma_frame", "sse2", 2, fdct_fn{sse2::fdct_luma_frame},
        fdct_fn{plain::fdct_luma_frame}, 0);
    add("fdct_luma_field", "sse2", 2, fdct_fn{sse2::fdct_luma_field},
        fdct_fn{plain::fdct_luma_field}, 100);
    add("fdct_chroma_frame", "sse2", 2, fdct_fn{sse2::fdct_chroma_frame},
        fdct_fn{plain::fdct_chroma_frame}, 16);
    add("fdct_chroma_field", "sse2", 2, fdct_fn{sse2::fdct_chroma_field},
        fdct_fn{plain::fdct_chroma_field}, 116);
    add("field_measure", "sse2", 2, measure_fn{sse2::field_measure},
        measure_fn{plain::field_measure});
    add("chroma_red_test", "sse2", 2, red_fn{sse2::chroma_red_test},
        red_fn{plain::chroma_red_test});
#endif

    // Pixel writers and readers, by layout. The RGB readers have two arithmetics: the whole-sum
    // chroma (plain::) and the per-product one (per_product::).
    static constexpr zok_pixel_writer plain_writers[ZOK_LAYOUT_COUNT] = {
        plain::write_yuy2,           plain::write_bgrx_601_studio, plain::write_bgr_601_studio,
        plain::write_bgrx_601_full,  plain::write_bgr_601_full,    plain::write_bgrx_709_studio,
        plain::write_bgr_709_studio, plain::write_bgrx_709_full,   plain::write_bgr_709_full,
        plain::write_yuv422_10bit};
    static constexpr zok_pixel_reader plain_readers[ZOK_LAYOUT_COUNT] = {
        plain::read_yuy2,           plain::read_bgrx_601_studio, plain::read_bgr_601_studio,
        plain::read_bgrx_601_full,  plain::read_bgr_601_full,    plain::read_bgrx_709_studio,
        plain::read_bgr_709_studio, plain::read_bgrx_709_full,   plain::read_bgr_709_full,
        plain::read_yuv422_10bit};
    static constexpr zok_pixel_reader per_product_readers[ZOK_LAYOUT_COUNT] = {
        nullptr,
        per_product::read_bgrx_601_studio, per_product::read_bgr_601_studio,
        per_product::read_bgrx_601_full,   per_product::read_bgr_601_full,
        per_product::read_bgrx_709_studio, per_product::read_bgr_709_studio,
        per_product::read_bgrx_709_full,   per_product::read_bgr_709_full,
        nullptr};
#if ZOK_HAVE_X86_SIMD
    static constexpr zok_pixel_writer sse2_writers[ZOK_LAYOUT_COUNT] = {
        sse2::write_yuy2,           sse2::write_bgrx_601_studio, sse2::write_bgr_601_studio,
        sse2::write_bgrx_601_full,  sse2::write_bgr_601_full,    sse2::write_bgrx_709_studio,
        sse2::write_bgr_709_studio, sse2::write_bgrx_709_full,   sse2::write_bgr_709_full,
        sse2::write_yuv422_10bit};
    static constexpr zok_pixel_reader sse2_readers[ZOK_LAYOUT_COUNT] = {
        sse2::read_yuy2,           sse2::read_bgrx_601_studio, sse2::read_bgr_601_studio,
        sse2::read_bgrx_601_full,  sse2::read_bgr_601_full,    sse2::read_bgrx_709_studio,
        sse2::read_bgr_709_studio, sse2::read_bgrx_709_full,   sse2::read_bgr_709_full,
        sse2::read_yuv422_10bit};
#endif
    for (int l = 0; l < ZOK_LAYOUT_COUNT; ++l) {
      plain("write", plain_writers[l], l);
#if ZOK_HAVE_X86_SIMD
      add("write", "sse2", 2, sse2_writers[l], plain_writers[l], l);
#endif
    }
    for (int l = 0; l < ZOK_LAYOUT_COUNT; ++l) {
      plain("read", plain_readers[l], l);
      if (per_product_readers[l]) {
        add("read", "per_product", -1, per_product_readers[l], per_product_readers[l], l);
      }
#if ZOK_HAVE_X86_SIMD
      add("read", "sse2", 2, sse2_readers[l], plain_readers[l], l);
#endif
    }
    return t;
  }();
  return table;
}

// Whether this processor can execute a variant that needs `level`.
inline bool processor_runs(int level) {
  if (level == avx2_level) return detect_cpu_level() >= 2 && cpu_has_avx2();
  return level < 0 || detect_cpu_level() >= level;
}

// ---------------------------------------------------------------------------------------------
// Coefficient decoder inputs: whole slices.

enum class slice_kind { coded, truncated, damaged, noise, all_ones, all_zeros };
inline constexpr int slice_kind_count = 6;
inline const char* slice_kind_name(slice_kind k) {
  switch (k) {
    case slice_kind::coded: return "coded";
    case slice_kind::truncated: return "truncated";
    case slice_kind::damaged: return "damaged";
    case slice_kind::noise: return "noise";
    case slice_kind::all_ones: return "all ones";
    case slice_kind::all_zeros: return "all zeros";
  }
  return "?";
}

// A block with `density` (0..3) setting how many coefficients it carries; runs reach 63, levels
// reach +-255 (the 16-bit escape), and level-0 codes and block-ending tails appear.
inline test_block random_coded_block(rng& gen, int density) {
  test_block b;
  b.dc = gen.uniform(-256, 255);
  b.block_class = gen.uniform(0, 3);
  static constexpr int max_count[4] = {0, 6, 20, 63};
  const int count = gen.uniform(0, max_count[density]);
  int next = 1;
  for (int i = 0; i < count && next <= 63; ++i) {
    const int run = gen.uniform(0, 7) == 0 ? gen.uniform(0, 63 - next) : gen.uniform(0, std::min(3, 63 - next));
    int level;
    switch (gen.uniform(0, 9)) {
      case 0: level = gen.uniform(-255, 255); break;
      case 1: level = gen.uniform(0, 1) ? 255 : -255; break;
      case 2: level = 0; break;
      default: level = gen.uniform(-12, 12); break;
    }
    b.coefficients.push_back({run, level});
    next += run + 1;
  }
  switch (gen.uniform(0, 15)) {
    case 0:  // a run that passes position 63 ends the block in place of end-of-block
      b.has_raw_tail = true;
      b.raw_tail = zero_run_code(63);
      break;
    case 1:
      b.has_raw_tail = true;
      b.raw_tail = own_code(gen.uniform(0, 14), 1);
      if (b.raw_tail.empty()) b.raw_tail = end_of_block;
      b.raw_tail += zero_run_code(63);
      break;
    default:
      break;
  }
  return b;
}

// A slice of the given kind; its length may be odd (the driver can hand the decoder that at a
// damaged frame's end).
inline std::vector<uint8_t> make_slice(rng& gen, slice_kind kind) {
  std::vector<uint8_t> bytes;
  const auto coded = [&gen] {
    bit_writer w;
    const int macroblocks = gen.uniform(1, 24);
    const int density = gen.uniform(0, 3);
    for (int m = 0; m < macroblocks; ++m) {
      test_macroblock mb;
      mb.quant_index = gen.uniform(0, 15);
      mb.field_dct = gen.uniform(0, 1) == 1;
      for (auto& b : mb.blocks) b = random_coded_block(gen, gen.uniform(0, 7) == 0 ? 3 : density);
      put_macroblock(w, mb);
    }
    return gen.uniform(0, 3) == 0 ? w.bytes() : w.finish();
  };
  switch (kind) {
    case slice_kind::coded:
      bytes = coded();
      break;
    case slice_kind::truncated:
      bytes = coded();
      bytes.resize(size_t(gen.uniform(0, int(bytes.size()))));
      break;
    case slice_kind::damaged: {
      bytes = coded();
      const int flips = gen.uniform(1, 8);
      for (int i = 0; i < flips && !bytes.empty(); ++i)
        bytes[size_t(gen.uniform(0, int(bytes.size()) - 1))] ^= uint8_t(1u << gen.uniform(0, 7));
      break;
    }
    case slice_kind::noise:
      bytes.resize(size_t(gen.uniform(0, gen.uniform(0, 3) == 0 ? 4000 : 200)));
      for (auto& b : bytes) b = gen.byte();
      break;
    case slice_kind::all_ones:
      bytes.assign(size_t(gen.uniform(0, 3000)), 0xFF);
      break;
    case slice_kind::all_zeros:
      bytes.assign(size_t(gen.uniform(0, 3000)), 0x00);
      break;
  }
  return bytes;
}

// The transforms a decode_mb_coefficients_after call owes in the harness: two plain
// full-size transforms per pair, frame or field as the macroblock before was coded.
inline void owed_frame_pair(int16_t* left, int16_t* right, uint8_t* destination) {
  plain::idct_full_frame(left, destination);
  plain::idct_full_frame(right, destination + 8);
}
inline void owed_field_pair(int16_t* left, int16_t* right, uint8_t* destination) {
  plain::idct_full_field(left, destination);
  plain::idct_full_field(right, destination + 8);
}

// One macroblock through a decoder of either kind; the `_after` kind finishes the transforms
// of the macroblock before (field_dct `previous_field`) into the same work area, as the frame
// decoder does.
inline int decode_one(decode_fn fn, mb_work* work, int) { return fn(work); }
inline int decode_one(decode_after_fn fn, mb_work* work, int previous_field) {
  const owed_transforms owed{previous_field ? owed_field_pair : owed_frame_pair, &work->pixels[0][0],
                             &work->pixels[previous_field ? 1 : 8][0]};
  return fn(work, &owed);
}

// Decodes the slice macroblock by macroblock with both kernels, each on a work area full of
// stale bytes, until the slice is used up and two more flat macroblocks have followed; after
// every call the whole work areas (blocks, reader state, pixel area) and the results must
// agree. The slice ends right before an inaccessible page where the platform has them, so a
// read at or past its end faults. Returns the number of macroblocks compared, or -1 with `why`
// set.
template <class Decoder>
int64_t compare_decoder(Decoder fn, Decoder reference, const std::vector<uint8_t>& slice,
                        std::string& why) {
#ifdef ZOK_TEST_HAVE_GUARD_PAGES
  const guarded_buffer buffer(slice);
  if (!buffer.ok()) {
    why = "no guarded buffer";
    return -1;
  }
  const uint8_t* const begin = buffer.data();
  const uint8_t* const end = buffer.end();
#else
  const uint8_t* const begin = slice.data();
  const uint8_t* const end = slice.data() + slice.size();
#endif
  mb_work want, got;
  std::memset(&want, 0x5A, sizeof want);
  std::memset(&got, 0x5A, sizeof got);
  want.reader = got.reader = bit_reader{0, 0, begin, end};
  int after_end = 0;
  int64_t count = 0;
  int previous_field = int(slice.size() % 2);
  while (after_end < 2 && count < 4096) {
    const int want_field = decode_one(reference, &want, previous_field);
    const int got_field = decode_one(fn, &got, previous_field);
    previous_field = want_field;
    ++count;
    if (want_field != got_field || std::memcmp(&want, &got, sizeof want) != 0) {
      std::ostringstream out;
      out << "macroblock " << count - 1 << " of a " << slice.size() << "-byte slice: field_dct "
          << want_field << "/" << got_field << ", reader (count, buffer, word) want ("
          << want.reader.bit_count << ", " << want.reader.buffer << ", "
          << want.reader.word - begin << ") got (" << got.reader.bit_count << ", "
          << got.reader.buffer << ", " << got.reader.word - begin << ")";
      for (int k = 0; k < 8; ++k)
        if (std::memcmp(want.blocks[k], got.blocks[k], sizeof want.blocks[k]) != 0)
          out << "; block " << k << " differs";
      if (std::memcmp(want.pixels, got.pixels, sizeof want.pixels) != 0) out << "; pixels differ";
      why = out.str();
      return -1;
    }
    if (want.reader.word >= end && want.reader.bit_count <= 0) ++after_end;
  }
  return count;
}

// ---------------------------------------------------------------------------------------------
// Inverse transform inputs: coefficient blocks of the idct_blocks kinds, and every single
// extreme coefficient alone and beside a DC.

inline constexpr int16_t extreme_coefficients[] = {-32768, -32767, -1, 1, 32767, 16384};
inline constexpr int idct_edge_case_count = 64 * 6 * 2;

inline void idct_edge_block(int index, int16_t* block) {
  std::memset(block, 0, 64 * sizeof(int16_t));
  const int element = index / 12, value = (index / 2) % 6;
  block[element] = extreme_coefficients[value];
  if (index % 2) block[0] = int16_t(block[0] + 64 * 20);  // not all rows clamped
}

inline bool compare_idct(idct_fn fn, idct_fn reference, const int16_t* block, int row, int byte,
                         std::string& why) {
  alignas(16) int16_t a[64], b[64];
  std::memcpy(a, block, sizeof a);
  std::memcpy(b, block, sizeof b);
  pixel_area want(0xA5), got(0xA5);
  reference(a, want.at(row, byte));
  fn(b, got.at(row, byte));
  if (want == got) return true;
  why = "destination row " + std::to_string(row) + ", byte " + std::to_string(byte) + ":" +
        describe_difference(want, got);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Encoder kernel inputs: whole mb_inputs of samples within -127..126 (the readers' range).

inline constexpr int input_kind_count = 9;
inline const char* const input_kind_names[input_kind_count] = {
    "random", "extremes", "checkerboard", "ramp across", "ramp down",
    "stripes", "flat",     "sparse",       "near red"};

inline int16_t clamp_sample(int v) { return int16_t(v < -127 ? -127 : v > 126 ? 126 : v); }

inline void fill_input(rng& gen, int kind, mb_input& in) {
  const int16_t flat = int16_t(gen.uniform(-127, 126));
  const int slope = gen.uniform(-16, 16), offset = gen.uniform(-127, 126);
  const int16_t low = int16_t(gen.uniform(-127, 0)), high = int16_t(gen.uniform(0, 126));
  std::memset(&in, 0, sizeof in);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 32; ++c) {
      int v = 0;
      switch (kind) {
        case 0: v = gen.uniform(-127, 126); break;
        case 1: v = gen.next() & 1 ? 126 : -127; break;
        case 2: v = (r + c) & 1 ? 126 : -127; break;
        case 3: v = offset + slope * (c % 8); break;
        case 4: v = offset + slope * (r % 8); break;
        case 5: v = r & 1 ? high : low; break;
        case 6: v = flat; break;
        case 7: v = gen.uniform(0, 15) == 0 ? gen.uniform(-127, 126) : 0; break;
        default:  // pairs near the red boundary, luma random
          v = c < 16 ? gen.uniform(-127, 126) : c < 24 ? gen.uniform(-20, 60) : gen.uniform(-40, 0);
          break;
      }
      in.values[r][c] = clamp_sample(v);
    }
  }
  if (kind == 8 && gen.uniform(0, 2) == 0) {  // one red pair on a neutral block, anywhere
    for (int r = 0; r < 16; ++r)
      for (int c = 16; c < 32; ++c) in.values[r][c] = 0;
    const int r = gen.uniform(0, 15), k = gen.uniform(0, 7);
    in.values[r][16 + k] = int16_t(gen.uniform(20, 126));
    in.values[r][24 + k] = int16_t(gen.uniform(-20, -6));
  }
}

// The source a forward transform reads for block b (0..3) of its kind.
inline const int16_t* fdct_source(const mb_input& in, int parameter, int b) {
  const bool field = parameter >= 100;
  const int first = parameter % 100;
  const int row = field ? b / 2 : 8 * (b / 2);
  return &in.values[row][first + 8 * (b % 2)];
}

inline bool compare_fdct(fdct_fn fn, fdct_fn reference, const int16_t* source, std::string& why) {
  alignas(16) int16_t want[3][64], got[3][64];  // the output between two canary blocks
  std::memset(want, 0xA5, sizeof want);
  std::memset(got, 0xA5, sizeof got);
  const int32_t want_activity = reference(source, want[1]);
  const int32_t got_activity = fn(source, got[1]);
  if (want_activity == got_activity && std::memcmp(want, got, sizeof want) == 0) return true;
  std::ostringstream out;
  out << "activity " << want_activity << "/" << got_activity;
  for (int i = 0; i < 3 * 64; ++i)
    if (want[i / 64][i % 64] != got[i / 64][i % 64]) {
      out << ", first difference at value " << i - 64 << ": " << want[i / 64][i % 64] << "/"
          << got[i / 64][i % 64];
      break;
    }
  why = out.str();
  return false;
}

// ---------------------------------------------------------------------------------------------
// Pixel writer and reader inputs.

// Sample values with a meaning in some recipe: both ends, the neutral value, and the limits of
// the level-shifted range.
inline constexpr uint8_t edge_samples[] = {0, 1, 2, 15, 16, 17, 127, 128, 129, 234, 235, 236, 253, 254, 255};

inline uint8_t sample_of_kind(rng& gen, int kind) {
  switch (kind % 3) {
    case 0: return gen.byte();
    case 1: return edge_samples[gen.uniform(0, int(sizeof edge_samples) - 1)];
    default: return gen.byte() & 1 ? 255 : 0;
  }
}

// Runs one writer on a sample area of exactly `rows` rows (a read beyond them is out of
// bounds) into a canary-filled picture and returns the whole picture buffer.
inline std::vector<uint8_t> run_writer(zok_pixel_writer writer, int layout,
                                       const std::vector<uint8_t>& area, int width, int rows,
                                       int direction, uint8_t canary) {
  const int pitch = 16 * bytes_per_pixel_of[layout] + 3;
  std::vector<uint8_t> picture(size_t(16 + 16 * pitch + 16), canary);
  const size_t top = direction > 0 ? 16 : 16 + size_t(rows - 1) * pitch;
  writer(picture.data() + top, direction * pitch, area.data(), width, rows);
  return picture;
}

inline bool compare_writer(zok_pixel_writer fn, zok_pixel_writer reference, int layout,
                           const std::vector<uint8_t>& area, int width, int rows, int direction,
                           uint8_t canary, std::string& why) {
  if (run_writer(fn, layout, area, width, rows, direction, canary) ==
      run_writer(reference, layout, area, width, rows, direction, canary))
    return true;
  why = "width " + std::to_string(width) + ", rows " + std::to_string(rows) + ", stride sign " +
        std::to_string(direction);
  return false;
}

// Edge cases of the writers: every (Cb, Cr) combination, 128 per sample area, at both widths.
inline constexpr int writer_edge_case_count = 65536 / 128 * 2;

inline void writer_edge_area(rng& gen, int index, std::vector<uint8_t>& area) {
  area.assign(16 * 32, 0);
  const int first = (index / 2) * 128;
  for (int r = 0; r < 16; ++r) {
    for (int x = 0; x < 16; ++x) area[size_t(32 * r + x)] = gen.byte();
    for (int k = 0; k < 8; ++k) {
      const int pair = first + 8 * r + k;
      area[size_t(32 * r + 16 + k)] = uint8_t(pair >> 8);  // Cr
      area[size_t(32 * r + 24 + k)] = uint8_t(pair);       // Cb
    }
  }
}

// A reader source of `rows` rows at `offset` into a buffer that holds exactly the bytes the
// reader may read; 10-bit sources get words near and beyond the 10-bit limits in `kind` 1.
struct reader_source {
  std::vector<uint8_t> buffer;
  const uint8_t* top;
  int32_t stride;
};

inline reader_source make_reader_source(rng& gen, int layout, int rows, int direction, int offset,
                                        int kind) {
  const int row_bytes = 16 * bytes_per_pixel_of[layout];
  const int32_t pitch = row_bytes + offset % 5;  // strides that break alignment too
  reader_source s;
  s.buffer.resize(size_t(offset) + size_t(rows - 1) * pitch + row_bytes);
  for (auto& b : s.buffer) b = sample_of_kind(gen, kind);
  if (layout == ZOK_LAYOUT_COUNT - 1 && kind % 3 == 1) {
    for (size_t i = size_t(offset); i + 1 < s.buffer.size(); i += 2) {
      const uint16_t w = uint16_t(gen.uniform(0, 7) < 4 ? gen.uniform(1000, 1030) : gen.uniform(65500, 65535));
      s.buffer[i] = uint8_t(w & 0xFF);
      s.buffer[i + 1] = uint8_t(w >> 8);
    }
  }
  s.top = s.buffer.data() + offset + (direction > 0 ? 0 : size_t(rows - 1) * pitch);
  s.stride = direction * pitch;
  return s;
}

inline bool compare_reader(zok_pixel_reader fn, zok_pixel_reader reference, const reader_source& s,
                           int rows, int16_t canary, std::string& why) {
  alignas(16) int16_t want[16 * 32], got[16 * 32];
  for (int i = 0; i < 16 * 32; ++i) want[i] = got[i] = canary;
  reference(s.top, s.stride, want, 16, rows);
  fn(s.top, s.stride, got, 16, rows);
  if (std::memcmp(got, want, sizeof want) == 0) return true;
  std::ostringstream out;
  out << "rows " << rows << ", stride " << s.stride;
  for (int i = 0; i < 16 * 32; ++i)
    if (want[i] != got[i]) {
      out << ", first difference at row " << i / 32 << " value " << i % 32 << ": " << want[i]
          << "/" << got[i];
      break;
    }
  why = out.str();
  return false;
}

// ---------------------------------------------------------------------------------------------
// The engine: the edge cases of the kernel's kind, then random cases until `cases` inputs
// (macroblocks for the coefficient decoder, blocks or macroblocks for the others) have been
// compared. Returns "" when every result agreed, else a description of the first difference.

inline std::string check_variant(const kernel_variant& v, int64_t cases, uint64_t seed) {
  rng gen(seed);
  std::string why;
  int64_t done = 0;
  const auto failure = [&](const std::string& what) {
    return v.name() + ", case " + std::to_string(done) + " (" + what + "): " + why + ", seed " +
           std::to_string(seed);
  };
  return std::visit(
      [&](auto fn) -> std::string {
        using F = decltype(fn);
        const F reference = std::get<F>(v.reference);
        if constexpr (std::is_same_v<F, decode_fn> || std::is_same_v<F, decode_after_fn>) {
          for (int i = 0; done < cases; ++i) {
            const slice_kind kind = slice_kind(i % slice_kind_count);
            const std::vector<uint8_t> slice = make_slice(gen, kind);
            const int64_t n = compare_decoder(fn, reference, slice, why);
            if (n < 0) return failure(slice_kind_name(kind));
            done += n;
          }
          // A slice whose end lies before its word pointer yields no bits.
          mb_work want, got;
          std::memset(&want, 0x5A, sizeof want);
          std::memset(&got, 0x5A, sizeof got);
          static const uint8_t bytes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
          want.reader = got.reader = bit_reader{0, 0, bytes + 8, bytes + 2};
          for (int m = 0; m < 2; ++m) {
            if (decode_one(reference, &want, m) != decode_one(fn, &got, m) ||
                std::memcmp(&want, &got, sizeof want) != 0) {
              why = "macroblock " + std::to_string(m);
              return failure("end before start");
            }
          }
        } else if constexpr (std::is_same_v<F, idct_fn>) {
          alignas(16) int16_t block[64];
          for (int i = 0; i < idct_edge_case_count; ++i, ++done) {
            idct_edge_block(i, block);
            if (!compare_idct(fn, reference, block, 0, 8 * (i % 2), why)) return failure("single extreme coefficient");
          }
          for (int64_t i = 0; done < cases; ++i, ++done) {
            const block_kind kind = block_kinds[i % block_kind_count];
            fill_block(gen, kind, block);
            const int row = gen.uniform(0, v.parameter), byte = 8 * gen.uniform(0, 3);
            if (!compare_idct(fn, reference, block, row, byte, why)) return failure(block_kind_name(kind));
          }
        } else if constexpr (std::is_same_v<F, fdct_fn> || std::is_same_v<F, measure_fn> ||
                             std::is_same_v<F, red_fn>) {
          alignas(16) mb_input in;
          for (int64_t i = 0; done < cases; ++i) {
            const int kind = int(i % input_kind_count);
            fill_input(gen, kind, in);
            if constexpr (std::is_same_v<F, fdct_fn>) {
              for (int b = 0; b < 4; ++b, ++done)
                if (!compare_fdct(fn, reference, fdct_source(in, v.parameter, b), why))
                  return failure(std::string(input_kind_names[kind]) + ", block " + std::to_string(b));
            } else if constexpr (std::is_same_v<F, measure_fn>) {
              const int32_t want = reference(&in.values[0][0]), got = fn(&in.values[0][0]);
              ++done;
              if (want != got) {
                why = std::to_string(want) + "/" + std::to_string(got);
                return failure(input_kind_names[kind]);
              }
            } else {
              struct place {
                int row;
                int32_t pitch;
              };
              for (const place p : {place{0, 32}, place{8, 32}, place{0, 64}, place{1, 64}}) {
                const int16_t* source = &in.values[p.row][16];
                const int32_t want = reference(source, p.pitch), got = fn(source, p.pitch);
                ++done;
                if (want != got) {
                  why = std::to_string(want) + "/" + std::to_string(got) + " at row " +
                        std::to_string(p.row) + ", pitch " + std::to_string(p.pitch);
                  return failure(input_kind_names[kind]);
                }
              }
            }
          }
        } else if constexpr (std::is_same_v<F, zok_pixel_writer>) {
          std::vector<uint8_t> area;
          for (int i = 0; i < writer_edge_case_count; ++i, ++done) {
            writer_edge_area(gen, i, area);
            if (!compare_writer(fn, reference, v.parameter, area, i % 2 ? 8 : 16, 16, 1, 0xA5, why))
              return failure("every chroma pair");
          }
          for (int64_t i = 0; done < cases; ++i, ++done) {
            // Every even width (the decoder uses 16 and 8), every row count, both stride signs.
            const int kind = int(i % 3), width = 2 * gen.uniform(1, 8), rows = gen.uniform(1, 16);
            const int direction = gen.uniform(0, 1) ? 1 : -1;
            area.resize(size_t(rows) * 32);
            for (auto& b : area) b = sample_of_kind(gen, kind);
            const uint8_t canary = uint8_t(gen.byte() | 1);
            if (!compare_writer(fn, reference, v.parameter, area, width, rows, direction, canary, why))
              return failure("kind " + std::to_string(kind));
          }
        } else {
          for (int64_t i = 0; done < cases; ++i, ++done) {
            const int kind = int(i % 3), rows = gen.uniform(1, 16), offset = gen.uniform(0, 15);
            const int direction = gen.uniform(0, 1) ? 1 : -1;
            const reader_source s = make_reader_source(gen, v.parameter, rows, direction, offset, kind);
            if (!compare_reader(fn, reference, s, rows, int16_t(gen.uniform(-32768, 32767)), why))
              return failure("kind " + std::to_string(kind) + ", offset " + std::to_string(offset));
          }
        }
        return "";
      },
      v.fn);
}

// The number of random inputs per variant: ZOK_KERNEL_CASES when set, else `fallback`.
inline int64_t kernel_cases(int64_t fallback) {
  if (const char* s = std::getenv("ZOK_KERNEL_CASES")) {
    const long long n = std::strtoll(s, nullptr, 0);
    if (n > 0) return n;
  }
  return fallback;
}

}  // namespace zok::test
