// SPDX-License-Identifier: BSD-2-Clause
// The kernel equivalence harness, built from the kernel rows: every slot of every subsystem's
// table, every distinct function the rows hold in it, each with the entry of the same slot in
// the plain row of its arithmetic as its reference; for each kind of kernel a generator of
// random and edge-case inputs and a byte-for-byte comparison of the two results. The
// equivalence test runs every entry and the kernel benchmark times every entry, so a new
// variant is compared and timed by being in a row.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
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
#include "decoder/decoder_kernels.h"
#include "decoder/mb_work.h"
#include "encoder/encoder_kernels.h"
#include "encoder/quantise.h"
#include "encoder/records.h"
#include "format/kernel_rows.h"
#include "pixel/pixel_kernels.h"
#include "reconstruct/idct_kernels.h"
#include "zok.h"

namespace zok::test {

using decode_fn = int (*)(mb_work*);
using decode_after_fn = int (*)(mb_work*, const owed_transforms*);
using decode_after_reduced_fn = int (*)(mb_work*, const owed_reduced_transforms*);
using idct_fn = idct_kernels::single;
using idct_full_pair_fn = idct_kernels::full_pair;
using idct_reduced_pair_fn = idct_kernels::reduced_pair;
using idct_reduced_quad_fn = idct_kernels::reduced_quad;
using fdct_fn = encoder_kernels::fdct;
using fdct_pair_fn = encoder_kernels::fdct_pair;
using fdct_quad_fn = encoder_kernels::fdct_quad;
using measure_fn = int32_t (*)(const int16_t*);
using red_fn = int32_t (*)(const int16_t*, int32_t);
using quantise_mb_fn = decltype(encoder_kernels::quantise_mb);
using group_writer_fn = decltype(encoder_kernels::write_group);
using kernel_fn = std::variant<decode_fn, decode_after_fn, decode_after_reduced_fn, idct_fn,
                               idct_full_pair_fn, idct_reduced_pair_fn, idct_reduced_quad_fn,
                               fdct_fn, fdct_pair_fn, fdct_quad_fn, measure_fn, red_fn,
                               quantise_mb_fn, group_writer_fn, zok_pixel_writer, zok_pixel_reader>;

// One slot of a subsystem's kernel table, with what its inputs depend on.
struct kernel_slot {
  std::string name;                          // pixel slots carry their layout's name
  std::function<kernel_fn(int row)> of_row;  // the slot's entry in a row
  int layout = -1;                           // pixel kernels: the layout
  int lowest_row = 0;   // inverse transforms: the lowest destination row that keeps the block
                        // inside the 16-row area
  int first_value = 0;  // forward transforms: the left block's first value (0 luma, 16 chroma)
  bool field = false;   // forward transforms: rows 64 values apart instead of 32
};

// Every slot of every table. The sizes below fail to compile when a table gains a slot that
// is not listed here.
inline const std::vector<kernel_slot>& kernel_slots() {
  static_assert(sizeof(decoder_kernels) == 3 * sizeof(void (*)()), "every decoder slot listed");
  static_assert(sizeof(idct_kernels) == 27 * sizeof(void (*)()), "every transform slot listed");
  static_assert(sizeof(encoder_kernels) == 16 * sizeof(void (*)()), "every encoder slot listed");
  static const std::vector<kernel_slot> slots = [] {
    std::vector<kernel_slot> t;
#define ZOK_SLOT(table, member) \
#member, [](int row) -> kernel_fn { return table##_rows[row].member; }
    t.push_back({ZOK_SLOT(decoder, decode_mb_coefficients)});
    t.push_back({ZOK_SLOT(decoder, decode_mb_coefficients_after)});
    t.push_back({ZOK_SLOT(decoder, decode_mb_coefficients_after_reduced)});
    // Inverse transforms, single and pair: frame blocks span 8 rows, field blocks 15, the
    // quarter-size ones 4 and 7.
#define ZOK_IDCT(member, lowest)                     \
  t.push_back({ZOK_SLOT(idct, member), -1, lowest}); \
  t.push_back({ZOK_SLOT(idct, member##_pair), -1, lowest});
    // The reduced ones also four blocks per call.
#define ZOK_REDUCED_IDCT(member, lowest) \
  ZOK_IDCT(member, lowest)               \
  t.push_back({ZOK_SLOT(idct, member##_quad), -1, lowest});
    // The full-size ones also four blocks per call (the same signature as the reduced quads,
    // and the same comparison: one band at a row).
    ZOK_REDUCED_IDCT(idct_full_frame, 8)
    ZOK_REDUCED_IDCT(idct_full_field, 1)
    ZOK_REDUCED_IDCT(idct_half_frame, 8)
    ZOK_REDUCED_IDCT(idct_half_field, 1)
    ZOK_REDUCED_IDCT(idct_quarter_frame, 12)
    ZOK_REDUCED_IDCT(idct_quarter_field_top, 9)
    ZOK_REDUCED_IDCT(idct_quarter_field_bottom, 9)
    ZOK_REDUCED_IDCT(idct_quarter_top_lines, 12)
    ZOK_REDUCED_IDCT(idct_quarter_bottom_lines, 12)
#undef ZOK_REDUCED_IDCT
#undef ZOK_IDCT
#define ZOK_FDCT(member, first, field)                                  \
  t.push_back({ZOK_SLOT(encoder, member), -1, 0, first, field});        \
  t.push_back({ZOK_SLOT(encoder, member##_pair), -1, 0, first, field}); \
  t.push_back({ZOK_SLOT(encoder, member##_quad), -1, 0, first, field});
    ZOK_FDCT(fdct_luma_frame, 0, false)
    ZOK_FDCT(fdct_luma_field, 0, true)
    ZOK_FDCT(fdct_chroma_frame, 16, false)
    ZOK_FDCT(fdct_chroma_field, 16, true)
#undef ZOK_FDCT
    t.push_back({ZOK_SLOT(encoder, field_measure)});
    t.push_back({ZOK_SLOT(encoder, chroma_red_test)});
    t.push_back({ZOK_SLOT(encoder, quantise_mb)});
    t.push_back({ZOK_SLOT(encoder, write_group)});
#undef ZOK_SLOT
    for (int l = 0; l < ZOK_LAYOUT_COUNT; ++l) {
      t.push_back({std::string("write_") + pixel_layouts[l].name,
                   [l](int row) -> kernel_fn { return pixel_writer_rows[row][l]; }, l});
      t.push_back({std::string("read_") + pixel_layouts[l].name,
                   [l](int row) -> kernel_fn { return pixel_reader_rows[row][l]; }, l});
    }
    return t;
  }();
  return slots;
}

// The order in which the rows are searched for a function's first row: plain code first, so
// that a function any plain row holds needs no instructions of a processor level.
inline constexpr int row_search_order[kernel_row_count] = {portable_row, level0_row, level1_row,
                                                           sse2_row,     avx2_row,   avx512_row};

// One distinct function of one slot.
struct kernel_variant {
  const kernel_slot* slot;
  int row;  // the first row (in row_search_order) that holds it: it runs where that row runs
  kernel_fn fn;
  kernel_fn reference;  // the slot's entry in reference_row_of(row); fn itself for a reference

  bool is_reference() const { return fn == reference; }
  // "slot/row", e.g. "idct_full_frame_pair/avx2" or "write_yuy2/portable".
  std::string name() const { return slot->name + "/" + kernel_row_names[row]; }
};

// Test names print the variant's name.
inline void PrintTo(const kernel_variant& v, std::ostream* out) { *out << v.name(); }

// Every distinct function of every slot of every row, and the references.
inline const std::vector<kernel_variant>& kernel_variants() {
  static const std::vector<kernel_variant> table = [] {
    std::vector<kernel_variant> t;
    for (const kernel_slot& slot : kernel_slots()) {
      const size_t first = t.size();
      for (const int row : row_search_order) {
        const kernel_fn fn = slot.of_row(row);
        const bool seen = std::any_of(t.begin() + ptrdiff_t(first), t.end(),
                                      [&](const kernel_variant& v) { return v.fn == fn; });
        if (!seen) t.push_back({&slot, row, fn, slot.of_row(reference_row_of(row))});
      }
    }
    return t;
  }();
  return table;
}

// The variant of `slot` that `row` holds.
inline const kernel_variant& variant_in_row(const kernel_slot& slot, int row) {
  const kernel_fn fn = slot.of_row(row);
  for (const kernel_variant& v : kernel_variants())
    if (v.slot == &slot && v.fn == fn) return v;
  std::abort();  // every row's function is in the table by construction
}

// The first value where two forward transforms' outputs differ, counted from the first output
// block (the canary block before it counts -64..-1), added to `out`.
template <size_t Blocks>
void add_first_difference(std::ostringstream& out, const int16_t (&want)[Blocks][64],
                          const int16_t (&got)[Blocks][64]) {
  for (size_t i = 0; i < Blocks * 64; ++i)
    if (want[i / 64][i % 64] != got[i / 64][i % 64]) {
      out << ", first difference at value " << int(i) - 64 << ": " << want[i / 64][i % 64] << "/"
          << got[i / 64][i % 64];
      return;
    }
}

// Two pairs: the outputs a, b, c, d in that order between canary blocks, the second pair's
// source anywhere.
inline bool compare_fdct_quad(fdct_quad_fn fn, fdct_quad_fn reference, const int16_t* first,
                              const int16_t* second, std::string& why) {
  alignas(16) int16_t want[6][64], got[6][64];
  std::memset(want, 0xA5, sizeof want);
  std::memset(got, 0xA5, sizeof got);
  const fdct_quad_activities w = reference(first, second, want[1], want[2], want[3], want[4]);
  const fdct_quad_activities g = fn(first, second, got[1], got[2], got[3], got[4]);
  bool same = std::memcmp(want, got, sizeof want) == 0;
  for (int b = 0; b < 4; ++b) same = same && w.block[b] == g.block[b];
  if (same) return true;
  std::ostringstream out;
  out << "activities";
  for (int b = 0; b < 4; ++b) out << " " << w.block[b] << "/" << g.block[b];
  add_first_difference(out, want, got);
  why = out.str();
  return false;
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
    const int run =
        gen.uniform(0, 7) == 0 ? gen.uniform(0, 63 - next) : gen.uniform(0, std::min(3, 63 - next));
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
    default: break;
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
    case slice_kind::coded: bytes = coded(); break;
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
    case slice_kind::all_ones: bytes.assign(size_t(gen.uniform(0, 3000)), 0xFF); break;
    case slice_kind::all_zeros: bytes.assign(size_t(gen.uniform(0, 3000)), 0x00); break;
  }
  return bytes;
}

// One macroblock through a decoder of either kind; the `_after` kind finishes the transforms
// of the macroblock before (field_dct `previous_field`) into the same work area, as the frame
// decoder does, with the portable row's full-size pairs (two plain transforms each).
inline int decode_one(decode_fn fn, mb_work* work, int) { return fn(work); }
inline int decode_one(decode_after_fn fn, mb_work* work, int previous_field) {
  const idct_kernels& plain_row = idct_rows[portable_row];
  const owed_transforms owed{
      previous_field ? plain_row.idct_full_field_pair : plain_row.idct_full_frame_pair,
      previous_field ? plain_row.idct_full_field_quad : plain_row.idct_full_frame_quad,
      &work->pixels[0][0], &work->pixels[previous_field ? 1 : 8][0]};
  return fn(work, &owed);
}
// The reduced kind with the portable row's quads, in the six arrangements the reduced sizes
// use (chosen by the reader state, which both kernels share before each call): half width of
// a frame and of a field macroblock, quarter size of both, and one field of a field
// macroblock, whose other field's quad is not run.
inline owed_reduced_transforms reduced_arrangement(mb_work* work, int previous_field) {
  const idct_kernels& p = idct_rows[portable_row];
  uint8_t* const top = &work->pixels[0][0];
  switch ((previous_field + 2 * int(uint32_t(work->reader.bit_count) % 3)) % 6) {
    case 0: return {p.idct_half_frame_quad, p.idct_half_frame_quad, top, &work->pixels[8][0]};
    case 1: return {p.idct_half_field_quad, p.idct_half_field_quad, top, &work->pixels[1][0]};
    case 2: return {p.idct_quarter_frame_quad, p.idct_quarter_frame_quad, top, &work->pixels[4][0]};
    case 3:
      return {p.idct_quarter_field_top_quad, p.idct_quarter_field_bottom_quad, top,
              &work->pixels[1][0]};
    case 4: return {nullptr, p.idct_half_frame_quad, top, top, first_field_blocks};
    default: return {p.idct_half_frame_quad, nullptr, top, top, second_field_blocks};
  }
}
// The blocks a kernel may step over of a field macroblock are undefined afterwards: they are
// cleared here, in both work areas, so that everything else is compared (and so is every bit
// the stepping consumes, through the reader state and the macroblocks after).
inline int decode_one(decode_after_reduced_fn fn, mb_work* work, int previous_field) {
  const owed_reduced_transforms owed = reduced_arrangement(work, previous_field);
  const int field = fn(work, &owed);
  for (int k = 0; k < 8; ++k)
    if (field && ((owed.field_skip >> k) & 1))
      std::memset(work->blocks[k], 0, sizeof work->blocks[k]);
  return field;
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
          << want.reader.bit_count << ", " << want.reader.buffer << ", " << want.reader.word - begin
          << ") got (" << got.reader.bit_count << ", " << got.reader.buffer << ", "
          << got.reader.word - begin << ")";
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

// The two-block transforms: both blocks copied, the pair run into one canary-filled area and
// the reference into another.
inline bool compare_idct_full_pair(idct_full_pair_fn fn, idct_full_pair_fn reference,
                                   const int16_t* left, const int16_t* right, int row, int byte,
                                   std::string& why) {
  alignas(16) int16_t a[64], b[64], c[64], d[64];
  std::memcpy(a, left, sizeof a);
  std::memcpy(b, right, sizeof b);
  std::memcpy(c, left, sizeof c);
  std::memcpy(d, right, sizeof d);
  pixel_area want(0xA5), got(0xA5);
  reference(a, b, want.at(row, byte));
  fn(c, d, got.at(row, byte));
  if (want == got) return true;
  why = "destination row " + std::to_string(row) + ", byte " + std::to_string(byte) + ":" +
        describe_difference(want, got);
  return false;
}

struct idct_place {
  int row, byte;
};

inline bool compare_idct_reduced_pair(idct_reduced_pair_fn fn, idct_reduced_pair_fn reference,
                                      const int16_t* first, const int16_t* second,
                                      idct_place first_place, idct_place second_place,
                                      std::string& why) {
  alignas(16) int16_t a[64], b[64], c[64], d[64];
  std::memcpy(a, first, sizeof a);
  std::memcpy(b, second, sizeof b);
  std::memcpy(c, first, sizeof c);
  std::memcpy(d, second, sizeof d);
  pixel_area want(0xA5), got(0xA5);
  reference(a, b, want.at(first_place.row, first_place.byte),
            want.at(second_place.row, second_place.byte));
  fn(c, d, got.at(first_place.row, first_place.byte), got.at(second_place.row, second_place.byte));
  if (want == got) return true;
  why = "destinations (" + std::to_string(first_place.row) + ", " +
        std::to_string(first_place.byte) + ") and (" + std::to_string(second_place.row) + ", " +
        std::to_string(second_place.byte) + "):" + describe_difference(want, got);
  return false;
}

// Four blocks into one band at `row`: of the reduced layout (bytes 0-7, 16-19 and 24-27 of it
// and of the rows below, at the kernel's pitch) or of the full-size one (all 32 bytes).
inline bool compare_idct_reduced_quad(idct_reduced_quad_fn fn, idct_reduced_quad_fn reference,
                                      const int16_t (*blocks)[64], int row, std::string& why) {
  alignas(16) int16_t want_blocks[4][64], got_blocks[4][64];
  std::memcpy(want_blocks, blocks, sizeof want_blocks);
  std::memcpy(got_blocks, blocks, sizeof got_blocks);
  pixel_area want(0xA5), got(0xA5);
  reference(want_blocks[0], want_blocks[1], want_blocks[2], want_blocks[3], want.at(row, 0));
  fn(got_blocks[0], got_blocks[1], got_blocks[2], got_blocks[3], got.at(row, 0));
  if (want == got) return true;
  why = "destination row " + std::to_string(row) + ":" + describe_difference(want, got);
  return false;
}

// ---------------------------------------------------------------------------------------------
// Quantiser and group writer inputs: whole macroblock records.

// A record of stale bytes with random classes and coefficients of one of four kinds: small
// (most levels 0 or 1), the forward transforms' range, any 16-bit value, and sparse blocks
// with extremes; the DC is any value (it is never quantised).
inline void fill_quantiser_record(rng& gen, int kind, mb_record& r) {
  std::memset(&r, 0x5A, sizeof r);
  for (block_record& b : r.blocks) {
    b.block_class = uint8_t(gen.uniform(0, 3));
    for (int16_t& c : b.coefficients) {
      switch (kind) {
        case 0: c = int16_t(gen.uniform(-12, 12)); break;
        case 1: c = int16_t(gen.uniform(-2048, 2047)); break;
        case 2: c = int16_t(gen.uniform(-32768, 32767)); break;
        default: {
          static constexpr int16_t extremes[] = {-32768, -2049, -2048, -256,
                                                 255,    2047,  2048,  32767};
          c = gen.uniform(0, 5) == 0 ? extremes[gen.uniform(0, 7)] : int16_t(0);
          break;
        }
      }
    }
  }
}

// Both quantisers on copies of one record at one quant_index: the sums and the whole records
// (lists, bit counts, limited values left nowhere else) must agree.
inline bool compare_quantise_mb(quantise_mb_fn fn, quantise_mb_fn reference, const mb_record& r,
                                int32_t quant_index, std::string& why) {
  mb_record want, got;
  std::memcpy(&want, &r, sizeof r);  // the padding too, which memcmp sees
  std::memcpy(&got, &r, sizeof r);
  const int32_t want_bits = reference(want, quant_index), got_bits = fn(got, quant_index);
  if (want_bits == got_bits && std::memcmp(&want, &got, sizeof want) == 0) return true;
  why = "quant_index " + std::to_string(quant_index) + ": bits " + std::to_string(want_bits) + "/" +
        std::to_string(got_bits);
  for (int b = 0; b < 8; ++b)
    if (std::memcmp(&want.blocks[b], &got.blocks[b], sizeof want.blocks[b]) != 0)
      why += "; block " + std::to_string(b) + " differs";
  return false;
}

// A group of 1..25 records with valid lists: sparse and dense blocks, levels up to +-255 (the
// escapes), empty blocks, any DC.
inline std::vector<mb_record> make_group(rng& gen) {
  std::vector<mb_record> records(size_t(gen.uniform(1, 25)));
  for (mb_record& r : records) {
    std::memset(&r, 0x5A, sizeof r);
    r.quant_index = uint8_t(gen.uniform(0, 15));
    r.field_dct = uint8_t(gen.uniform(0, 1));
    for (block_record& b : r.blocks) {
      b.block_class = uint8_t(gen.uniform(0, 3));
      b.coefficients[0] = int16_t(gen.uniform(-32768, 32767));
      const int density = gen.uniform(0, 3);
      int position = 0, n = 0;
      while (density != 0) {
        const int run = density == 3 ? gen.uniform(0, 1) : gen.uniform(0, 20);
        if (position + run + 1 > 63) break;
        position += run + 1;
        const int magnitude = gen.uniform(0, 7) == 0 ? gen.uniform(1, 255) : gen.uniform(1, 6);
        b.run_level_list[n++] = {int16_t(run), int16_t(gen.uniform(0, 1) ? magnitude : -magnitude)};
      }
      b.run_level_list[n] = {64, 0};
    }
  }
  return records;
}

// A group of 1..25 records quantised by the plain quantiser at random quant_index values, so
// that they carry packed bits; in some the quant_index or field_dct is changed afterwards,
// which leaves the packed bits stale. `lists_only` receives the same records with their packed
// bits marked invalid, for the writer to code the lists.
inline std::vector<mb_record> make_quantised_group(rng& gen, std::vector<mb_record>& lists_only) {
  std::vector<mb_record> records(size_t(gen.uniform(1, 25)));
  for (mb_record& r : records) {
    fill_quantiser_record(gen, gen.uniform(0, 3), r);
    r.field_dct = uint8_t(gen.uniform(0, 1));
    r.quant_index = uint8_t(gen.uniform(0, 15));
    zok::mb_ac_bits(r, r.quant_index);
    switch (gen.uniform(0, 7)) {
      case 0: r.quant_index = uint8_t((r.quant_index + 1) & 15); break;
      case 1: r.field_dct ^= 1; break;
      default: break;
    }
  }
  lists_only = records;
  for (mb_record& r : lists_only) r.packed_valid = 0;
  return records;
}

// Both writers on the same group from the same state (0..15 pending bits) into two buffers of
// canary bytes, with no limit, a distant one or one that leaves only a little room: the
// buffers and the writer states must agree. With `reference_records` the reference writes
// those instead (the same macroblocks, to be coded another way).
inline bool compare_group_writer(group_writer_fn fn, group_writer_fn reference,
                                 const std::vector<mb_record>& records, rng& gen, std::string& why,
                                 const std::vector<mb_record>* reference_records = nullptr) {
  const std::vector<mb_record>& theirs = reference_records ? *reference_records : records;
  const size_t size = records.size() * 8 * 260 + 64;
  std::vector<uint8_t> want_bytes(size, 0xA5), got_bytes(size, 0xA5);
  const int32_t pending = gen.uniform(0, 15);
  const uint32_t accumulator = pending == 0 ? 0u : uint32_t(gen.next()) & ~(0xFFFFFFFFu >> pending);
  const int limit_kind = gen.uniform(0, 2);
  const size_t limit = limit_kind == 1 ? size : size_t(gen.uniform(0, int(size)));
  const size_t start = size_t(gen.uniform(0, 16)) * 2;
  zok::bit_writer want{pending, accumulator, want_bytes.data() + start,
                       limit_kind == 0 ? nullptr : want_bytes.data() + limit};
  zok::bit_writer got{pending, accumulator, got_bytes.data() + start,
                      limit_kind == 0 ? nullptr : got_bytes.data() + limit};
  // The limit promises room to the end of the group's bits; one nearer than that only keeps
  // the writers from storing ahead, so it is placed past where the reference ends.
  if (limit_kind == 2) {
    std::vector<uint8_t> probe(size, 0xA5);
    zok::bit_writer p{pending, accumulator, probe.data() + start, nullptr};
    reference(p, theirs.data(), theirs.data() + theirs.size());
    const size_t end = size_t(p.out - probe.data()) + 2;
    want.limit = want_bytes.data() + std::max(end, limit);
    got.limit = got_bytes.data() + std::max(end, limit);
  }
  reference(want, theirs.data(), theirs.data() + theirs.size());
  fn(got, records.data(), records.data() + records.size());
  bool same_bytes = want_bytes == got_bytes;
  if (reference_records != nullptr && !same_bytes) {
    // Coded another way, the bytes stored ahead of the bits may differ where the limit allows
    // them: the bits must agree, and nothing at or past the limit may be touched.
    const size_t bits_end = size_t(got.out - got_bytes.data());
    const size_t untouched = got.limit == nullptr ? bits_end : size_t(got.limit - got_bytes.data());
    same_bytes = std::equal(want_bytes.begin(), want_bytes.begin() + ptrdiff_t(bits_end),
                            got_bytes.begin()) &&
                 std::all_of(got_bytes.begin() + ptrdiff_t(untouched), got_bytes.end(),
                             [](uint8_t b) { return b == 0xA5; });
  }
  if (want.pending_bits == got.pending_bits && want.accumulator == got.accumulator &&
      want.out - want_bytes.data() == got.out - got_bytes.data() && same_bytes)
    return true;
  why = std::to_string(records.size()) + " records, " + std::to_string(pending) +
        " pending bits, limit kind " + std::to_string(limit_kind) + ": ";
  why += same_bytes ? "writer states differ" : "bytes differ";
  return false;
}

// ---------------------------------------------------------------------------------------------
// Encoder kernel inputs: whole mb_inputs of samples within -127..126 (the readers' range).

inline constexpr int input_kind_count = 9;
inline const char* const input_kind_names[input_kind_count] = {
    "random",  "extremes", "checkerboard", "ramp across", "ramp down",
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
inline const int16_t* fdct_source(const mb_input& in, const kernel_slot& slot, int b) {
  const int row = slot.field ? b / 2 : 8 * (b / 2);
  return &in.values[row][slot.first_value + 8 * (b % 2)];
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
  add_first_difference(out, want, got);
  why = out.str();
  return false;
}

inline bool compare_fdct_pair(fdct_pair_fn fn, fdct_pair_fn reference, const int16_t* source,
                              std::string& why) {
  alignas(16) int16_t want[4][64], got[4][64];  // the two outputs between two canary blocks
  std::memset(want, 0xA5, sizeof want);
  std::memset(got, 0xA5, sizeof got);
  const fdct_activities want_activity = reference(source, want[1], want[2]);
  const fdct_activities got_activity = fn(source, got[1], got[2]);
  if (want_activity.left == got_activity.left && want_activity.right == got_activity.right &&
      std::memcmp(want, got, sizeof want) == 0)
    return true;
  std::ostringstream out;
  out << "activities " << want_activity.left << ", " << want_activity.right << "/"
      << got_activity.left << ", " << got_activity.right;
  add_first_difference(out, want, got);
  why = out.str();
  return false;
}

// ---------------------------------------------------------------------------------------------
// Pixel writer and reader inputs.

// Sample values with a meaning in some recipe: both ends, the neutral value, and the limits of
// the level-shifted range.
inline constexpr uint8_t edge_samples[] = {0,   1,   2,   15,  16,  17,  127, 128,
                                           129, 234, 235, 236, 253, 254, 255};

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
  const int pitch = 16 * pixel_layouts[layout].bytes_per_pixel + 3;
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
  const int row_bytes = 16 * pixel_layouts[layout].bytes_per_pixel;
  const int32_t pitch = row_bytes + offset % 5;  // strides that break alignment too
  reader_source s;
  s.buffer.resize(size_t(offset) + size_t(rows - 1) * pitch + row_bytes);
  for (auto& b : s.buffer) b = sample_of_kind(gen, kind);
  if (layout == ZOK_LAYOUT_COUNT - 1 && kind % 3 == 1) {
    for (size_t i = size_t(offset); i + 1 < s.buffer.size(); i += 2) {
      const uint16_t w =
          uint16_t(gen.uniform(0, 7) < 4 ? gen.uniform(1000, 1030) : gen.uniform(65500, 65535));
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
      out << ", first difference at row " << i / 32 << " value " << i % 32 << ": " << want[i] << "/"
          << got[i];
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
  const kernel_slot& slot = *v.slot;
  const auto failure = [&](const std::string& what) {
    return v.name() + ", case " + std::to_string(done) + " (" + what + "): " + why + ", seed " +
           std::to_string(seed);
  };
  return std::visit(
      [&](auto fn) -> std::string {
        using F = decltype(fn);
        const F reference = std::get<F>(v.reference);
        if constexpr (std::is_same_v<F, decode_fn> || std::is_same_v<F, decode_after_fn> ||
                      std::is_same_v<F, decode_after_reduced_fn>) {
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
            if (!compare_idct(fn, reference, block, 0, 8 * (i % 2), why))
              return failure("single extreme coefficient");
          }
          for (int64_t i = 0; done < cases; ++i, ++done) {
            const block_kind kind = block_kinds[i % block_kind_count];
            fill_block(gen, kind, block);
            const int row = gen.uniform(0, slot.lowest_row), byte = 8 * gen.uniform(0, 3);
            if (!compare_idct(fn, reference, block, row, byte, why))
              return failure(block_kind_name(kind));
          }
        } else if constexpr (std::is_same_v<F, idct_full_pair_fn>) {
          // Every place a pair lands: the luma pairs (byte 0), the Cr/Cb pair (16), and byte 8,
          // which straddles the luma blocks and which no caller uses.
          static constexpr int bytes[3] = {0, 16, 8};
          alignas(16) int16_t left[64], right[64];
          // A single extreme coefficient on one side and the mirrored case on the other, so
          // each half meets every element and value while its neighbour holds something else.
          for (int i = 0; i < idct_edge_case_count; ++i, ++done) {
            idct_edge_block(i, left);
            idct_edge_block(idct_edge_case_count - 1 - i, right);
            const int row = i % 2 ? slot.lowest_row : 0;
            if (!compare_idct_full_pair(fn, reference, left, right, row, bytes[i % 3], why))
              return failure("single extreme coefficients");
          }
          for (int64_t i = 0; done < cases; ++i, ++done) {
            const block_kind kind = block_kinds[i % block_kind_count];
            fill_block(gen, kind, left);
            fill_block(gen, block_kinds[(i / block_kind_count) % block_kind_count], right);
            const int row = gen.uniform(0, slot.lowest_row), byte = bytes[gen.uniform(0, 2)];
            if (!compare_idct_full_pair(fn, reference, left, right, row, byte, why))
              return failure(block_kind_name(kind));
          }
        } else if constexpr (std::is_same_v<F, idct_reduced_pair_fn>) {
          alignas(16) int16_t first[64], second[64];
          for (int64_t i = 0; done < cases || i < idct_edge_case_count; ++i, ++done) {
            if (i < idct_edge_case_count) {
              idct_edge_block(int(i), first);
              idct_edge_block(idct_edge_case_count - 1 - int(i), second);
            } else {
              fill_block(gen, block_kinds[i % block_kind_count], first);
              fill_block(gen, block_kinds[gen.uniform(0, block_kind_count - 1)], second);
            }
            // Each block writes four bytes per row, so two places in different 4-byte columns
            // never overlap.
            const int column_a = gen.uniform(0, 7);
            const int column_b = (column_a + gen.uniform(1, 7)) % 8;
            const idct_place a{gen.uniform(0, slot.lowest_row), 4 * column_a};
            const idct_place b{gen.uniform(0, slot.lowest_row), 4 * column_b};
            if (!compare_idct_reduced_pair(fn, reference, first, second, a, b, why))
              return failure(i < idct_edge_case_count ? "single extreme coefficients"
                                                      : "random blocks");
          }
        } else if constexpr (std::is_same_v<F, idct_reduced_quad_fn>) {
          alignas(16) int16_t blocks[4][64];
          for (int64_t i = 0; done < cases || i < idct_edge_case_count; ++i, ++done) {
            for (int b = 0; b < 4; ++b) {
              // Each edge case once in every one of the four places.
              if (i < idct_edge_case_count) {
                idct_edge_block(int(i + b * idct_edge_case_count / 4) % idct_edge_case_count,
                                blocks[b]);
              } else {
                fill_block(gen, block_kinds[gen.uniform(0, block_kind_count - 1)], blocks[b]);
              }
            }
            if (!compare_idct_reduced_quad(fn, reference, blocks, gen.uniform(0, slot.lowest_row),
                                           why))
              return failure(i < idct_edge_case_count ? "single extreme coefficients"
                                                      : "random blocks");
          }
        } else if constexpr (std::is_same_v<F, fdct_fn> || std::is_same_v<F, fdct_pair_fn> ||
                             std::is_same_v<F, fdct_quad_fn> || std::is_same_v<F, measure_fn> ||
                             std::is_same_v<F, red_fn>) {
          alignas(16) mb_input in;
          for (int64_t i = 0; done < cases; ++i) {
            const int kind = int(i % input_kind_count);
            fill_input(gen, kind, in);
            if constexpr (std::is_same_v<F, fdct_fn>) {
              for (int b = 0; b < 4; ++b, ++done)
                if (!compare_fdct(fn, reference, fdct_source(in, slot, b), why))
                  return failure(std::string(input_kind_names[kind]) + ", block " +
                                 std::to_string(b));
            } else if constexpr (std::is_same_v<F, fdct_pair_fn>) {
              // Both pairs of the kind, and a start 8 values into the luma, which no caller uses.
              for (int b = 0; b < 3; ++b, ++done) {
                const int16_t* source = b < 2 ? fdct_source(in, slot, 2 * b) : &in.values[0][8];
                if (!compare_fdct_pair(fn, reference, source, why))
                  return failure(std::string(input_kind_names[kind]) + ", pair " +
                                 std::to_string(b));
              }
            } else if constexpr (std::is_same_v<F, fdct_quad_fn>) {
              // The two pairs of the kind as the analysis passes them, and a second pair from any
              // row and 16-byte boundary the input holds, after the first.
              const int16_t* const pair0 = fdct_source(in, slot, 0);
              const int16_t* const pair1 = fdct_source(in, slot, 2);
              const int last_row = slot.field ? 1 : 8;
              const int16_t* const anywhere =
                  &in.values[gen.uniform(0, last_row)][8 * gen.uniform(0, 2)];
              ++done;
              if (!compare_fdct_quad(fn, reference, pair0, pair1, why) ||
                  !compare_fdct_quad(fn, reference, pair1, anywhere, why))
                return failure(std::string(input_kind_names[kind]) + ", quad");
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
        } else if constexpr (std::is_same_v<F, quantise_mb_fn>) {
          mb_record r;
          for (int64_t i = 0; done < cases; ++i) {
            const int kind = int(i % 4);
            fill_quantiser_record(gen, kind, r);
            // Every quant_index of the record, so each class meets each of its tables.
            for (int32_t q = 0; q < 16; ++q, ++done)
              if (!compare_quantise_mb(fn, reference, r, q, why))
                return failure("coefficient kind " + std::to_string(kind));
          }
        } else if constexpr (std::is_same_v<F, group_writer_fn>) {
          while (done < cases) {
            const std::vector<mb_record> records = make_group(gen);
            done += int64_t(records.size());
            if (!compare_group_writer(fn, reference, records, gen, why))
              return failure("random group");
            // The packed bits of quantised macroblocks against their lists.
            std::vector<mb_record> lists_only;
            const std::vector<mb_record> quantised = make_quantised_group(gen, lists_only);
            done += int64_t(quantised.size());
            if (!compare_group_writer(fn, reference, quantised, gen, why, &lists_only))
              return failure("quantised group, packed bits against lists");
          }
        } else if constexpr (std::is_same_v<F, zok_pixel_writer>) {
          std::vector<uint8_t> area;
          for (int i = 0; i < writer_edge_case_count; ++i, ++done) {
            writer_edge_area(gen, i, area);
            if (!compare_writer(fn, reference, slot.layout, area, i % 2 ? 8 : 16, 16, 1, 0xA5, why))
              return failure("every chroma pair");
          }
          for (int64_t i = 0; done < cases; ++i, ++done) {
            // Every even width (the decoder uses 16 and 8), every row count, both stride signs.
            const int kind = int(i % 3), width = 2 * gen.uniform(1, 8), rows = gen.uniform(1, 16);
            const int direction = gen.uniform(0, 1) ? 1 : -1;
            area.resize(size_t(rows) * 32);
            for (auto& b : area) b = sample_of_kind(gen, kind);
            const uint8_t canary = uint8_t(gen.byte() | 1);
            if (!compare_writer(fn, reference, slot.layout, area, width, rows, direction, canary,
                                why))
              return failure("kind " + std::to_string(kind));
          }
        } else {
          for (int64_t i = 0; done < cases; ++i, ++done) {
            const int kind = int(i % 3), rows = gen.uniform(1, 16), offset = gen.uniform(0, 15);
            const int direction = gen.uniform(0, 1) ? 1 : -1;
            const reader_source s =
                make_reader_source(gen, slot.layout, rows, direction, offset, kind);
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
