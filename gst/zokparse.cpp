// SPDX-License-Identifier: BSD-2-Clause
// zokparse: a stream of ZOK frames back to back (as `zok encode` writes them) cut into one
// buffer per frame by the frames' headers, finding the next frame again after damage.
#include <gst/base/gstbaseparse.h>

#include <cstring>

#include "zok_gst.h"

GST_DEBUG_CATEGORY_STATIC(zok_parse_debug);
#define GST_CAT_DEFAULT zok_parse_debug

namespace {

// The shortest header and slice table of any format (8 slices).
constexpr int32_t smallest_header = 3 * 8 + 8;
constexpr gint default_fps_n = 25;
constexpr gint default_fps_d = 1;

enum { PROP_0, PROP_FRAMERATE };

// True when bytes[0..3] are "ZOK" and a known format id.
bool starts_frame(const uint8_t* bytes) {
  return bytes[0] == 'Z' && bytes[1] == 'O' && bytes[2] == 'K' && bytes[3] >= 1 && bytes[3] <= 21;
}

// The offset of the first "ZOK" and format id at or after `from`, or, when there is none,
// the first offset whose bytes could still begin one once more data arrives.
size_t find_frame_start(const uint8_t* bytes, size_t size, size_t from) {
  size_t i = from;
  while (i + 4 <= size) {
    const void* z = std::memchr(bytes + i, 'Z', size - 3 - i);
    if (z == nullptr) return size - 3;
    i = size_t(static_cast<const uint8_t*>(z) - bytes);
    if (starts_frame(bytes + i)) return i;
    ++i;
  }
  return i < size ? i : size;
}

// True when a frame whose header and slice table are consistent begins at `at` (its body may
// lie beyond the buffer).
bool header_at(const uint8_t* bytes, size_t size, size_t at) {
  const zok::result<zok::frame_info> r = zok::probe({bytes + at, size - at});
  return r || r.err == zok::error::frame_truncated;
}

}  // namespace

struct GstZokParse {
  GstBaseParse parent;
  gint fps_n, fps_d;  // property: used when upstream caps have no frame rate
  gint upstream_fps_n, upstream_fps_d;
  int format_id;                // of the caps last set; 0: none yet
  gint caps_fps_n, caps_fps_d;  // the frame rate of those caps
};

struct GstZokParseClass {
  GstBaseParseClass parent_class;
};

#define GST_ZOK_PARSE(obj) (reinterpret_cast<GstZokParse*>(obj))

G_DEFINE_TYPE(GstZokParse, gst_zok_parse, GST_TYPE_BASE_PARSE)

static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-zok"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-zok, width = (int) [ 160, 1920 ], height = (int) [ 120, 1080 ], "
                    "framerate = (fraction) [ 0/1, MAX ], parsed = (boolean) true"));

static gboolean gst_zok_parse_start(GstBaseParse* base) {
  GstZokParse* parse = GST_ZOK_PARSE(base);
  parse->format_id = 0;
  gst_base_parse_set_min_frame_size(base, smallest_header);
  return TRUE;
}

static gboolean gst_zok_parse_set_sink_caps(GstBaseParse* base, GstCaps* caps) {
  GstZokParse* parse = GST_ZOK_PARSE(base);
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  gint n = 0, d = 1;
  if (gst_structure_get_fraction(s, "framerate", &n, &d) && n > 0 && d > 0) {
    parse->upstream_fps_n = n;
    parse->upstream_fps_d = d;
  } else {
    parse->upstream_fps_n = 0;
    parse->upstream_fps_d = 1;
  }
  parse->format_id = 0;  // caps again with the next frame
  return TRUE;
}

static void update_caps(GstZokParse* parse, const zok::format& f) {
  gint n = parse->upstream_fps_n, d = parse->upstream_fps_d;
  if (n <= 0) {
    GST_OBJECT_LOCK(parse);
    n = parse->fps_n;
    d = parse->fps_d;
    GST_OBJECT_UNLOCK(parse);
  }
  if (parse->format_id == f.format_id && parse->caps_fps_n == n && parse->caps_fps_d == d) {
    return;
  }
  GstCaps* caps = gst_caps_new_simple(
      zok::gst::frame_media_type, "width", G_TYPE_INT, f.width, "height", G_TYPE_INT, f.height,
      "framerate", GST_TYPE_FRACTION, n, d, "parsed", G_TYPE_BOOLEAN, TRUE, nullptr);
  gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(parse), caps);
  gst_caps_unref(caps);
  gst_base_parse_set_frame_rate(GST_BASE_PARSE(parse), n, d, 0, 0);
  parse->format_id = f.format_id;
  parse->caps_fps_n = n;
  parse->caps_fps_d = d;
}

static GstFlowReturn gst_zok_parse_handle_frame(GstBaseParse* base, GstBaseParseFrame* frame,
                                                gint* skipsize) {
  GstZokParse* parse = GST_ZOK_PARSE(base);
  const bool draining = GST_BASE_PARSE_DRAINING(base);
  GstMapInfo map;
  if (!gst_buffer_map(frame->buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  const uint8_t* bytes = map.data;
  const size_t size = map.size;
  auto finish = [&](GstFlowReturn r) {
    gst_buffer_unmap(frame->buffer, &map);
    return r;
  };
  auto need = [&](size_t bytes_needed) {
    // Wait for more data; at the end of the stream the rest cannot be a frame.
    if (draining) {
      // A few bytes that do not begin a frame header are just left over.
      if (size >= 4 && starts_frame(bytes))
        GST_ELEMENT_WARNING(
            parse, STREAM, DECODE, ("The stream ends inside a ZOK frame."),
            ("%" G_GSIZE_FORMAT " bytes left of a frame of %" G_GSIZE_FORMAT, size, bytes_needed));
      *skipsize = gint(size);
    } else {
      gst_base_parse_set_min_frame_size(base, guint(bytes_needed));
    }
    return finish(GST_FLOW_OK);
  };

  if (size < 4) return need(smallest_header);
  const size_t start = find_frame_start(bytes, size, 0);
  if (start > 0) {
    GST_DEBUG_OBJECT(parse, "skipping %" G_GSIZE_FORMAT " bytes to the next frame", start);
    *skipsize = gint(start);
    return finish(GST_FLOW_OK);
  }
  const zok::result<zok::frame_info> info = zok::probe({bytes, size});
  const zok::format& f = *zok::find_format_id(bytes[3]);
  switch (info.err) {
    case zok::error::none: break;
    case zok::error::frame_too_short: return need(size_t(f.header_size));
    case zok::error::frame_truncated: {
      // A frame whose slice table reaches past the data. At the end of the stream, another
      // frame header inside it means this one was cut short: resume there.
      if (draining) {
        for (size_t at = find_frame_start(bytes, size, 4); at + 4 <= size;
             at = find_frame_start(bytes, size, at + 1)) {
          if (header_at(bytes, size, at)) {
            GST_ELEMENT_WARNING(parse, STREAM, DECODE, ("Skipped a ZOK frame cut short."),
                                ("next frame header %" G_GSIZE_FORMAT " bytes on", at));
            *skipsize = gint(at);
            return finish(GST_FLOW_OK);
          }
        }
      }
      int32_t length = 0;
      for (int i = 0; i < 3; ++i) length = length << 8 | bytes[4 + 3 * f.slice_count + i];
      return need(size_t(length));
    }
    default:
      // Not a frame after all ("ZOK" inside other data): look further on.
      *skipsize = 1;
      return finish(GST_FLOW_OK);
  }
  const size_t length = size_t(info.value.byte_count);
  // A frame cut short and followed by the next one: the next frame's header begins inside
  // the length this one claims.
  for (size_t at = find_frame_start(bytes, size, 4); at < length && at + 4 <= size;
       at = find_frame_start(bytes, size, at + 1)) {
    if (header_at(bytes, size, at)) {
      GST_ELEMENT_WARNING(parse, STREAM, DECODE, ("Skipped a ZOK frame cut short."),
                          ("next frame header %" G_GSIZE_FORMAT " bytes on", at));
      *skipsize = gint(at);
      return finish(GST_FLOW_OK);
    }
  }
  gst_buffer_unmap(frame->buffer, &map);
  update_caps(parse, f);
  GST_BUFFER_FLAG_UNSET(frame->buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  gst_base_parse_set_min_frame_size(base, smallest_header);
  return gst_base_parse_finish_frame(base, frame, gint(length));
}

static void gst_zok_parse_set_property(GObject* object, guint id, const GValue* value,
                                       GParamSpec* pspec) {
  GstZokParse* parse = GST_ZOK_PARSE(object);
  switch (id) {
    case PROP_FRAMERATE:
      GST_OBJECT_LOCK(parse);
      parse->fps_n = gst_value_get_fraction_numerator(value);
      parse->fps_d = gst_value_get_fraction_denominator(value);
      GST_OBJECT_UNLOCK(parse);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

static void gst_zok_parse_get_property(GObject* object, guint id, GValue* value,
                                       GParamSpec* pspec) {
  GstZokParse* parse = GST_ZOK_PARSE(object);
  switch (id) {
    case PROP_FRAMERATE:
      GST_OBJECT_LOCK(parse);
      gst_value_set_fraction(value, parse->fps_n, parse->fps_d);
      GST_OBJECT_UNLOCK(parse);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

static void gst_zok_parse_class_init(GstZokParseClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseParseClass* parse_class = GST_BASE_PARSE_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(zok_parse_debug, "zokparse", 0, "ZOK stream parser");

  object_class->set_property = gst_zok_parse_set_property;
  object_class->get_property = gst_zok_parse_get_property;
  g_object_class_install_property(
      object_class, PROP_FRAMERATE,
      gst_param_spec_fraction("framerate", "Frame rate",
                              "Frame rate of the stream when the upstream caps give none", 0, 1,
                              G_MAXINT, 1, default_fps_n, default_fps_d,
                              GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "ZOK stream parser", "Codec/Parser/Video",
      "Splits a stream of ZOK frames into frames by their headers", "ZOK developers");

  parse_class->start = gst_zok_parse_start;
  parse_class->set_sink_caps = gst_zok_parse_set_sink_caps;
  parse_class->handle_frame = gst_zok_parse_handle_frame;
}

static void gst_zok_parse_init(GstZokParse* parse) {
  parse->fps_n = default_fps_n;
  parse->fps_d = default_fps_d;
  parse->upstream_fps_d = 1;
  GST_PAD_SET_ACCEPT_INTERSECT(GST_BASE_PARSE_SINK_PAD(parse));
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_BASE_PARSE_SINK_PAD(parse));
}
