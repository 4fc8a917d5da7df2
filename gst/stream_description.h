// SPDX-License-Identifier: BSD-2-Clause
// stream_description.h - what is known of a ZOK stream beyond its frames (frame rate,
// interlacing, pixel aspect, colour matrix and the RGB range its pictures came from), read
// from caps, from the one-line tags file `zok encode` writes beside a .zok file, from the
// track tags of a Matroska file, and written into caps.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <string>
#include <vector>

namespace zok::gst {

// The frame rate the zok tool assumes for a stream that records none.
inline constexpr gint default_fps_n = 30000;
inline constexpr gint default_fps_d = 1001;

struct stream_description {
  gint fps_n = 0, fps_d = 1;  // 0/1: unknown
  bool interlace_known = false;
  GstVideoInterlaceMode interlace = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
  GstVideoFieldOrder field_order = GST_VIDEO_FIELD_ORDER_UNKNOWN;
  gint par_n = 0, par_d = 1;                                    // 0/1: unknown
  GstVideoColorMatrix matrix = GST_VIDEO_COLOR_MATRIX_UNKNOWN;  // BT601 or BT709 when known
  GstVideoColorRange rgb_range = GST_VIDEO_COLOR_RANGE_UNKNOWN;

  bool has_rate() const { return fps_n > 0 && fps_d > 0; }
  bool has_par() const { return par_n > 0 && par_d > 0; }
  // Each field this one does not know taken from `other`.
  void fill_from(const stream_description& other);
  bool operator==(const stream_description& o) const;
};

// The fields a caps structure names: framerate (above 0), interlace-mode and field-order,
// pixel-aspect-ratio, the matrix of its colorimetry, and the zok-specific "rgb-range".
stream_description description_from_caps(const GstStructure* s);
// Sets the fields of `description` that are known on `s` (video/x-zok caps).
void description_to_caps(const stream_description& description, GstStructure* s);

// The tags file beside a .zok file ("F25:1 It A64:45 XMATRIX=709 XRGBRANGE=full"). Tokens it
// cannot read are listed in `broken` and otherwise left out; other X extension tags are
// skipped, as the tool skips them.
stream_description description_from_tags_file(const std::string& text,
                                              std::vector<std::string>* broken);

// The Matroska track tags the zok tool writes, as a demuxer passes them on in extended
// comments ("ZOK_FRAME_RATE=25/1", "ZOK_INTERLACE=top-field-first", "ZOK_PIXEL_ASPECT=64/45",
// "ZOK_MATRIX=709", "ZOK_RGB_RANGE=full"). False when the list holds none of them.
bool description_from_tags(const GstTagList* tags, stream_description* out);

// The frame rate that frames of this duration come from: a whole rate or a thousandth below
// one (30000/1001) where it fits to within a nanosecond or two of rounding, else the closest
// simple fraction. False for no duration.
bool rate_from_duration(GstClockTime duration, gint* fps_n, gint* fps_d);

// The colorimetry of 4:2:2 samples in the luma range with this matrix (BT.601 or BT.709).
GstVideoColorimetry ycbcr_colorimetry(GstVideoColorMatrix matrix);

}  // namespace zok::gst
