// The codec as the tool uses it.
#include "codec.h"

#include <algorithm>

#include "error.h"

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

void encode_picture(const picture& p, const encode_settings& settings,
                    std::vector<uint8_t>& frame) {
  const zok::format& f = format_for(p.width, p.height, "picture");
  const int32_t minimum = zok::minimum_capacity(f);
  if (settings.capacity < minimum)
    throw tool_error("a capacity of " + std::to_string(settings.capacity) +
                     " bytes is below the minimum of " + std::to_string(minimum) + " bytes for " +
                     std::to_string(f.width) + "x" + std::to_string(f.height) +
                     " (header + 16 bytes per macroblock)");
  frame.resize(size_t(std::min<int32_t>(settings.capacity, ZOK_MAX_FRAME_BYTES)));
  const auto in = zok::top_down(std::span<const uint8_t>(p.pixels), p.stride(), p.layout);
  const zok::result<int32_t> r =
      zok::encode(in, p.width, p.height, frame, settings.quality,
                  settings.frame_dct_only ? ZOK_ENCODE_FRAME_DCT_ONLY : 0u);
  if (!r) throw tool_error(std::string("cannot encode: ") + zok::message(r.err));
  frame.resize(size_t(r.value));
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

void decode_part(std::span<const uint8_t> frame, decode_size size, int32_t part, int32_t parts,
                 picture& out) {
  static constexpr uint32_t halves[2] = {ZOK_SLICES_FIRST_HALF, ZOK_SLICES_SECOND_HALF};
  static constexpr uint32_t quarters[4] = {ZOK_SLICES_FIRST_QUARTER, ZOK_SLICES_SECOND_QUARTER,
                                           ZOK_SLICES_THIRD_QUARTER, ZOK_SLICES_FOURTH_QUARTER};
  uint32_t flags = decode_flags(size);
  if (parts == 2) flags |= ZOK_DECODE_SLICES(halves[part]);
  if (parts == 4) flags |= ZOK_DECODE_SLICES(quarters[part]);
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
