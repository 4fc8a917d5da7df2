// SPDX-License-Identifier: BSD-2-Clause
// Choosing the frame reader by content, and what a container's description means for Y4M.
#include "frame_reader.h"

#include "codec.h"
#include "matroska_io.h"
#include "y4m_io.h"

namespace zok_tool {

std::unique_ptr<frame_reader> open_frame_reader(input_file& in) {
  if (looks_like_matroska(in.peek(4))) return std::make_unique<matroska_reader>(in);
  return std::make_unique<zok_reader>(in);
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
  if (colon + 1 < text.size()) {
    int64_t l = 0;
    if (!parse_integer(text.substr(colon + 1), l) || l < first) return false;
    last = l;
  }
  return true;
}

}  // namespace zok_tool
