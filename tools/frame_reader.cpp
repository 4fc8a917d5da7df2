// SPDX-License-Identifier: BSD-2-Clause
// Choosing the frame reader by content, and what a container's description means for Y4M.
#include "frame_reader.h"

#include <cstring>

#include "codec.h"
#include "matroska_io.h"
#include "y4m_io.h"

namespace zok_tool {

// The four bytes are peeked, not read, so the chosen reader still starts at the beginning of the
// file. With fewer than four bytes the signature test fails and the raw reader takes the file.
std::unique_ptr<frame_reader> open_frame_reader(input_file& in) {
  if (looks_like_matroska(in.peek(4))) return std::make_unique<matroska_reader>(in);
  return std::make_unique<zok_reader>(in);
}

std::unique_ptr<frame_reader> open_checking_reader(input_file& in) {
  std::unique_ptr<frame_reader> reader;
  if (looks_like_matroska(in.peek(4)))
    reader = std::make_unique<matroska_reader>(in);
  else
    reader = std::make_unique<raw_stream_checker>(in);
  reader->keep_damaged_frames(true);
  return reader;
}

// Makes bytes [at, at + count) present where the stream has them; returns how many are.
// Bytes before keep_from_ are dropped on the way.
size_t raw_stream_checker::available(uint64_t at, size_t count) {
  const uint64_t end = buffer_at_ + buffer_.size();
  if (at + count <= end || eof_) return size_t(std::min<uint64_t>(count, end > at ? end - at : 0));
  buffer_.erase(buffer_.begin(), buffer_.begin() + std::ptrdiff_t(keep_from_ - buffer_at_));
  buffer_at_ = keep_from_;
  const size_t have = buffer_.size();
  const size_t want = std::max<size_t>(size_t(at + count - end), 1u << 20);
  buffer_.resize(have + want);
  const size_t got = in_.read(buffer_.data() + have, want);
  buffer_.resize(have + got);
  if (got < want) eof_ = true;
  const uint64_t now = buffer_at_ + buffer_.size();
  return size_t(std::min<uint64_t>(count, now > at ? now - at : 0));
}

namespace {
uint32_t load_be24(const uint8_t* p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
bool starts_like_frame(const uint8_t* b) {
  return b[0] == 'Z' && b[1] == 'O' && b[2] == 'K' && zok::find_format_id(b[3]) != nullptr;
}
}  // namespace

// The length of the whole frame that the checked layer accepts at `at`, or 0 with the reason
// in `why`.
size_t raw_stream_checker::whole_frame_at(uint64_t at, std::string* why) {
  auto fail = [&](const std::string& reason) {
    if (why) *why = reason;
    return size_t(0);
  };
  const size_t head = available(at, 4);
  if (head < 4) return fail("the stream ends " + std::to_string(head) + " bytes on");
  const uint8_t* b = bytes(at);
  if (b[0] != 'Z' || b[1] != 'O' || b[2] != 'K') return fail(zok::message(zok::error::bad_magic));
  const zok::format* f = zok::find_format_id(b[3]);
  if (f == nullptr) return fail(zok::message(zok::error::unknown_format));
  const size_t header = available(at, size_t(f->header_size));
  if (header < size_t(f->header_size))
    return fail("cut short inside its header: " + std::to_string(header) + " of " +
                std::to_string(f->header_size) + " bytes");
  const size_t length = load_be24(bytes(at) + 4 + 3 * f->slice_count);
  if (length < size_t(f->header_size)) return fail(zok::message(zok::error::bad_slice_table));
  const size_t got = available(at, length);
  if (got < length)
    return fail("cut short: " + std::to_string(got) + " of " + std::to_string(length) + " bytes");
  const zok::result<zok::frame_info> r = zok::probe({bytes(at), length});
  if (!r) return fail(zok::message(r.err));
  return length;
}

// True when a frame header and slice table that the checked layer accepts begin at `at`,
// whether or not the stream holds the whole frame.
bool raw_stream_checker::header_at(uint64_t at) {
  const zok::format* f = zok::find_format_id(bytes(at)[3]);
  const size_t have = available(at, size_t(f->header_size));
  const zok::result<zok::frame_info> r = zok::probe({bytes(at), have});
  return r || r.err == zok::error::frame_truncated;
}

// The first offset after `at` where a frame header that the checked layer accepts begins (as a
// stream parser resumes); the end of the stream when there is none. The bytes passed over are
// dropped from the buffer.
uint64_t raw_stream_checker::next_frame_after(uint64_t at) {
  uint64_t q = at + 1;
  for (;;) {
    keep_from_ = std::min(q, buffer_at_ + buffer_.size());
    const size_t have = available(q, 4);
    if (have < 4) return q + have;
    // "Z" candidates among the bytes present.
    const uint64_t end = buffer_at_ + buffer_.size();
    const void* z = std::memchr(bytes(q), 'Z', size_t(end - q) - 3);
    if (z == nullptr) {
      q = end - 3;
      continue;
    }
    q = buffer_at_ + uint64_t(static_cast<const uint8_t*>(z) - buffer_.data());
    if (starts_like_frame(bytes(q)) && header_at(q)) return q;
    ++q;
  }
}

bool raw_stream_checker::next(std::vector<uint8_t>& frame, zok::frame_info& info) {
  keep_from_ = position_;
  if (available(position_, 1) == 0) return false;
  info = {};
  damage_.clear();
  damaged_bytes_ = 0;
  frame_offset_ = position_;
  std::string why;
  size_t length = whole_frame_at(position_, &why);
  // A frame cut short and followed by the next: that frame's header (whole or cut itself)
  // begins inside this one.
  for (uint64_t q = position_ + 4; length > 0 && q + 4 <= position_ + length; ++q) {
    const void* z = std::memchr(bytes(q), 'Z', size_t(position_ + length - 3 - q));
    if (z == nullptr) break;
    q = buffer_at_ + uint64_t(static_cast<const uint8_t*>(z) - buffer_.data());
    if (starts_like_frame(bytes(q)) && header_at(q)) {
      why = "cut short: the next frame's header begins " + std::to_string(q - position_) +
            " bytes on";
      length = 0;
    }
  }
  if (length > 0) {
    frame.assign(bytes(position_), bytes(position_) + length);
    info = probe_frame(frame, in_.name());
    position_ += length;
  } else {
    const uint64_t end = next_frame_after(position_);
    damaged_bytes_ = end - position_;
    damage_ = why;
    frame.clear();
    position_ = end;
  }
  ++frames_;
  return true;
}

bool raw_stream_checker::skip_to(int64_t index) {
  std::vector<uint8_t> frame;
  zok::frame_info info{};
  while (frames_ < index)
    if (!next(frame, info)) return false;
  return true;
}

void apply_description(const sequence_description& d, y4m_header& header) {
  if (d.frame_rate) {
    header.frame_rate = *d.frame_rate;
    header.frame_rate_given = true;
  }
  if (d.interlace) {
    header.interlace = *d.interlace;
    header.interlace_given = true;
  }
  if (d.aspect) header.aspect = *d.aspect;
  if (d.matrix) header.matrix = d.matrix;
  if (d.range) header.range = d.range;
}

sequence_description describe_header(const y4m_header& header) {
  sequence_description d;
  if (header.frame_rate_given) d.frame_rate = header.frame_rate;
  if (header.interlace_given) d.interlace = header.interlace;
  // The aspect has no given flag of its own, so a part that is zero or negative stands for an
  // unknown ratio.
  if (header.aspect.numerator > 0 && header.aspect.denominator > 0) d.aspect = header.aspect;
  d.matrix = header.matrix;
  d.range = header.range;
  return d;
}

bool parse_frame_range(const std::string& text, int64_t& first, std::optional<int64_t>& last) {
  const size_t colon = text.find(':');
  if (colon == std::string::npos) return false;
  if (!parse_integer(text.substr(0, colon), first) || first < 0) return false;
  last.reset();
  // "10:20" gives 10 and 20, "10:" leaves last empty, and "10:5" fails after first has already
  // been set to 10.
  if (colon + 1 < text.size()) {
    int64_t l = 0;
    if (!parse_integer(text.substr(colon + 1), l) || l < first) return false;
    last = l;
  }
  return true;
}

}  // namespace zok_tool
