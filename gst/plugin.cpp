// SPDX-License-Identifier: BSD-2-Clause
// The zok plugin: zokenc, zokdec, zokparse and a typefinder for streams of ZOK frames.
#include <gst/gst.h>

#include "zok_gst.h"

namespace {

// A stream of ZOK frames: the first frame's header and slice table are consistent, and the
// next frame, where the data reaches it, starts with a ZOK header as well.
void find_zok_stream(GstTypeFind* find, gpointer) {
  const guint8* head = gst_type_find_peek(find, 0, 4);
  if (head == nullptr || head[0] != 'Z' || head[1] != 'O' || head[2] != 'K') return;
  const zok::format* f = zok::find_format_id(head[3]);
  if (f == nullptr) return;
  const guint8* table = gst_type_find_peek(find, 0, guint(f->header_size));
  if (table == nullptr) return;
  // probe() also wants the slice data; give it the header alone and accept a frame that
  // reaches past it.
  const zok::result<zok::frame_info> r = zok::probe({table, size_t(f->header_size)});
  if (!r && r.err != zok::error::frame_truncated) return;
  int32_t length = 0;
  for (int i = 0; i < 3; ++i) length = length << 8 | table[4 + 3 * f->slice_count + i];
  const guint8* next = gst_type_find_peek(find, length, 4);
  GstCaps* caps = gst_caps_new_empty_simple(zok::gst::frame_media_type);
  const bool next_is_frame = next != nullptr && next[0] == 'Z' && next[1] == 'O' &&
                             next[2] == 'K' && zok::find_format_id(next[3]) != nullptr;
  gst_type_find_suggest(find, next_is_frame ? GST_TYPE_FIND_MAXIMUM : GST_TYPE_FIND_LIKELY, caps);
  gst_caps_unref(caps);
}

}  // namespace

gboolean zok_gst_plugin_init(GstPlugin* plugin) {
  GstCaps* caps = gst_caps_new_empty_simple(zok::gst::frame_media_type);
  gboolean ok = gst_type_find_register(plugin, "video/x-zok", GST_RANK_PRIMARY, find_zok_stream,
                                       "zok", caps, nullptr, nullptr);
  gst_caps_unref(caps);
  // The parser ranks above the decoder so that automatic pipelines cut a stream into frames
  // before decoding it.
  ok = ok &&
       gst_element_register(plugin, "zokparse", GST_RANK_PRIMARY + 1, gst_zok_parse_get_type());
  ok = ok && gst_element_register(plugin, "zokdec", GST_RANK_PRIMARY, gst_zok_dec_get_type());
  ok = ok && gst_element_register(plugin, "zokenc", GST_RANK_PRIMARY, gst_zok_enc_get_type());
  return ok;
}

#ifndef PACKAGE
#define PACKAGE "zok"
#endif

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, zok,
                  "ZOK intra-frame 4:2:2 video: encoder, decoder, parser and typefinder",
                  zok_gst_plugin_init, ZOK_GST_VERSION, GST_LICENSE_UNKNOWN, "zok", "unknown")
