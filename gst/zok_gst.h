// SPDX-License-Identifier: BSD-2-Clause
// zok_gst.h - what the GStreamer elements share: their type getters, the caps names, the
// choice of pixel layout from a raw video format and its colorimetry, and the list of sizes.
#pragma once

#include <gst/gst.h>
#include <gst/video/video.h>

#include <string>

#include "capture_formats.h"
#include "zok.hpp"

G_BEGIN_DECLS
GType gst_zok_enc_get_type(void);
GType gst_zok_dec_get_type(void);
GType gst_zok_parse_get_type(void);
GType gst_zok_dec_size_get_type(void);
GType gst_zok_mux_get_type(void);
GType gst_zok_dec_threads_get_type(void);
// Registers the elements and the typefinder: the plugin's init function, also called by the
// tests to register the plugin statically.
gboolean zok_gst_plugin_init(GstPlugin* plugin);
G_END_DECLS

namespace zok::gst {

// The caps of ZOK frames.
inline constexpr const char* frame_media_type = "video/x-zok";
// How a Matroska demuxer exposes a track with the codec id V_ZOK.
inline constexpr const char* matroska_media_type = "video/x-unknown";
inline constexpr const char* matroska_codec_id = "V_ZOK";
// The tag that carries zokenc's settings ("capacity=259200 quality=4") to zokmux, which
// writes it as the track's ENCODER_SETTINGS.
inline constexpr const char* encoder_settings_tag = "zok-encoder-settings";
// The raw formats both directions take; the first is the default.
#define ZOK_GST_RAW_FORMATS "{ YUY2, UYVY, v210, Y210, BGR, BGRx }"

// The colorimetry a caps structure names, read from its string so that the matrix of an RGB
// format survives (the video-info parser replaces it with the RGB matrix). False when the
// structure names none or an unfixed one.
inline bool caps_colorimetry(const GstStructure* s, GstVideoColorimetry* out) {
  const gchar* text = gst_structure_get_string(s, "colorimetry");
  return text != nullptr && gst_video_colorimetry_from_string(out, text);
}

// The pixel layout of a raw format: YUY2 is layout 0; BGR and BGRx take the BT.601 or BT.709
// conversion from the colorimetry's matrix (anything else: the stream's matrix where it is
// known, else BT.709 from 720 lines up, as HD video is) and the luma range or the full range
// from its range (anything else: the stream's RGB range where known, else full, as RGB
// usually is). UYVY, v210 and Y210 are the elements' own (capture_formats.h). -1 for any
// other format.
inline int layout_for(GstVideoFormat format, const GstVideoColorimetry* colorimetry, int height,
                      GstVideoColorMatrix stream_matrix = GST_VIDEO_COLOR_MATRIX_UNKNOWN,
                      GstVideoColorRange stream_range = GST_VIDEO_COLOR_RANGE_UNKNOWN) {
  if (format == GST_VIDEO_FORMAT_YUY2) return ZOK_LAYOUT_YUY2;
  if (format == GST_VIDEO_FORMAT_UYVY) return layout_uyvy;
  if (format == GST_VIDEO_FORMAT_v210) return layout_v210;
  if (format == GST_VIDEO_FORMAT_Y210) return layout_y210;
  if (format != GST_VIDEO_FORMAT_BGR && format != GST_VIDEO_FORMAT_BGRx) return -1;
  bool bt709 = height >= 720;
  if (stream_matrix == GST_VIDEO_COLOR_MATRIX_BT601) bt709 = false;
  if (stream_matrix == GST_VIDEO_COLOR_MATRIX_BT709) bt709 = true;
  bool studio = stream_range == GST_VIDEO_COLOR_RANGE_16_235;
  if (colorimetry != nullptr) {
    if (colorimetry->matrix == GST_VIDEO_COLOR_MATRIX_BT601) bt709 = false;
    if (colorimetry->matrix == GST_VIDEO_COLOR_MATRIX_BT709) bt709 = true;
    if (colorimetry->range != GST_VIDEO_COLOR_RANGE_UNKNOWN)
      studio = colorimetry->range == GST_VIDEO_COLOR_RANGE_16_235;
  }
  const bool four = format == GST_VIDEO_FORMAT_BGRx;
  if (bt709) {
    return studio ? (four ? ZOK_LAYOUT_BGRX_709_STUDIO : ZOK_LAYOUT_BGR_709_STUDIO)
                  : (four ? ZOK_LAYOUT_BGRX_709_FULL : ZOK_LAYOUT_BGR_709_FULL);
  }
  return studio ? (four ? ZOK_LAYOUT_BGRX_601_STUDIO : ZOK_LAYOUT_BGR_601_STUDIO)
                : (four ? ZOK_LAYOUT_BGRX_601_FULL : ZOK_LAYOUT_BGR_601_FULL);
}

// For an RGB layout: whether it uses the BT.709 matrix, and whether its RGB is in the luma range.
inline bool layout_is_709(int layout) {
  return layout >= ZOK_LAYOUT_BGRX_709_STUDIO && layout <= ZOK_LAYOUT_BGR_709_FULL;
}
inline bool layout_is_studio(int layout) {
  return layout == ZOK_LAYOUT_BGRX_601_STUDIO || layout == ZOK_LAYOUT_BGR_601_STUDIO ||
         layout == ZOK_LAYOUT_BGRX_709_STUDIO || layout == ZOK_LAYOUT_BGR_709_STUDIO;
}

// A span over plane 0 of a mapped video frame, from its first pixel to the end of the map.
template <class Byte>
inline std::span<Byte> plane_bytes(GstVideoFrame* frame) {
  const gsize offset = GST_VIDEO_FRAME_PLANE_OFFSET(frame, 0);
  const gsize size = frame->map[0].size > offset ? frame->map[0].size - offset : 0;
  return {static_cast<Byte*>(GST_VIDEO_FRAME_PLANE_DATA(frame, 0)), size};
}

}  // namespace zok::gst
