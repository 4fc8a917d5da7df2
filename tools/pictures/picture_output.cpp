// SPDX-License-Identifier: BSD-2-Clause
#include "pictures/picture_output.h"

#include "error.h"
#include "pictures/dpx_io.h"
#include "pictures/tiff_io.h"

namespace zok_tool {

// Names the layout a frame must be decoded into for an output, then encodes that frame as PNG,
// TIFF or DPX; both calls need the same settings.
int32_t picture_output_layout(const picture_output& o) {
  return o.kind == file_kind::png ? rgb_layout(o.matrix, o.range) : ZOK_LAYOUT_YUV422_10BIT;
}

std::vector<uint8_t> picture_output_bytes(const picture_output& o, const picture& decoded) {
  switch (o.kind) {
    case file_kind::png: return encode_png(decoded, o.aspect, o.png_compression);
    case file_kind::tiff: return encode_tiff(yuv10_to_deep_rgb(decoded, o.matrix, o.range, 65535));
    case file_kind::dpx:
      // The decoded samples are only reordered here, which avoids the rounding of a trip through
      // RGB.
      if (o.dpx_422) return encode_dpx_422(decoded, o.matrix);
      // encode_dpx_rgb accepts no max_value but 1023.
      return encode_dpx_rgb(yuv10_to_deep_rgb(decoded, o.matrix, o.range, 1023), o.matrix, o.range);
    default: throw tool_error(std::string("no picture file of kind ") + kind_name(o.kind));
  }
}

}  // namespace zok_tool
