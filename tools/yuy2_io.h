// SPDX-License-Identifier: BSD-2-Clause
// Raw packed 4:2:2 files, frames back to back without headers: ".yuy2" (Y0 Cb Y1 Cr bytes)
// and ".yuv10" (the same order as 16-bit little-endian words holding 10-bit values).
#pragma once

#include <cstdint>

#include "file_io.h"
#include "picture.h"

namespace zok_tool {

// layout is ZOK_LAYOUT_YUY2 or ZOK_LAYOUT_YUV422_10BIT.
class raw_reader {
 public:
  raw_reader(input_file& in, int32_t width, int32_t height, int32_t layout);
  // False at the end of the data; a last frame cut short throws, naming the frame.
  bool read_frame(picture& out);
  int64_t frames_read() const { return frames_; }
  // Frames in the input when its size is known, else -1.
  int64_t frame_count() const;

 private:
  input_file& in_;
  int32_t width_, height_, layout_;
  int64_t frames_ = 0;
};

void write_raw(output_file& out, const picture& p);

// The raw layout that a file name's extension implies: "yuv10" the 10-bit layout, anything
// else YUY2.
int32_t raw_layout_for(const std::string& path);

}  // namespace zok_tool
