// SPDX-License-Identifier: BSD-2-Clause
// Raw packed 4:2:2 reading and writing.
#include "yuy2_io.h"

#include "error.h"

namespace zok_tool {

// Keeps a reference to the input, so the input must outlive the reader. The width must be even
// because two neighbouring pixels share one Cb and one Cr sample.
raw_reader::raw_reader(input_file& in, int32_t width, int32_t height, int32_t layout)
    : in_(in), width_(width), height_(height), layout_(layout) {
  if (width % 2 != 0)
    throw usage_error("a packed 4:2:2 picture needs an even width, not " + std::to_string(width));
  if (const std::string problem = input_size_problem(width, height); !problem.empty())
    throw usage_error("--size " + problem);
}

bool raw_reader::read_frame(picture& out) {
  if (in_.at_end()) return false;
  // Taken before the read moves the position, so the error below can give the byte where the frame
  // began.
  const uint64_t start = in_.position();
  if (out.width != width_ || out.height != height_ || out.layout != layout_)
    out = picture(width_, height_, layout_);  // else every byte is read over
  const size_t got = in_.read(out.pixels.data(), out.pixels.size());
  // frames_ goes up only after a whole frame, so the number in this message counts from 0.
  if (got != out.pixels.size())
    throw tool_error(in_.name() + ": frame " + std::to_string(frames_) + " (at byte " +
                     std::to_string(start) + ") is cut short at byte " +
                     std::to_string(in_.position()) + " (" + std::to_string(got) + " of " +
                     std::to_string(out.pixels.size()) + " bytes; is --size right?)");
  ++frames_;
  return true;
}

int64_t raw_reader::frame_count() const {
  if (in_.size() < 0) return -1;
  const int64_t frame = int64_t(width_) * height_ * layout_bytes_per_pixel(layout_);
  // Rounds up so that a cut last frame counts too: 40 bytes of 16-byte frames give 55 / 16 = 3,
  // and the third read_frame throws.
  return (in_.size() + frame - 1) / frame;
}

void write_raw(output_file& out, const picture& p) { out.write(p.pixels); }

int32_t raw_layout_for(const std::string& path) {
  return extension_of(path) == "yuv10" ? ZOK_LAYOUT_YUV422_10BIT : ZOK_LAYOUT_YUY2;
}

}  // namespace zok_tool
