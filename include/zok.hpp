// SPDX-License-Identifier: BSD-2-Clause
// zok.hpp - a checked C++20 layer over the two entry points of zok.h.
//
// The C entry points trust their caller: they know neither the length of a frame nor the size
// of a picture. The functions here take spans, validate the frame header and slice table and
// check that every picture covers the pixels a call reads or writes, and only then call
// zok_decode or zok_encode. Everything is inline and adds no symbols to the library.
#ifndef ZOK_HPP
#define ZOK_HPP

#ifndef __cplusplus
#error "zok.hpp is the C++ layer; C code includes zok.h"
#endif
#if (defined(_MSVC_LANG) ? _MSVC_LANG : __cplusplus) < 202002L
#error \
    "zok.hpp needs C++20 (std::span, concepts): compile with -std=c++20, or link the CMake target zok::cxx, which asks for it; C++ code of an older standard can use zok.h"
#else

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <ranges>
#include <span>
#include <string>
#include <type_traits>

#include "zok.h"

namespace zok {

// Why a checked call refused its arguments. Each refusal happens before the library is called,
// so a refused call reads no pixel and writes nothing.
enum class error : int32_t {
  none = 0,
  frame_too_short,        // the buffer is shorter than the header and slice table
  bad_magic,              // the frame does not start with "ZOK"
  unknown_format,         // byte 3 is not a format id 1..21
  bad_slice_table,        // entry 0 is not the header size, entries decrease, or one is odd
  frame_truncated,        // the slice table says the frame is longer than the buffer
  unsupported_size,       // width x height is none of the 21 picture sizes
  bad_layout,             // pixel layout outside 0..9
  bad_stride,             // rows closer together than one row of pixels: they would overlap
  picture_too_small,      // the picture buffer does not cover every row the call touches
  capacity_too_small,     // the destination is below header + 16 bytes per macroblock
  encode_failed,          // the encoder returned no frame although every check passed
  destination_too_small,  // an explicit capacity larger than the destination
};

constexpr const char* message(error e) {
  switch (e) {
    case error::none: return "no error";
    case error::frame_too_short: return "frame shorter than its header and slice table";
    case error::bad_magic: return "not a ZOK frame (no \"ZOK\" magic)";
    case error::unknown_format: return "unknown format id";
    case error::bad_slice_table: return "malformed slice table";
    case error::frame_truncated: return "frame truncated: shorter than its slice table says";
    case error::unsupported_size: return "unsupported picture size";
    case error::bad_layout: return "pixel layout outside 0..9";
    case error::bad_stride: return "stride smaller than one row of pixels";
    case error::picture_too_small: return "picture buffer too small for the picture";
    case error::capacity_too_small: return "destination below the minimum capacity";
    case error::encode_failed: return "the encoder produced no frame";
    case error::destination_too_small: return "capacity larger than the destination";
  }
  return "unknown error";
}

// A value or the reason there is none, in the manner of std::expected.
template <class T>
struct result {
  T value{};
  error err = error::none;
  constexpr explicit operator bool() const { return err == error::none; }
};

// One of the 21 frame formats: what a caller can know about a frame before decoding it.
struct format {
  int32_t format_id;    // 1..21, byte 3 of the frame
  int32_t width;        // pixels, a multiple of 16
  int32_t height;       // lines; 486, 600, 1080 and 120 leave the bottom macroblock row partial
  int32_t slice_count;  // S: 8, 12, 16 or 20
  int32_t header_size;  // 3S + 8: magic, id, S + 1 slice offsets, one padding byte
  int32_t macroblocks;  // 16x16 macroblocks, the bottom row counted whole
};

namespace detail {
constexpr format make_format(int32_t id, int32_t width, int32_t height, int32_t slices) {
  return {id, width, height, slices, ZOK_HEADER_BYTES(slices), ZOK_MACROBLOCKS(width, height)};
}
}  // namespace detail

// Indexed by format id - 1; the same list as ZOK_FORMATS of zok.h.
inline constexpr format formats[ZOK_FORMAT_COUNT] = {
#define ZOK_HPP_FORMAT_(id, width, height, slices) detail::make_format(id, width, height, slices),
    ZOK_FORMATS(ZOK_HPP_FORMAT_)
#undef ZOK_HPP_FORMAT_
};

// The format of a picture size, or nullptr when the size is not supported.
constexpr const format* find_format(int32_t width, int32_t height) {
  for (const format& f : formats) {
    if (f.width == width && f.height == height) return &f;
  }
  return nullptr;
}

// The format with this id, or nullptr outside 1..21 (where the raw decoder falls back to
// 160x120; the checked layer refuses such frames instead).
constexpr const format* find_format_id(int32_t format_id) {
  return format_id >= 1 && format_id <= 21 ? &formats[format_id - 1] : nullptr;
}

// The 21 sizes as text, smallest width first ("160x120, 176x144, ..., 1920x1080"), for
// messages that name what is supported.
inline std::string size_list() {
  std::array<const format*, ZOK_FORMAT_COUNT> sorted{};
  for (int32_t i = 0; i < ZOK_FORMAT_COUNT; ++i) sorted[size_t(i)] = &formats[i];
  std::sort(sorted.begin(), sorted.end(), [](const format* a, const format* b) {
    return a->width != b->width ? a->width < b->width : a->height < b->height;
  });
  std::string text;
  for (const format* f : sorted) {
    if (!text.empty()) text += ", ";
    text += std::to_string(f->width) + "x" + std::to_string(f->height);
  }
  return text;
}

// The smallest destination a frame of this format always fits in: header + 16 bytes per
// macroblock. A smaller capacity is refused.
constexpr int32_t minimum_capacity(const format& f) { return f.header_size + 16 * f.macroblocks; }

constexpr result<int32_t> minimum_capacity(int32_t width, int32_t height) {
  const format* f = find_format(width, height);
  if (f == nullptr) return {0, error::unsupported_size};
  return {minimum_capacity(*f), error::none};
}

// Bytes per pixel of the built-in layouts 0..9; 0 for any other value.
constexpr int32_t layout_bytes_per_pixel(int32_t layout) {
  constexpr int32_t bytes[ZOK_LAYOUT_COUNT] = {2, 4, 3, 4, 3, 4, 3, 4, 3, 4};
  return layout >= 0 && layout < ZOK_LAYOUT_COUNT ? bytes[layout] : 0;
}

struct picture_size {
  int32_t width;
  int32_t height;
};

// The size of the picture that a decode of this format with these flags produces.
constexpr picture_size decoded_size(const format& f, uint32_t flags) {
  if (flags & ZOK_DECODE_EIGHTH) return {f.width / 8, f.height / 8};
  if (flags & ZOK_DECODE_HALF_WIDTH) {
    return {f.width / 2, (flags & ZOK_DECODE_HALF_HEIGHT) ? f.height / 2 : f.height};
  }
  return {f.width, f.height};
}

// What a validated frame holds.
struct frame_info {
  int32_t format_id;   // 1..21
  int32_t byte_count;  // slice-table entry S: the frame's length (the buffer may be longer)
  int32_t width;       // of the picture a decode with the probed flags produces
  int32_t height;
  int32_t quality;  // quantiser index of the first macroblock + 4 (4..19)
};

namespace detail {
constexpr int32_t load_be24(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | uint32_t(p[2]));
}
}  // namespace detail

// Validates a frame: the buffer holds the header and slice table, the magic is "ZOK", the
// format id is 1..21, slice-table entry 0 is the header size, the entries do not decrease, all
// are even and entry S lies within the buffer. Reads nothing outside `frame`.
inline result<frame_info> probe(std::span<const uint8_t> frame, uint32_t flags = 0) {
  if (frame.size() < 4) return {{}, error::frame_too_short};
  const uint8_t* bytes = frame.data();
  if (bytes[0] != 'Z' || bytes[1] != 'O' || bytes[2] != 'K') return {{}, error::bad_magic};
  const format* f = find_format_id(bytes[3]);
  if (f == nullptr) return {{}, error::unknown_format};
  if (frame.size() < size_t(f->header_size)) return {{}, error::frame_too_short};

  int32_t previous = f->header_size;
  for (int32_t s = 0; s <= f->slice_count; ++s) {
    const int32_t entry = detail::load_be24(bytes + 4 + 3 * s);
    if (s == 0 ? entry != f->header_size : entry < previous) return {{}, error::bad_slice_table};
    if (entry % 2 != 0) return {{}, error::bad_slice_table};
    previous = entry;
  }
  const int32_t byte_count = previous;
  if (size_t(byte_count) > frame.size()) return {{}, error::frame_truncated};

  const picture_size size = decoded_size(*f, flags);
  // The first quantiser is the top nibble of slice 0's first byte. A frame without any slice
  // data decodes from zero bits, that is quantiser 0.
  const int32_t first = byte_count > f->header_size ? bytes[f->header_size] : 0;
  return {{f->format_id, byte_count, size.width, size.height, (first >> 4) + 4}, error::none};
}

// A picture in caller memory. `data` is the whole buffer; the top-left pixel lies at byte
// `top_left` of it and row r at top_left + r * stride, so a bottom-up picture has a negative
// stride and its top-left pixel in the last row of the buffer (see bottom_up()).
template <class Byte>
struct basic_picture_ref {
  std::span<Byte> data;
  int32_t stride = 0;                // bytes from one row to the next
  int32_t layout = ZOK_LAYOUT_YUY2;  // 0..9, bytes per pixel follow from it
  size_t top_left = 0;

  constexpr operator basic_picture_ref<const Byte>() const requires(!std::is_const_v<Byte>) {
    return {data, stride, layout, top_left};
  }
};
using picture_ref = basic_picture_ref<uint8_t>;
using picture_const_ref = basic_picture_ref<const uint8_t>;

// A picture stored top row first, rows `stride` (> 0) bytes apart.
template <class Byte>
constexpr basic_picture_ref<Byte> top_down(std::span<Byte> data, int32_t stride, int32_t layout) {
  return {data, stride, layout, 0};
}

// A picture of `rows` rows stored bottom row first, `row_pitch` (> 0) bytes apart: the top
// row is the last of the buffer.
template <class Byte>
constexpr basic_picture_ref<Byte> bottom_up(std::span<Byte> data, int32_t row_pitch, int32_t layout,
                                            int32_t rows) {
  const size_t top = rows > 0 && row_pitch > 0 ? size_t(rows - 1) * size_t(row_pitch) : 0;
  return {data, -row_pitch, layout, top};
}

namespace detail {
template <class T>
inline constexpr bool is_span = false;
template <class T, size_t N>
inline constexpr bool is_span<std::span<T, N> > = true;

// A contiguous range of (const) uint8_t other than a span that a picture may point into: an
// lvalue such as a std::vector<uint8_t> or std::array, or a range that does not own its bytes.
// A temporary container is refused, as its bytes would be gone before the call.
template <class Range>
concept byte_storage =
    std::ranges::contiguous_range<Range> && std::ranges::sized_range<Range> &&
    std::ranges::borrowed_range<Range> && !is_span<std::remove_cvref_t<Range> > &&
    std::is_same_v<std::remove_cv_t<std::ranges::range_value_t<Range> >, uint8_t>;

template <class Range>
using storage_byte = std::remove_reference_t<std::ranges::range_reference_t<Range> >;
}  // namespace detail

// The same for a container or other contiguous range of bytes (zok::top_down(vector, ...)):
// a const container gives a picture_const_ref, any other a picture_ref.
template <class Range>
requires detail::byte_storage<Range>
constexpr basic_picture_ref<detail::storage_byte<Range> > top_down(Range&& data, int32_t stride,
                                                                   int32_t layout) {
  return top_down(std::span<detail::storage_byte<Range> >(data), stride, layout);
}

template <class Range>
requires detail::byte_storage<Range>
constexpr basic_picture_ref<detail::storage_byte<Range> > bottom_up(Range&& data, int32_t row_pitch,
                                                                    int32_t layout, int32_t rows) {
  return bottom_up(std::span<detail::storage_byte<Range> >(data), row_pitch, layout, rows);
}

namespace detail {
// Checks that `picture` covers width x height pixels of its layout without overlapping rows.
template <class Byte>
constexpr error check_picture(const basic_picture_ref<Byte>& picture, int32_t width,
                              int32_t height) {
  const int32_t bytes_per_pixel = layout_bytes_per_pixel(picture.layout);
  if (bytes_per_pixel == 0) return error::bad_layout;
  const int64_t row_bytes = int64_t(width) * bytes_per_pixel;
  const int64_t stride = picture.stride;
  if ((stride < 0 ? -stride : stride) < row_bytes) return error::bad_stride;
  if (height <= 0 || width <= 0) return error::none;
  // Rows run from top_left upwards or downwards in memory; take the lowest and highest byte.
  const int64_t span = int64_t(height - 1) * stride;
  const int64_t top = picture.top_left <= size_t(std::numeric_limits<int64_t>::max())
                          ? int64_t(picture.top_left)
                          : std::numeric_limits<int64_t>::max();
  const int64_t lowest = top + (span < 0 ? span : 0);
  const int64_t end = top + (span > 0 ? span : 0) + row_bytes;
  if (lowest < 0 || top > int64_t(picture.data.size()) || end > int64_t(picture.data.size())) {
    return error::picture_too_small;
  }
  return error::none;
}
}  // namespace detail

// Decodes a validated frame into `out` at the size the flags select, with the flags' slice
// range. The query bit is ignored: this always decodes. Refuses a bad frame, a layout outside
// 0..9 and a picture that does not cover the decoded size; nothing is written then.
inline error decode(std::span<const uint8_t> frame, picture_ref out, uint32_t flags = 0) {
  flags &= ~uint32_t{ZOK_DECODE_QUERY};
  const result<frame_info> info = probe(frame, flags);
  if (!info) return info.err;
  if (const error e = detail::check_picture(out, info.value.width, info.value.height);
      e != error::none) {
    return e;
  }
  zok_decode_param p{};
  p.flags = flags;
  p.picture = out.data.data() + out.top_left;
  p.stride = out.stride;
  p.bytes_per_pixel = layout_bytes_per_pixel(out.layout);
  p.pixel_layout = uintptr_t(out.layout);
  p.frame = frame.data();
  zok_decode(&p);
  return error::none;
}

namespace detail {
// The checks of encode() and, when they pass, the call record for the picture: every encode
// entry point (zok_encode, and the tuned one of zok_tune.hpp) takes the same record.
inline error encode_record(picture_const_ref in, int32_t width, int32_t height,
                           std::span<uint8_t> destination, int32_t quality, uint32_t flags,
                           zok_encode_param& p) {
  const format* f = find_format(width, height);
  if (f == nullptr) return error::unsupported_size;
  if (const error e = check_picture(in, width, height); e != error::none) return e;
  if (destination.size() < size_t(minimum_capacity(*f))) return error::capacity_too_small;
  constexpr size_t largest = size_t(std::numeric_limits<int32_t>::max());
  p = zok_encode_param{};
  p.flags = flags;
  p.picture = in.data.data() + in.top_left;
  p.stride = in.stride;
  p.bytes_per_pixel = layout_bytes_per_pixel(in.layout);
  p.pixel_layout = uintptr_t(in.layout);
  p.destination = destination.data();
  p.capacity = int32_t(destination.size() < largest ? destination.size() : largest);
  p.width = width;
  p.height = height;
  p.quality = quality;
  return error::none;
}
}  // namespace detail

// Encodes a width x height picture into `destination` and returns the frame length. quality
// is the finest quantiser index + 4 (values below 4 mean 4, above 19 mean 19); flags may hold
// ZOK_ENCODE_FRAME_DCT_ONLY. Refuses an unsupported size, a layout outside 0..9, a picture
// that does not cover width x height and a destination below minimum_capacity(); nothing is
// written then. The frame never exceeds destination.size().
inline result<int32_t> encode(picture_const_ref in, int32_t width, int32_t height,
                              std::span<uint8_t> destination, int32_t quality = 4,
                              uint32_t flags = 0) {
  zok_encode_param p{};
  if (const error e = detail::encode_record(in, width, height, destination, quality, flags, p);
      e != error::none) {
    return {0, e};
  }
  const int32_t length = zok_encode(&p);
  if (length <= 0) return {0, error::encode_failed};
  return {length, error::none};
}

// A rate of its own for encode(): the frame aims at `bytes` and never exceeds it, whatever
// the size of the destination.
struct capacity {
  int64_t bytes;
};

// Encodes as above into the first `rate.bytes` bytes of `destination`, so that a buffer sized
// once for the largest frame serves every rate. Refuses a capacity beyond the destination
// (destination_too_small) or below minimum_capacity() (capacity_too_small); nothing is
// written then.
inline result<int32_t> encode(picture_const_ref in, int32_t width, int32_t height,
                              std::span<uint8_t> destination, capacity rate, int32_t quality = 4,
                              uint32_t flags = 0) {
  if (rate.bytes < 0) return {0, error::capacity_too_small};
  if (uint64_t(rate.bytes) > destination.size()) return {0, error::destination_too_small};
  return encode(in, width, height, destination.first(size_t(rate.bytes)), quality, flags);
}

}  // namespace zok

#endif  // C++20
#endif  // ZOK_HPP
