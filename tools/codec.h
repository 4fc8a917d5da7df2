// SPDX-License-Identifier: BSD-2-Clause
// The tool's use of the codec, through the checked layer of zok.hpp: the format table as the
// user sees it, encoding a picture into a frame, decoding a frame (whole or as 2 or 4 slice
// ranges), and splitting a .zok stream into its frames.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "file_io.h"
#include "frame_reader.h"
#include "picture.h"
#include "zok.hpp"

namespace zok_tool {

// The format of a size; throws tool_error listing the supported sizes when there is none
// (`what` names the picture in the message).
const zok::format& format_for(int32_t width, int32_t height, const std::string& what);
// The same for a size given on the command line (--size, --sizes): a usage_error.
const zok::format& format_for_option(int32_t width, int32_t height, const std::string& option);
// The format that changes the fewest pixels when the picture is cropped or padded to it
// (ties go to the larger format, which pads rather than crops).
const zok::format& nearest_format(int32_t width, int32_t height);

struct encode_settings {
  int32_t capacity = 0;  // bytes per frame
  int32_t quality = 4;   // 4..19
  bool frame_dct_only = false;
  int32_t tune = 0;  // ZOK_TUNE_DEFAULT or ZOK_TUNE_QUALITY (zok_tune.h)
};

// Throws tool_error with the reason (unsupported size, capacity below the minimum) when the
// codec refuses the picture.
std::vector<uint8_t> encode_picture(const picture& p, const encode_settings& settings);
// The same into `frame`, which keeps its memory from one call to the next.
void encode_picture(const picture& p, const encode_settings& settings, std::vector<uint8_t>& frame);

// The same from 8-bit 4:2:2 planes as a Y4M frame holds them (`planes`: width x height luma
// samples, then the Cb and the Cr plane of (width / 2) x height each): the codec reads each
// macroblock from the planes, with no packed picture in between. The same frame as
// encode_picture gives for the YUY2 picture of those samples.
void encode_planar(std::span<const uint8_t> planes, int32_t width, int32_t height,
                   const encode_settings& settings, std::vector<uint8_t>& frame);

enum class decode_size { full, half, quarter, first_field, second_field, eighth };
inline constexpr decode_size all_decode_sizes[] = {
    decode_size::full,        decode_size::half,         decode_size::quarter,
    decode_size::first_field, decode_size::second_field, decode_size::eighth};
uint32_t decode_flags(decode_size size);
const char* decode_size_name(decode_size size);  // "full", "half", ...
zok::picture_size decoded_size(const zok::format& f, decode_size size);

// The luma plane of a picture of one of the 21 sizes, sampled as a decode at `size` samples
// the picture: the reference that a reduced decode is measured against.
std::vector<uint16_t> reduced_luma(const ycbcr_planes& planes, decode_size size);

// A picture of the decoded size in `layout`, not yet filled; decode_part fills it.
picture decode_target(std::span<const uint8_t> frame, decode_size size, int32_t layout);
// Decodes slice range `part` of `parts` (1, 2 or 4 ranges) into `out`. Different parts write
// different pixels and may run at the same time on the same picture. Throws tool_error for a
// frame that the checked layer refuses.
void decode_part(std::span<const uint8_t> frame, decode_size size, int32_t part, int32_t parts,
                 picture& out);
// The same into 8-bit 4:2:2 planes as a Y4M frame holds them: `planes` is width x height luma
// samples, then the Cb and the Cr plane of (width / 2) x height each, width and height those
// of the decoded size. Every size but the eighth (whose thumbnail the codec stores through a
// scratch area): the codec's macroblock samples go straight to the planes, without a packed
// picture in between.
void decode_part_planar(std::span<const uint8_t> frame, decode_size size, int32_t part,
                        int32_t parts, std::span<uint8_t> planes);
// Both of the above with every slice at once.
picture decode_picture(std::span<const uint8_t> frame, decode_size size, int32_t layout);

// True when the bytes begin as a ZOK frame does: the magic and a known format.
bool looks_like_frame_start(std::span<const uint8_t> bytes);

// Reads the frames of a .zok stream one after the other.
class zok_reader : public frame_reader {
 public:
  explicit zok_reader(input_file& in) : in_(in) {}
  // False at the clean end of the stream. A frame that is cut short or broken throws
  // tool_error saying which frame, at which byte offset, and why.
  bool next(std::vector<uint8_t>& frame, zok::frame_info& info) override;
  int64_t frames_read() const override { return frames_; }
  uint64_t offset() const { return offset_; }  // where the next frame starts
  uint64_t frame_offset() const override { return frame_offset_; }
  bool skip_to(int64_t index) override;
  bool at_end() override { return in_.at_end(); }
  bool frame_follows() override { return looks_like_frame_start(in_.peek(4)); }
  const char* container() const override { return "raw ZOK stream"; }

 private:
  input_file& in_;
  int64_t frames_ = 0;
  uint64_t offset_ = 0;
  uint64_t frame_offset_ = 0;
};

// The whole-frame check of zok::probe, as a tool_error.
zok::frame_info probe_frame(std::span<const uint8_t> frame, const std::string& what);

}  // namespace zok_tool
