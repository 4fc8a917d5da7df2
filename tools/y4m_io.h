// SPDX-License-Identifier: BSD-2-Clause
// YUV4MPEG2 streams: 4:2:2 pictures at 8 bits (C422) and 10 bits (C422p10, samples as 16-bit
// little-endian words) read and written; 4:2:0 (C420jpeg, C420mpeg2, C420paldv), 4:4:4 and
// mono streams, and 12-bit ones, read and converted to 4:2:2.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "values.h"
#include "file_io.h"
#include "picture.h"

namespace zok_tool {

struct y4m_header {
  int32_t width = 0;
  int32_t height = 0;
  rational frame_rate{30000, 1001};
  bool frame_rate_given = false;  // the stream had an F tag
  char interlace = 'p';           // p progressive, t top field first, b bottom first, m mixed
  bool interlace_given = false;
  rational aspect{0, 0};  // A tag, 0:0 when unknown
  int32_t bit_depth = 8;  // of the 4:2:2 pictures: 8 (C422) or 10 (C422p10, and deeper input)
  // As the stream stores its frames (reading only): the chroma layout and the sample depth.
  enum class chroma_layout { c422, c420_centred, c420_paldv, c444, mono };
  chroma_layout chroma = chroma_layout::c422;
  std::string chroma_tag = "422";  // the C tag as given ("420jpeg" when there was none)
  int32_t stream_depth = 8;        // 8, 10 or 12
  // Not Y4M tags: how the RGB of the pictures the frames were made from maps to Y'CbCr,
  // recorded in the stream tags file for frames made from RGB.
  std::optional<colour_matrix> matrix;
  std::optional<rgb_range> range;
};

// Throws tool_error for a broken header, a chroma layout other than those above and a depth
// other than 8, 10 or 12 bits. Frames of another layout are converted to 4:2:2 on the way
// out (to_picture and read_frame): see conversion_note.
class y4m_reader {
 public:
  explicit y4m_reader(input_file& in);
  const y4m_header& header() const { return header_; }
  // Reads the next picture; false at the end of the stream. A frame cut short throws, naming
  // the frame.
  bool read_frame(ycbcr_planes& out);
  int64_t frames_read() const { return frames_; }
  // read_frame in two halves, for a pipeline that reads on one thread and converts on
  // others: the next frame's picture bytes as the stream holds them (the Y, Cb and Cr planes;
  // false at the end, a cut frame throws as above), and then, on any thread, those bytes of
  // frame number `frame` as a picture in YUY2 or, at 10 bits, the 10-bit layout (a 10-bit
  // sample above 1023 throws as read_frame does). `bytes` and `out` keep their memory from
  // one frame to the next.
  bool read_frame_bytes(std::vector<uint8_t>& bytes);
  // read_frame_bytes for a stream in a regular file, without the bytes: reads the FRAME line,
  // checks that the file holds the whole picture (a cut frame throws as above) and moves past
  // it; `offset` is where its bytes start. read_frame_at then reads them, on any thread and
  // several frames at once.
  bool skip_frame_bytes(uint64_t& offset);
  void read_frame_at(uint64_t offset, int64_t frame, std::vector<uint8_t>& bytes) const;
  void to_picture(std::span<const uint8_t> bytes, int64_t frame, picture& out) const;
  // The bytes of one stored frame.
  size_t frame_size() const;
  // True when the stored frames are the pictures' 8-bit 4:2:2 planes as they stand.
  bool stores_422_8bit() const;
  // What the conversion to 4:2:2 does, for a note on standard error; empty when none is done.
  std::string conversion_note() const;

 private:
  bool read_frame_line(uint64_t& frame_start);
  void convert_to_422(std::span<const uint8_t> bytes, int64_t frame, picture& out) const;
  [[noreturn]] void throw_cut_frame(uint64_t frame_start, size_t got) const;

  input_file& in_;
  y4m_header header_;
  int64_t frames_ = 0;
  std::vector<uint8_t> buffer_;
};

class y4m_writer {
 public:
  y4m_writer(output_file& out, const y4m_header& header);
  void write_frame(const ycbcr_planes& planes);
  // A frame that y4m_frame_bytes has already made.
  void write_prepared(std::span<const uint8_t> frame) { out_.write(frame); }

 private:
  output_file& out_;
  y4m_header header_;
  std::vector<uint8_t> buffer_;
};

// One Y4M frame (its FRAME line and the Y, Cb and Cr planes) of a YUY2 picture as 8-bit
// samples or of a 10-bit layout picture as 10-bit ones (words above 1023 limited to 1023),
// the bytes write_frame gives for the same picture's planes. Any thread; `out` keeps its
// memory from one frame to the next.
void y4m_frame_bytes(const picture& p, std::vector<uint8_t>& out);
// An 8-bit Y4M frame of width x height to be filled in place: `out` gets the FRAME line and room
// for the planes, which y4m_frame_planes then names (Y, Cb and Cr one after the other).
void start_y4m_frame(int32_t width, int32_t height, std::vector<uint8_t>& out);
std::span<uint8_t> y4m_frame_planes(std::vector<uint8_t>& frame);

bool looks_like_y4m(std::span<const uint8_t> bytes);

// A .zok file holds frames only. What else is known of the stream goes into a one-line text
// file beside it, "<name>.y4mtags", from which a decode takes it back: the frame rate,
// interlacing and aspect of a Y4M stream as Y4M tags, and for frames made from RGB the colour
// matrix and RGB range as two extension tags ("F25:1 It A1:1", "XMATRIX=709 XRGBRANGE=full").
std::string stream_tags_path(const std::string& zok_path);
// The tags the header was given with (F, I, A, and the colour tags when matrix and range are
// set); empty when it had none of them.
std::string stream_tags(const y4m_header& header, bool rate_given, bool interlace_given);
// Reads the tags into header (setting frame_rate_given / interlace_given, matrix and range for
// each found).
// False when there is no such file; throws tool_error when it does not parse.
bool read_stream_tags(const std::string& path, y4m_header& header);
bool valid_interlace(char c);

}  // namespace zok_tool
