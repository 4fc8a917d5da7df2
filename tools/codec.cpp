// SPDX-License-Identifier: BSD-2-Clause
// The codec as the tool uses it.
#include "codec.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "error.h"
#include "zok_tune.hpp"

namespace zok_tool {

const zok::format& format_for(int32_t width, int32_t height, const std::string& what) {
  const zok::format* f = zok::find_format(width, height);
  if (f == nullptr)
    throw tool_error(what + ": " + std::to_string(width) + "x" + std::to_string(height) +
                     " is not a ZOK picture size (supported: " + zok::size_list() +
                     "; --fit crops or pads to the nearest)");
  return *f;
}

const zok::format& format_for_option(int32_t width, int32_t height, const std::string& option) {
  const zok::format* f = zok::find_format(width, height);
  if (f == nullptr)
    throw usage_error(option + " " + std::to_string(width) + "x" + std::to_string(height) +
                      ": not a ZOK picture size (supported: " + zok::size_list() + ")");
  return *f;
}

const zok::format& nearest_format(int32_t width, int32_t height) {
  const zok::format* best = nullptr;
  int64_t best_cost = 0;
  for (const zok::format& f : zok::formats) {
    const int64_t common = int64_t(std::min(width, f.width)) * std::min(height, f.height);
    const int64_t cost = int64_t(width) * height + int64_t(f.width) * f.height - 2 * common;
    const bool larger =
        best != nullptr && int64_t(f.width) * f.height > int64_t(best->width) * best->height;
    if (best == nullptr || cost < best_cost || (cost == best_cost && larger)) {
      best = &f;
      best_cost = cost;
    }
  }
  return *best;
}

std::vector<uint8_t> encode_picture(const picture& p, const encode_settings& settings) {
  std::vector<uint8_t> frame;
  encode_picture(p, settings, frame);
  return frame;
}

namespace {

// The format of a picture to encode, with a capacity it accepts.
const zok::format& format_to_encode(int32_t width, int32_t height,
                                    const encode_settings& settings) {
  const zok::format& f = format_for(width, height, "picture");
  const int32_t minimum = zok::minimum_capacity(f);
  if (settings.capacity < minimum)
    throw tool_error("a capacity of " + std::to_string(settings.capacity) +
                     " bytes is below the minimum of " + std::to_string(minimum) + " bytes for " +
                     std::to_string(f.width) + "x" + std::to_string(f.height) +
                     " (header + 16 bytes per macroblock)");
  return f;
}

// The planes that the planar reader of this thread reads. The codec calls a reader on the
// thread that called it, with `source` inside the picture it was given: here the luma plane,
// one byte per pixel, so that a macroblock's offset in it, halved, is its offset in each chroma
// plane.
struct planar_source {
  const uint8_t* luma = nullptr;
  const uint8_t* cb = nullptr;
  const uint8_t* cr = nullptr;
};
thread_local planar_source planar_in;

// `count` samples as the codec takes them: minus 128, limited to -127..126.
template <int Count>
inline void level_shift(const uint8_t* __restrict from, int16_t* __restrict to) {
  for (int i = 0; i < Count; ++i) {
    const uint8_t v = from[i];
    const uint8_t limited = v < 1 ? 1 : v > 254 ? 254 : v;
    to[i] = int16_t(int16_t(limited) - 128);
  }
}

// 16 luma samples and 8 of each chroma per row into rows of 32 values (luma, Cr, Cb).
void read_planar(const void* source, int32_t stride, int16_t* destination, int32_t, int32_t rows) {
  const uint8_t* const luma = static_cast<const uint8_t*>(source);
  const ptrdiff_t offset = (luma - planar_in.luma) / 2;
  const uint8_t* const cb = planar_in.cb + offset;
  const uint8_t* const cr = planar_in.cr + offset;
  for (int32_t r = 0; r < rows; ++r) {
    int16_t* const to = destination + 32 * r;
    level_shift<16>(luma + ptrdiff_t(r) * stride, to);
    level_shift<8>(cr + ptrdiff_t(r) * (stride / 2), to + 16);
    level_shift<8>(cb + ptrdiff_t(r) * (stride / 2), to + 24);
  }
}
const zok_pixel_reader planar_reader_cell = read_planar;

}  // namespace

void encode_planar(std::span<const uint8_t> planes, int32_t width, int32_t height,
                   const encode_settings& settings, std::vector<uint8_t>& frame) {
  const zok::format& f = format_to_encode(width, height, settings);
  const size_t luma = size_t(f.width) * size_t(f.height);
  if (planes.size() < 2 * luma)
    throw std::logic_error("encode_planar: the planes do not hold the picture");
  frame.resize(size_t(std::min<int32_t>(settings.capacity, ZOK_MAX_FRAME_BYTES)));
  planar_in = {planes.data(), planes.data() + luma, planes.data() + luma + luma / 2};
  zok_encode_param p{};
  p.flags = settings.frame_dct_only ? ZOK_ENCODE_FRAME_DCT_ONLY : 0u;
  p.picture = planes.data();
  p.stride = f.width;
  p.bytes_per_pixel = 1;
  p.pixel_layout = uintptr_t(&planar_reader_cell);
  p.destination = frame.data();
  p.capacity = int32_t(frame.size());
  p.width = f.width;
  p.height = f.height;
  p.quality = settings.quality;
  const int32_t length = zok_encode_tuned(&p, settings.tune);
  if (length <= 0) throw tool_error("cannot encode the picture");
  frame.resize(size_t(length));
  frame[size_t(f.header_size) - 1] = 0;  // the padding byte, which the codec leaves alone
}

void encode_picture(const picture& p, const encode_settings& settings,
                    std::vector<uint8_t>& frame) {
  const zok::format& f = format_to_encode(p.width, p.height, settings);
  frame.resize(size_t(std::min<int32_t>(settings.capacity, ZOK_MAX_FRAME_BYTES)));
  const auto in = zok::top_down(std::span<const uint8_t>(p.pixels), p.stride(), p.layout);
  const zok::result<int32_t> r =
      zok::encode(in, p.width, p.height, frame, zok::tune(settings.tune), settings.quality,
                  settings.frame_dct_only ? ZOK_ENCODE_FRAME_DCT_ONLY : 0u);
  if (!r) throw tool_error(std::string("cannot encode: ") + zok::message(r.err));
  frame.resize(size_t(r.value));
  frame[size_t(f.header_size) - 1] = 0;  // the padding byte, which the codec leaves alone
}

uint32_t decode_flags(decode_size size) {
  switch (size) {
    case decode_size::full: return 0;
    case decode_size::half: return ZOK_DECODE_HALF_WIDTH;
    case decode_size::quarter: return ZOK_DECODE_QUARTER;
    case decode_size::first_field:
      return ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD;
    case decode_size::second_field: return ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD;
    case decode_size::eighth: return ZOK_DECODE_EIGHTH;
  }
  return 0;
}

const char* decode_size_name(decode_size size) {
  switch (size) {
    case decode_size::full: return "full";
    case decode_size::half: return "half";
    case decode_size::quarter: return "quarter";
    case decode_size::first_field: return "field1";
    case decode_size::second_field: return "field2";
    case decode_size::eighth: return "eighth";
  }
  return "";
}

zok::picture_size decoded_size(const zok::format& f, decode_size size) {
  return zok::decoded_size(f, decode_flags(size));
}

zok::frame_info probe_frame(std::span<const uint8_t> frame, const std::string& what) {
  const zok::result<zok::frame_info> r = zok::probe(frame);
  if (!r) throw tool_error(what + ": " + zok::message(r.err));
  // The checked layer has found the header and slice table whole; what the frame holds is
  // then the library's own query.
  zok_decode_param query{};
  query.flags = ZOK_DECODE_QUERY;
  query.frame = frame.data();
  zok_decode(&query);
  return {r.value.format_id, query.byte_count, query.width, query.height, query.quality};
}

picture decode_target(std::span<const uint8_t> frame, decode_size size, int32_t layout) {
  const zok::frame_info info = probe_frame(frame, "frame");
  const zok::picture_size s = decoded_size(*zok::find_format_id(info.format_id), size);
  return picture(s.width, s.height, layout);
}

namespace {

uint32_t part_flags(decode_size size, int32_t part, int32_t parts) {
  static constexpr uint32_t halves[2] = {ZOK_SLICES_FIRST_HALF, ZOK_SLICES_SECOND_HALF};
  static constexpr uint32_t quarters[4] = {ZOK_SLICES_FIRST_QUARTER, ZOK_SLICES_SECOND_QUARTER,
                                           ZOK_SLICES_THIRD_QUARTER, ZOK_SLICES_FOURTH_QUARTER};
  uint32_t flags = decode_flags(size);
  if (parts == 2) flags |= ZOK_DECODE_SLICES(halves[part]);
  if (parts == 4) flags |= ZOK_DECODE_SLICES(quarters[part]);
  return flags;
}

// The planes that the planar writer of this thread stores into. The codec calls a writer on
// the thread that called it, with `destination` inside the picture it was given: here the luma
// plane, one byte per pixel, so that a macroblock's offset in it, halved, is its offset in each
// chroma plane.
struct planar_target {
  uint8_t* luma = nullptr;
  uint8_t* cb = nullptr;
  uint8_t* cr = nullptr;
};
thread_local planar_target planar_out;

// Rows of `Width` luma samples (16, or 8 at reduced sizes) and half as many of each chroma, from
// the macroblock's sample area (luma at 0, Cr at 16, Cb at 24 in rows of 32 bytes).
template <size_t Width>
void store_planar(uint8_t* luma, int32_t stride, const uint8_t* source, int32_t rows) {
  const ptrdiff_t offset = (luma - planar_out.luma) / 2;
  uint8_t* const cb = planar_out.cb + offset;
  uint8_t* const cr = planar_out.cr + offset;
  for (int32_t r = 0; r < rows; ++r) {
    const uint8_t* const from = source + 32 * r;
    std::memcpy(luma + ptrdiff_t(r) * stride, from, Width);
    std::memcpy(cr + ptrdiff_t(r) * (stride / 2), from + 16, Width / 2);
    std::memcpy(cb + ptrdiff_t(r) * (stride / 2), from + 24, Width / 2);
  }
}

void write_planar(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                  int32_t rows) {
  if (width == 16)
    store_planar<16>(static_cast<uint8_t*>(destination), stride, source, rows);
  else
    store_planar<8>(static_cast<uint8_t*>(destination), stride, source, rows);
}
const zok_pixel_writer planar_writer_cell = write_planar;

}  // namespace

void decode_part_planar(std::span<const uint8_t> frame, decode_size size, int32_t part,
                        int32_t parts, std::span<uint8_t> planes) {
  if (size == decode_size::eighth)
    throw std::logic_error("decode_part_planar: the eighth size is stored through a scratch area");
  const uint32_t flags = part_flags(size, part, parts);
  const zok::result<zok::frame_info> info = zok::probe(frame, flags);
  if (!info) throw tool_error(std::string("cannot decode: ") + zok::message(info.err));
  const size_t luma = size_t(info.value.width) * size_t(info.value.height);
  if (planes.size() < 2 * luma)
    throw std::logic_error("decode_part_planar: the planes do not hold the decoded size");
  planar_out = {planes.data(), planes.data() + luma, planes.data() + luma + luma / 2};
  zok_decode_param p{};
  p.flags = flags;
  p.picture = planes.data();
  p.stride = info.value.width;
  p.bytes_per_pixel = 1;
  p.pixel_layout = uintptr_t(&planar_writer_cell);
  p.frame = frame.data();
  zok_decode(&p);
}

void decode_part(std::span<const uint8_t> frame, decode_size size, int32_t part, int32_t parts,
                 picture& out) {
  const uint32_t flags = part_flags(size, part, parts);
  const auto target = zok::top_down(std::span<uint8_t>(out.pixels), out.stride(), out.layout);
  const zok::error e = zok::decode(frame, target, flags);
  if (e != zok::error::none) throw tool_error(std::string("cannot decode: ") + zok::message(e));
}

picture decode_picture(std::span<const uint8_t> frame, decode_size size, int32_t layout) {
  picture out = decode_target(frame, size, layout);
  decode_part(frame, size, 0, 1, out);
  return out;
}

bool looks_like_frame_start(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 && bytes[0] == 'Z' && bytes[1] == 'O' && bytes[2] == 'K' &&
         zok::find_format_id(bytes[3]) != nullptr;
}

bool zok_reader::next(std::vector<uint8_t>& frame, zok::frame_info& info) {
  const std::string where = in_.name() + ": frame " + std::to_string(frames_) + " (at byte " +
                            std::to_string(offset_) + ")";
  frame.resize(4);
  const size_t start = in_.read(frame.data(), 4);
  if (start == 0) return false;
  bool magic = true;  // as far as the bytes go
  for (size_t i = 0; i < std::min<size_t>(start, 3); ++i) magic = magic && frame[i] == "ZOK"[i];
  if (start < 4 && magic)
    throw tool_error(where + " is cut short: " + std::to_string(start) + " bytes");
  const std::string reason = start < 4 ? "only " + std::to_string(start) + " bytes"
                             : !magic  ? zok::message(zok::error::bad_magic)
                                       : zok::message(zok::error::unknown_format);
  if (start < 4 || !looks_like_frame_start(frame)) {
    // After whole frames, what follows is named as such rather than as a broken frame.
    if (frames_ > 0) {
      const int64_t rest = in_.size() >= 0 ? in_.size() - int64_t(offset_) : -1;
      throw tool_error(in_.name() + ": after " + std::to_string(frames_) + " whole frame" +
                       (frames_ == 1 ? "" : "s") + ", the " +
                       (rest > 0 ? std::to_string(rest) + " bytes" : "bytes") + " from byte " +
                       std::to_string(offset_) + " on are not a frame: " + reason);
    }
    throw tool_error(where + ": " + reason);
  }
  const zok::format* f = zok::find_format_id(frame[3]);
  frame.resize(size_t(f->header_size));
  const size_t head = in_.read(frame.data() + 4, frame.size() - 4);
  if (head < frame.size() - 4)
    throw tool_error(where + " is cut short inside its header: " + std::to_string(4 + head) +
                     " of " + std::to_string(f->header_size) + " bytes");
  const uint8_t* last = frame.data() + 4 + 3 * f->slice_count;
  const size_t length = size_t(last[0]) << 16 | size_t(last[1]) << 8 | last[2];
  if (length < frame.size())
    throw tool_error(where + ": " + zok::message(zok::error::bad_slice_table));
  const size_t header = frame.size();
  frame.resize(length);
  const size_t body = in_.read(frame.data() + header, length - header);
  if (body < length - header)
    throw tool_error(where + " is cut short: " + std::to_string(header + body) + " of " +
                     std::to_string(length) + " bytes");
  info = probe_frame(frame, where);
  ++frames_;
  frame_offset_ = offset_;
  offset_ += length;
  return true;
}

bool zok_reader::skip_to(int64_t index) {
  std::vector<uint8_t> frame;
  zok::frame_info info{};
  while (frames_ < index)
    if (!next(frame, info)) return false;
  return true;
}

// Horizontally every reduced size takes the mean of a pixel pair (the thumbnail
// the mean of 8). Vertically: half width keeps every line; quarter size makes row 2k from line
// 4k and row 2k + 1 from the mean of lines 4k + 1 and 4k + 3, so that frame and field
// macroblocks land on the same positions; a single field keeps that field's lines; the
// thumbnail takes the mean of 8 lines.
std::vector<uint16_t> reduced_luma(const ycbcr_planes& p, decode_size size) {
  const zok::picture_size s = decoded_size(*zok::find_format(p.width, p.height), size);
  const int32_t width = s.width, height = s.height;
  std::vector<uint16_t> out(size_t(width) * size_t(height));
  const int32_t across = size == decode_size::full ? 1 : size == decode_size::eighth ? 8 : 2;
  for (int32_t y = 0; y < height; ++y) {
    std::vector<int32_t> lines;
    switch (size) {
      case decode_size::full:
      case decode_size::half: lines = {y}; break;
      case decode_size::quarter:
        lines =
            y % 2 == 0 ? std::vector<int32_t>{2 * y} : std::vector<int32_t>{2 * y - 1, 2 * y + 1};
        break;
      case decode_size::first_field: lines = {2 * y}; break;
      case decode_size::second_field: lines = {2 * y + 1}; break;
      case decode_size::eighth:
        for (int32_t j = 0; j < 8; ++j) lines.push_back(8 * y + j);
        break;
    }
    for (int32_t x = 0; x < width; ++x) {
      int32_t sum = 0, count = 0;
      for (const int32_t line : lines)
        for (int32_t i = 0; i < across; ++i, ++count)
          sum += p.y[size_t(line) * size_t(p.width) + size_t(x * across + i)];
      out[size_t(y) * size_t(width) + size_t(x)] = uint16_t((sum + count / 2) / count);
    }
  }
  return out;
}

}  // namespace zok_tool
