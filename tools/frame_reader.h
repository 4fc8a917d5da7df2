// SPDX-License-Identifier: BSD-2-Clause
// Reading ZOK frames from a file whatever holds them: a raw stream of frames back to back, or
// the ZOK track of a Matroska file. open_frame_reader tells the two apart by their first bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "values.h"
#include "file_io.h"
#include "picture.h"
#include "zok.hpp"

namespace zok_tool {

// What a sequence says beyond its frames; a raw stream says nothing.
struct sequence_description {
  std::optional<rational> frame_rate;
  std::optional<char> interlace;   // as the Y4M I tag: p, t (top first), b, m (mixed)
  std::optional<rational> aspect;  // pixel aspect ratio, as the Y4M A tag
  std::optional<colour_matrix> matrix;
  std::optional<rgb_range> range;  // the RGB range that pictures were taken as
  std::string encoder_settings;    // "capacity=259200 quality=4", as encode wrote it
};

class frame_reader {
 public:
  virtual ~frame_reader() = default;
  // The next frame, false at the clean end. A frame cut short, broken or (in Matroska) lying
  // in a cluster whose CRC-32 does not match throws tool_error naming the frame and its byte
  // offset (see keep_damaged_frames).
  virtual bool next(std::vector<uint8_t>& frame, zok::frame_info& info) = 0;
  // Frames returned so far, counting those skipped by skip_to: the index of the next frame.
  virtual int64_t frames_read() const = 0;
  // Byte offset in the file of the frame that next() returned last.
  virtual uint64_t frame_offset() const = 0;
  // Positions the reader so that next() returns frame `index` (counted from 0); false when
  // the file ends before it. Only forward from the current frame.
  virtual bool skip_to(int64_t index) = 0;
  // True when no frame is left (may read ahead to find out).
  virtual bool at_end() = 0;
  // True when what follows begins another frame, not the end or bytes that are no frame.
  virtual bool frame_follows() { return !at_end(); }
  virtual const sequence_description& description() const { return description_; }
  virtual const char* container() const = 0;  // "raw ZOK stream", "Matroska"

  // For checking a whole file: a frame in a damaged cluster is returned instead of thrown,
  // with damage() saying why (info.format_id is 0 when the frame itself does not parse).
  void keep_damaged_frames(bool keep) { keep_damaged_ = keep; }
  const std::string& damage() const { return damage_; }

 protected:
  sequence_description description_;
  bool keep_damaged_ = false;
  std::string damage_;
};

// A Matroska file (by its EBML signature) or a raw ZOK stream (anything else).
std::unique_ptr<frame_reader> open_frame_reader(input_file& in);

// For checking a whole file (`zok info --check`): as open_frame_reader with damaged frames
// kept, and a raw stream read by raw_stream_checker.
std::unique_ptr<frame_reader> open_checking_reader(input_file& in);

// Reads a raw ZOK stream past damage: where the bytes at a frame's place are not a whole
// frame (a broken header or slice table, a frame cut short, or one inside which the next
// frame's header begins), it looks for the next place where a frame header begins, as a
// stream parser resynchronises, and returns the bytes in between as one damaged frame:
// damage() says why, info.format_id is 0, and damaged_bytes() how many bytes it spans.
class raw_stream_checker : public frame_reader {
 public:
  explicit raw_stream_checker(input_file& in) : in_(in) { keep_damaged_ = true; }
  bool next(std::vector<uint8_t>& frame, zok::frame_info& info) override;
  int64_t frames_read() const override { return frames_; }
  uint64_t frame_offset() const override { return frame_offset_; }
  bool skip_to(int64_t index) override;
  bool at_end() override { return available(position_, 1) == 0; }
  const char* container() const override { return "raw ZOK stream"; }
  uint64_t damaged_bytes() const { return damaged_bytes_; }

 private:
  size_t available(uint64_t at, size_t count);
  const uint8_t* bytes(uint64_t at) const { return buffer_.data() + (at - buffer_at_); }
  size_t whole_frame_at(uint64_t at, std::string* why);  // its length, or 0
  bool header_at(uint64_t at);                           // at a "ZOK" and known format id
  uint64_t next_frame_after(uint64_t at);  // where a whole frame next begins, or the end

  input_file& in_;
  std::vector<uint8_t> buffer_;  // the stream's bytes from buffer_at_ on
  uint64_t buffer_at_ = 0, position_ = 0, keep_from_ = 0;
  bool eof_ = false;
  int64_t frames_ = 0;
  uint64_t frame_offset_ = 0, damaged_bytes_ = 0;
};

struct y4m_header;
// The F, I and A tags of a Y4M header from what the container says (what it leaves out stays).
void apply_description(const sequence_description& d, y4m_header& header);
// The description that a Y4M header's given tags make.
sequence_description describe_header(const y4m_header& header);

// "FIRST:LAST" (both included) or "FIRST:" (to the end), frame numbers from 0.
bool parse_frame_range(const std::string& text, int64_t& first, std::optional<int64_t>& last);

}  // namespace zok_tool
