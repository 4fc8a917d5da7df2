// SPDX-License-Identifier: BSD-2-Clause
// The frame decode driver: walks the selected slices in coding order, rebuilds each
// macroblock in mb_work and hands it to the pixel writer at its place in the picture.
#include "decoder/decode_frame.h"

#include <cstddef>
#include <cstring>

#include "decoder/dc_walk.h"
#include "decoder/decoder_kernels.h"
#include "decoder/mb_work.h"
#include "decoder/reconstruct_mb.h"
#include "format/arith.h"
#include "pixel/pixel_kernels.h"

namespace zok {
namespace {

struct slice_range {
  int32_t first;
  int32_t last;  // one past
};

slice_range selected_slices(uint32_t flags, int32_t slice_count) {
  const int32_t s = slice_count;  // a multiple of 4
  switch ((flags & ZOK_DECODE_SLICE_RANGE_MASK) >> ZOK_DECODE_SLICE_RANGE_SHIFT) {
    case ZOK_SLICES_FIRST_HALF: return {0, s / 2};
    case ZOK_SLICES_SECOND_HALF: return {s / 2, s};
    case ZOK_SLICES_FIRST_QUARTER: return {0, s / 4};
    case ZOK_SLICES_SECOND_QUARTER: return {s / 4, s / 2};
    case ZOK_SLICES_THIRD_QUARTER: return {s / 2, 3 * s / 4};
    case ZOK_SLICES_FOURTH_QUARTER: return {3 * s / 4, s};
    default: return {0, s};
  }
}

decode_call call_of(const zok_decode_param* param, const format_info* format,
                    zok_pixel_writer writer) {
  return {param->flags,  static_cast<uint8_t*>(param->picture),
          param->stride, param->bytes_per_pixel,
          writer,        static_cast<const uint8_t*>(param->frame),
          format};
}

uint32_t clamp_offset(uint32_t offset, uint32_t low, uint32_t high) {
  return offset < low ? low : offset > high ? high : offset;
}

// Calls per_macroblock(column, row) for every macroblock of the selected slices, in coding
// order, with the bit reader of `work` pointed at each slice first.
//
// Slice bounds. The slice table is the only length information a frame carries, so every
// slice is clamped to [header size, entry S]: a slice never reads a byte at or past entry S
// of the frame, whatever its entries say. An entry that decreases, lies below the header or
// beyond entry S gives a short or empty slice, which decodes as a truncated one (its missing
// macroblocks come out flat); the other slices are unaffected. Nothing is reported. Valid
// frames, whose entries are even and increasing, decode exactly as coded.
//
// Odd slice lengths. The bit reader loads whole 16-bit words while its word pointer lies below
// the end pointer, so a slice of odd length also reads the byte just after its end: a frame
// whose slice lost an odd number of bytes (the later slices moved up) decodes that way, the
// first byte of the next slice completing the last word. The walk keeps exactly that, by
// moving such a slice's end on by one byte, as long as that byte lies before entry S. Only at
// entry S itself, where the byte after would lie outside the frame, is the last word completed
// with a 0 byte instead (the bit reader's single-byte refill).
template <typename PerMacroblock>
void walk_slices(const decode_call& call, mb_work& work, PerMacroblock&& per_macroblock) {
  const format_info& f = *call.format;
  const uint8_t* const frame = call.frame;
  const uint32_t header = uint32_t(f.header_size);
  const uint32_t total = load_be24(frame + 4 + 3 * f.slice_count);  // entry S
  const uint32_t limit = total < header ? header : total;
  const slice_range range = selected_slices(call.flags, f.slice_count);
  for (int32_t s = range.first; s < range.last; ++s) {
    const uint32_t begin = clamp_offset(load_be24(frame + 4 + 3 * s), header, limit);
    uint32_t end = clamp_offset(load_be24(frame + 7 + 3 * s), header, limit);
    if (end < begin) end = begin;
    if ((end - begin) % 2 != 0 && end < limit) ++end;  // the last word's second byte
    work.reader = bit_reader{0, 0, frame + begin, frame + end};
    const mb_position* const first = f.mb_order + ptrdiff_t(slice_first_group(f, s)) * f.group_size;
    const mb_position* const last =
        f.mb_order + ptrdiff_t(slice_first_group(f, s + 1)) * f.group_size;
    for (const mb_position* p = first; p != last; ++p) per_macroblock(p->column, p->row);
  }
}

int32_t min_rows(int32_t limit, int32_t remaining) { return remaining < limit ? remaining : limit; }

// The level of a block that holds only its coded DC d.
int32_t dc_level(int32_t d) { return clamp_u8(128 + ((d + 1) >> 1)); }

constexpr int32_t eighth_max_bytes_per_pixel = 16;
constexpr int32_t eighth_scratch_pitch = 8 * eighth_max_bytes_per_pixel;

// Sets up the 2 x 2 thumbnail pixels of a decoded macroblock as an 8-pixel-wide reduced
// macroblock in rows 0 and 1 of the pixel area. Apart from the driver, so that its locals are
// gone before the writer runs.
//
// Each 8x8 block's coded DC d gives the level 128 + floor((d + 1) / 2), clamped to 0..255,
// which is what the transforms give for a block holding only its DC. A macroblock becomes
// 2 x 2 pixels: luma from blocks 0, 1 (top) and 2, 3 (bottom), Cr from block 4 (top) and 5
// (bottom), Cb from 6 and 7, one chroma sample per pixel pair. A field macroblock's blocks
// each span all 16 lines, so both of its rows take the rounded mean (a + b + 1) / 2 of the
// levels of its two field blocks (0 and 2, 1 and 3, 4 and 5, 6 and 7).
[[gnu::noinline]] void set_up_thumbnail(mb_work& work, const int32_t* dc, int field_dct) {
  int32_t luma[2][2], cr[2], cb[2];
  const auto level = [&](int k) { return dc_level(dc[k]); };
  if (field_dct) {
    luma[0][0] = luma[1][0] = (level(0) + level(2) + 1) >> 1;
    luma[0][1] = luma[1][1] = (level(1) + level(3) + 1) >> 1;
    cr[0] = cr[1] = (level(4) + level(5) + 1) >> 1;
    cb[0] = cb[1] = (level(6) + level(7) + 1) >> 1;
  } else {
    luma[0][0] = level(0);
    luma[0][1] = level(1);
    luma[1][0] = level(2);
    luma[1][1] = level(3);
    cr[0] = level(4);
    cr[1] = level(5);
    cb[0] = level(6);
    cb[1] = level(7);
  }
  for (int y = 0; y < 2; ++y) {
    uint8_t* const area = work.pixels[y];
    // The pixel pair four times over, and each chroma sample four times.
    const uint64_t pair =
        uint64_t(uint32_t(luma[y][0]) | uint32_t(luma[y][1]) << 8) * 0x0001000100010001u;
    const uint32_t red = uint32_t(cr[y]) * 0x01010101u, blue = uint32_t(cb[y]) * 0x01010101u;
    std::memcpy(area, &pair, sizeof pair);  // the same bytes in either byte order
    std::memcpy(area + 16, &red, sizeof red);
    std::memcpy(area + 24, &blue, sizeof blue);
  }
}

// The thumbnail of one macroblock through a built-in writer, straight into the picture.
void store_thumbnail(const decode_call& call, mb_work& work, const mb_position& at, int field_dct,
                     const int32_t* dc) {
  const int32_t rows = min_rows(2, call.format->height / 8 - 2 * int32_t(at.row));
  if (rows <= 0) return;  // the macroblock lies wholly below the thumbnail
  set_up_thumbnail(work, dc, field_dct);
  uint8_t* const destination = call.picture + ptrdiff_t(at.column) * 2 * call.bytes_per_pixel +
                               ptrdiff_t(at.row) * 2 * call.stride;
  call.writer(destination, call.stride, &work.pixels[0][0], 2, rows);
}

// Eighth size through a built-in writer, which may store the macroblocks in any order: the
// slices are walked two at a time (dc_walk::walk_all), so that their two chains of lookups
// overlap. The slices' bounds are taken as walk_slices sets them, at each slice's first
// macroblock.
struct eighth_slices {
  const decode_call& call;
  mb_work& work;
  const mb_position* next[max_slice_count];  // each slice's next macroblock in coding order
};

void take_thumbnail(void* context, int slice, int field_dct, const int32_t* dc) {
  eighth_slices& slices = *static_cast<eighth_slices*>(context);
  store_thumbnail(slices.call, slices.work, *slices.next[slice]++, field_dct, dc);
}

[[gnu::noinline]] int32_t decode_eighth_in_place(const decode_call& call, mb_work& work) {
  const format_info& f = *call.format;
  eighth_slices places{call, work, {}};
  dc_walk_slice slices[max_slice_count] = {};
  int32_t count = 0;
  int32_t s = selected_slices(call.flags, f.slice_count).first;
  walk_slices(call, work, [&](int32_t, int32_t) {
    if (work.reader.bit_count != 0) return;  // not a slice's first macroblock
    work.reader.bit_count = -1;
    const int32_t first_group = slice_first_group(f, s), end_group = slice_first_group(f, s + 1);
    slices[count] = {dc_walk(work.reader.word, work.reader.end),
                     int64_t(end_group - first_group) * f.group_size};
    places.next[count++] = f.mb_order + ptrdiff_t(first_group) * f.group_size;
    ++s;
  });
  dc_walk::walk_all(slices, count, take_thumbnail, &places);
  return 0;
}

// Each size has its own frame holding the work area, so that the call's stack is one work area
// and the locals of one mode only. The call's fields are read where they are used rather than
// held in locals, so that few values live across the per-macroblock calls.
//
// Eighth size: either eighth-size flag builds a DC thumbnail of W/8 x H/8 pixels (see
// set_up_thumbnail). Every width in the format table is a multiple of 16, so W/8 is always
// even and every macroblock column stores both of its pixels. Heights that are not multiples
// of 16 lose the eighth-size rows at or below H/8 (rounded down): 720x486 stores nothing for
// its bottom macroblock row (H/8 = 60), 800x600, 1280x1080, 1440x1080, 1920x1080 and 160x120
// store only the top pixel row of theirs. Such a macroblock is still decoded, so the bit
// position of the next one stays right, but the writer is not called for it.
//
// Pixel writers only promise to store 16 or 8 pixels per row, and a caller-supplied writer is
// entitled to that contract too, so the thumbnail is never stored by calling a writer with
// width 2. Instead the 2 x 2 block is set up as an 8-pixel-wide reduced macroblock (the pixel
// pair repeated across the row), the writer stores it into a small scratch area (128 bytes per
// row, enough for 8 pixels of up to 16 bytes; it lies in the work area's coefficient blocks,
// which are free once the levels are taken and are rewritten before the next macroblock's are
// read), and the first two pixels of each row, 2 x bytes_per_pixel bytes, are copied from
// there into the picture. The scratch rows start as copies of those picture bytes, so a byte
// the writer leaves alone keeps its value. The built-in writers convert each pixel pair from
// its own samples only, so the stored bytes equal what the writer would store for that pair
// in place. A bytes_per_pixel outside 1..16 cannot be served this way; eighth-size decoding
// then stores nothing. The built-in writers store any even width, so with the pixel size of
// their own layout they store the two pixels straight into the picture instead.
//
// The coefficients are not decoded: a dc_walk per slice reads each macroblock's field_dct and
// DC values, consuming the same bits as the coefficient decoder. walk_slices sets the work
// area's bit reader to each slice with a count of 0; the walk marks it taken with -1.
[[gnu::noinline]] int32_t decode_eighth(const zok_decode_param* param, const format_info* format,
                                        zok_pixel_writer writer) {
  const decode_call call = call_of(param, format, writer);
  if (call.bytes_per_pixel < 1 || call.bytes_per_pixel > eighth_max_bytes_per_pixel) return 0;
  const bool in_place = param->pixel_layout < ZOK_LAYOUT_COUNT &&
                        call.bytes_per_pixel == pixel_layouts[param->pixel_layout].bytes_per_pixel;
  mb_work work;
  static_assert(sizeof work.blocks >= 2 * eighth_scratch_pitch, "scratch rows fit the blocks");
  auto* const scratch = reinterpret_cast<uint8_t(*)[eighth_scratch_pitch]>(&work.blocks[0][0]);

  if (in_place) return decode_eighth_in_place(call, work);
  dc_walk walk(nullptr, nullptr);
  walk_slices(call, work, [&](int32_t column, int32_t row) {
    if (work.reader.bit_count == 0) {  // a new slice
      walk = dc_walk(work.reader.word, work.reader.end);
      work.reader.bit_count = -1;
    }
    int32_t dc[8];
    const int field_dct = walk.next(dc);
    const int32_t rows = min_rows(2, call.format->height / 8 - 2 * row);
    if (rows <= 0) return;  // the macroblock lies wholly below the thumbnail
    set_up_thumbnail(work, dc, field_dct);
    const ptrdiff_t stride = call.stride;
    const size_t pair_bytes = size_t(2 * call.bytes_per_pixel);
    uint8_t* const destination =
        call.picture + ptrdiff_t(column) * ptrdiff_t(pair_bytes) + ptrdiff_t(row) * 2 * stride;
    if (in_place) return call.writer(destination, call.stride, &work.pixels[0][0], 2, rows);
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(scratch[y], destination + y * stride, pair_bytes);
    call.writer(&scratch[0][0], eighth_scratch_pitch, &work.pixels[0][0], 8, rows);
    for (int32_t y = 0; y < rows; ++y)
      std::memcpy(call.picture + ptrdiff_t(column) * ptrdiff_t(pair_bytes) +
                      (ptrdiff_t(row) * 2 + y) * call.stride,
                  scratch[y], pair_bytes);
  });
  return 0;
}

// Asks for the picture lines a macroblock's pixels go to (`columns` pixels on each of `rows`
// lines of a picture `height` lines high) to be brought into the cache ahead of the writer, so
// that its stores do not wait for them; where the processor can, in the state for writing, so
// that they need not be claimed again at the store. A prefetch never faults; only addresses
// inside the picture are formed.
[[gnu::noinline]] void prefetch_destination(const decode_call& call, int32_t column, int32_t row,
                                            int32_t columns, int32_t rows, int32_t height) {
  const ptrdiff_t stride = call.stride;
  const ptrdiff_t width = ptrdiff_t(columns) * call.bytes_per_pixel;
  const ptrdiff_t last = width > 0 ? width - 1 : 0;  // a caller's writer may step by any amount
  const uint8_t* const first =
      call.picture + ptrdiff_t(column) * width + ptrdiff_t(row) * ptrdiff_t(rows) * stride;
  const int32_t lines = min_rows(rows, height - rows * row);
#if defined(__i386__) || defined(__x86_64__)
  if (prefetch_for_write) {
    for (int32_t y = 0; y < lines; ++y) {
      const uint8_t* const line = first + ptrdiff_t(y) * stride;
      asm volatile("prefetchw %0" : : "m"(*line));
      asm volatile("prefetchw %0" : : "m"(*(line + last)));
    }
    return;
  }
#endif
  for (int32_t y = 0; y < lines; ++y) {
    const uint8_t* const line = first + ptrdiff_t(y) * stride;
    __builtin_prefetch(line, 1);
    __builtin_prefetch(line + last, 1);
  }
}

// Count lines of a picture from `line` on, `stride` apart: the byte at `line` of each and, when
// `Two`, the one `last` bytes further on.
template <int32_t Count, bool Two>
inline void prefetch_lines(const uint8_t* line, ptrdiff_t stride, ptrdiff_t last) {
#if defined(__i386__) || defined(__x86_64__)
  if (prefetch_for_write) {
    for (int32_t y = 0; y < Count; ++y, line += stride) {
      asm volatile("prefetchw %0" : : "m"(*line));
      if constexpr (Two) asm volatile("prefetchw %0" : : "m"(*(line + last)));
    }
    return;
  }
#endif
  for (int32_t y = 0; y < Count; ++y, line += stride) {
    __builtin_prefetch(line, 1);
    if constexpr (Two) __builtin_prefetch(line + last, 1);
  }
}

// prefetch_destination for a macroblock of Columns pixels on each of Rows lines (16 x 16 at full
// size, 8 x Rows at the reduced sizes): the macroblocks of every row but a picture's last have
// all Rows lines, each asked for without a test; and where the picture and its stride are
// aligned to a power of two at least as large as a line's bytes (YUY2 in a 32-byte aligned
// picture at full size, in a 16-byte aligned one at the reduced sizes), each line's bytes lie
// within one cache line, which is asked for once. The same lines as prefetch_destination's, in
// fewer instructions.
template <int32_t Columns, int32_t Rows>
[[gnu::noinline]] void prefetch_macroblock(const decode_call& call, int32_t column, int32_t row,
                                           int32_t height) {
  const ptrdiff_t width = ptrdiff_t(Columns) * call.bytes_per_pixel;
  if (width <= 0 || height - Rows * row < Rows)
    return prefetch_destination(call, column, row, Columns, Rows, height);
  const ptrdiff_t stride = call.stride;
  const uint8_t* const first =
      call.picture + ptrdiff_t(column) * width + ptrdiff_t(row) * Rows * stride;
  // The largest power of two (up to a cache line's 64 bytes) dividing every line's address.
  const uintptr_t bits = reinterpret_cast<uintptr_t>(first) | uintptr_t(stride) | 64u;
  if (width <= ptrdiff_t(bits & (0 - bits))) return prefetch_lines<Rows, false>(first, stride, 0);
  prefetch_lines<Rows, true>(first, stride, width - 1);
}

// Full size runs one macroblock behind. The coefficient decoding is a serial chain (each code's
// length decides where the next one starts) that leaves most of the processor idle, while the
// inverse transforms are independent arithmetic. So each macroblock's transforms are finished
// by the next one's decode_mb_coefficients_after call (the vector variants run each pair of
// blocks just before the first of them is decoded into again, so that the transforms'
// arithmetic overlaps the bit reading; the plain variant runs all four pairs first), and its
// pixels are written after that; the last macroblock of the call is finished on its own. The
// writer sees the macroblocks in the same order as ever, with the same pixels. The macroblock
// held back is the one of the previous call of the walk, across slices too. The walk takes one
// slice at a time.
struct held_macroblock {
  uint8_t column;
  uint8_t row;
  uint8_t field;
  uint8_t held;  // 0 before the first macroblock
};

[[gnu::noinline]] void write_full(const decode_call& call, const mb_work& work, held_macroblock m) {
  uint8_t* const destination = call.picture + ptrdiff_t(m.column) * 16 * call.bytes_per_pixel +
                               ptrdiff_t(m.row) * 16 * call.stride;
  call.writer(destination, call.stride, &work.pixels[0][0], 16,
              min_rows(16, call.format->height - 16 * int32_t(m.row)));
}

[[gnu::noinline]] int32_t decode_full(const zok_decode_param* param, const format_info* format,
                                      zok_pixel_writer writer) {
  const decode_call call = call_of(param, format, writer);
  mb_work work;
  held_macroblock held{0, 0, 0, 0};
  walk_slices(call, work, [&](int32_t column, int32_t row) {
    prefetch_macroblock<16, 16>(call, column, row, call.format->height);
    int field;
    if (held.held) {
      const owed_transforms owed = full_transforms(&work, held.field != 0);
      field = decoder_slots.decode_mb_coefficients_after(&work, &owed);
      write_full(call, work, held);
    } else {
      field = decoder_slots.decode_mb_coefficients(&work);
    }
    held = {uint8_t(column), uint8_t(row), uint8_t(field), 1};
  });
  if (held.held) {
    finish_mb_full(&work, held.field != 0);
    write_full(call, work, held);
  }
  return 0;
}

// The reduced sizes (half width, quarter, one field) run one macroblock behind as the full size
// does, through decode_mb_coefficients_after_reduced: `owe(work, field)` gives the reduced
// transforms of a macroblock coded with that field_dct, four blocks per call (the vector
// variants run the upper four just before block 0 is decoded into again and the lower four
// just before block 2), and a macroblock's 8 x Rows pixels (of a picture of the format's
// height, or of half of it) are written once the next one's coefficients are read, in coding
// order as ever. For one field, the other field's four blocks of a field macroblock are stepped
// over rather than decoded (see quarter_transforms).
template <int32_t Rows, bool HalfHeight>
[[gnu::noinline]] void write_reduced(const decode_call& call, const mb_work& work,
                                     held_macroblock m) {
  const int32_t height = HalfHeight ? call.format->height / 2 : call.format->height;
  uint8_t* const destination = call.picture + ptrdiff_t(m.column) * 8 * call.bytes_per_pixel +
                               ptrdiff_t(m.row) * Rows * call.stride;
  // At least one line remains in every format's bottom row (at least 3 at half height).
  call.writer(destination, call.stride, &work.pixels[0][0], 8,
              min_rows(Rows, height - Rows * int32_t(m.row)));
}

template <int32_t Rows, bool HalfHeight, typename Owe>
[[gnu::noinline]] int32_t decode_reduced(const zok_decode_param* param, const format_info* format,
                                         zok_pixel_writer writer, Owe owe) {
  const decode_call call = call_of(param, format, writer);
  mb_work work;  // alignas(32): the coefficient blocks land on 16-byte boundaries
  held_macroblock held{0, 0, 0, 0};
  walk_slices(call, work, [&](int32_t column, int32_t row) {
    const int32_t height = HalfHeight ? call.format->height / 2 : call.format->height;
    prefetch_macroblock<8, Rows>(call, column, row, height);
    int field;
    if (held.held) {
      const owed_reduced_transforms owed = owe(&work, held.field != 0);
      field = decoder_slots.decode_mb_coefficients_after_reduced(&work, &owed);
      write_reduced<Rows, HalfHeight>(call, work, held);
    } else {
      field = decoder_slots.decode_mb_coefficients(&work);
    }
    held = {uint8_t(column), uint8_t(row), uint8_t(field), 1};
  });
  if (held.held) {
    run_owed_reduced(&work, owe(&work, held.field != 0));
    write_reduced<Rows, HalfHeight>(call, work, held);
  }
  return 0;
}

}  // namespace

int32_t decode_frame(const zok_decode_param* param, const format_info* format,
                     zok_pixel_writer writer) {
  static_assert(alignof(mb_work) == 32, "the work area is 32-byte aligned");
  const uint32_t flags = param->flags;
  // Each size returns 0 itself, so that this frame is gone while it runs.
  if (flags & ZOK_DECODE_EIGHTH) return decode_eighth(param, format, writer);
  // The half-height flag alone changes nothing.
  if (!(flags & ZOK_DECODE_HALF_WIDTH)) return decode_full(param, format, writer);
  if (!(flags & ZOK_DECODE_HALF_HEIGHT)) {
    return decode_reduced<16, false>(param, format, writer, [](mb_work* work, bool field) {
      return half_width_transforms(work, field);
    });
  }
  return decode_reduced<8, true>(param, format, writer, [flags](mb_work* work, bool field) {
    return quarter_transforms(flags, work, field);
  });
}

}  // namespace zok
