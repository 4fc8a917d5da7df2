// SPDX-License-Identifier: BSD-2-Clause
// zokparse: a stream of ZOK frames back to back (as `zok encode` writes them) cut into one
// buffer per frame by the frames' headers, finding the next frame again after damage. A frame
// lost to damage keeps its place on the timeline: the frames after it keep their timestamps.
#include <gst/base/gstbaseparse.h>
#include <glib/gstdio.h>

#include <cstring>
#include <string>
#include <vector>

#include "stream_description.h"
#include "zok_gst.h"

GST_DEBUG_CATEGORY_STATIC(zok_parse_debug);
#define GST_CAT_DEFAULT zok_parse_debug

namespace {

// The shortest header and slice table of any format (8 slices).
constexpr int32_t smallest_header = 3 * 8 + 8;
// A tags file is one short line; anything longer is not one.
constexpr goffset largest_tags_file = 4096;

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

// Bytes skipped between two whole frames, in pieces: each begins either at a frame header
// that turned out damaged (a lost frame) or at bytes that begin no frame.
struct skipped_piece {
  guint64 offset;
  bool header;
  const char* why;  // for a header: what is wrong with its frame
};

// What the parser keeps besides the GObject fields.
struct parse_state {
  zok::gst::stream_description upstream;   // from the sink caps
  zok::gst::stream_description file;       // from the tags file beside the input
  zok::gst::stream_description from_tags;  // from upstream's tags (a Matroska track's)
  bool file_looked = false;
  int format_id = 0;  // of the caps last set; 0: none yet
  zok::gst::stream_description caps_description;
  GstClockTime frame_duration = GST_CLOCK_TIME_NONE;
  // The timeline, when the parser makes the timestamps (upstream sends bytes).
  bool bytes_segment = true;
  GstClockTime next_pts = 0;          // after the last frame pushed; NONE after a seek until a push
  int64_t frame_index = 0;            // frames pushed or lost since the start; -1 after a seek
  guint64 last_length = 0;            // of the last whole frame
  std::vector<skipped_piece> pieces;  // not yet counted
  guint64 skipped_end = 0;            // where the skipped bytes end
  int64_t pending_lost = 0;           // frames lost since the last frame pushed

  void restart() {
    next_pts = 0;
    frame_index = 0;
    last_length = 0;
    pieces.clear();
    pending_lost = 0;
    format_id = 0;
    file_looked = false;
  }
};

}  // namespace

struct GstZokParse {
  GstBaseParse parent;
  // property, under the object lock
  gint fps_n, fps_d;
  gboolean fps_set;  // set by the application: it comes before the tags file
  parse_state* state;
};

struct GstZokParseClass {
  GstBaseParseClass parent_class;
};

#define GST_ZOK_PARSE(obj) (reinterpret_cast<GstZokParse*>(obj))

G_DEFINE_TYPE(GstZokParse, gst_zok_parse, GST_TYPE_BASE_PARSE)

// A .zok stream, or the track a Matroska demuxer gives for the codec id V_ZOK (one frame a
// buffer), whose frames the parser describes as any ZOK stream's.
static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-zok; video/x-unknown, codec-id = (string) V_ZOK"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-zok, width = (int) [ 160, 1920 ], height = (int) [ 120, 1080 ], "
                    "framerate = (fraction) [ 0/1, MAX ], parsed = (boolean) true"));

static gboolean gst_zok_parse_start(GstBaseParse* base) {
  GstZokParse* parse = GST_ZOK_PARSE(base);
  parse->state->restart();
  parse->state->bytes_segment = true;
  gst_base_parse_set_min_frame_size(base, smallest_header);
  return TRUE;
}

static gboolean gst_zok_parse_set_sink_caps(GstBaseParse* base, GstCaps* caps) {
  GstZokParse* parse = GST_ZOK_PARSE(base);
  parse->state->upstream = zok::gst::description_from_caps(gst_caps_get_structure(caps, 0));
  parse->state->format_id = 0;  // caps again with the next frame
  return TRUE;
}

// The tags file `zok encode` writes beside a .zok file ("NAME.zok.y4mtags"), found through
// the location upstream reports; read once per stream.
static void read_tags_file(GstZokParse* parse) {
  parse_state& st = *parse->state;
  if (st.file_looked) return;
  st.file_looked = true;
  st.file = {};
  GstQuery* query = gst_query_new_uri();
  gchar* uri = nullptr;
  if (gst_pad_peer_query(GST_BASE_PARSE_SINK_PAD(parse), query)) gst_query_parse_uri(query, &uri);
  gst_query_unref(query);
  gchar* location = uri != nullptr ? g_filename_from_uri(uri, nullptr, nullptr) : nullptr;
  g_free(uri);
  if (location == nullptr) return;
  const std::string path = std::string(location) + ".y4mtags";
  g_free(location);
  GStatBuf info;
  if (g_stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return;
  gchar* text = nullptr;
  gsize length = 0;
  if (info.st_size > largest_tags_file ||
      !g_file_get_contents(path.c_str(), &text, &length, nullptr)) {
    GST_ELEMENT_WARNING(parse, STREAM, FORMAT,
                        ("Cannot read the stream's tags file %s.", path.c_str()),
                        ("a tags file is one short line of text"));
    g_free(text);
    return;
  }
  std::vector<std::string> broken;
  st.file = zok::gst::description_from_tags_file(std::string(text, length), &broken);
  g_free(text);
  for (const std::string& token : broken) {
    GST_ELEMENT_WARNING(parse, STREAM, FORMAT,
                        ("The stream's tags file %s has a broken tag '%s'; it is left out.",
                         path.c_str(), token.c_str()),
                        (nullptr));
  }
  GST_DEBUG_OBJECT(parse, "tags file %s read", path.c_str());
}

static void update_caps(GstZokParse* parse, const zok::format& f) {
  parse_state& st = *parse->state;
  read_tags_file(parse);
  zok::gst::stream_description d = st.upstream;
  GST_OBJECT_LOCK(parse);
  const gint fps_n = parse->fps_n, fps_d = parse->fps_d;
  const bool fps_set = parse->fps_set;
  GST_OBJECT_UNLOCK(parse);
  if (fps_set && !d.has_rate()) d.fps_n = fps_n, d.fps_d = fps_d;
  d.fill_from(st.from_tags);
  d.fill_from(st.file);
  // Frames that come with their own timestamps (a demuxer's) keep them: no rate is assumed.
  if (!d.has_rate() && st.bytes_segment) d.fps_n = fps_n, d.fps_d = fps_d;
  if (st.format_id == f.format_id && st.caps_description == d) return;
  GstCaps* caps = gst_caps_new_simple(
      zok::gst::frame_media_type, "width", G_TYPE_INT, f.width, "height", G_TYPE_INT, f.height,
      "framerate", GST_TYPE_FRACTION, 0, 1, "parsed", G_TYPE_BOOLEAN, TRUE, nullptr);
  zok::gst::description_to_caps(d, gst_caps_get_structure(caps, 0));
  gst_pad_set_caps(GST_BASE_PARSE_SRC_PAD(parse), caps);
  gst_caps_unref(caps);
  gst_base_parse_set_frame_rate(GST_BASE_PARSE(parse), d.fps_n, d.fps_d, 0, 0);
  // The codec's name for players and gst-discoverer, which know no name for these caps.
  GstTagList* tags = gst_tag_list_new(GST_TAG_VIDEO_CODEC, "ZOK", nullptr);
  gst_base_parse_merge_tags(GST_BASE_PARSE(parse), tags, GST_TAG_MERGE_REPLACE);
  gst_tag_list_unref(tags);
  st.frame_duration = d.has_rate()
                          ? gst_util_uint64_scale(GST_SECOND, guint64(d.fps_d), guint64(d.fps_n))
                          : GST_CLOCK_TIME_NONE;
  st.format_id = f.format_id;
  st.caps_description = d;
}

static void close_skipped(GstZokParse* parse, guint64 end, guint64 next_length);

// Bytes from `offset` on are skipped; `header` when they begin at a frame header. A piece
// that ends here is counted at once where the length of a frame is known, so that a long
// run of damage is reported as the parser goes.
static void note_skip(GstZokParse* parse, guint64 offset, gint bytes, bool header,
                      const char* why = nullptr) {
  parse_state& st = *parse->state;
  if (header || st.pieces.empty() || offset != st.skipped_end) {
    bool countable = st.last_length > 0;
    for (const skipped_piece& p : st.pieces) countable = countable || p.header;
    if (!st.pieces.empty() && countable) close_skipped(parse, offset, 0);
    st.pieces.push_back({offset, header, why});
  }
  st.skipped_end = offset + guint64(bytes);
}

// Counts the frames lost in the pieces skipped before `end`: one for each damaged frame
// header, and for bytes that begin no frame (a header destroyed) as many frames as their
// length makes at the length of the frames around them. One warning for each.
static void close_skipped(GstZokParse* parse, guint64 end, guint64 next_length) {
  parse_state& st = *parse->state;
  if (st.pieces.empty()) return;
  const guint64 typical = st.last_length > 0 ? st.last_length : next_length;
  int64_t lost = st.pending_lost;
  for (size_t i = 0; i < st.pieces.size(); ++i) {
    const skipped_piece& p = st.pieces[i];
    const guint64 piece_end = i + 1 < st.pieces.size() ? st.pieces[i + 1].offset : end;
    const guint64 bytes = piece_end > p.offset ? piece_end - p.offset : 0;
    const int64_t frames = p.header      ? 1
                           : typical > 0 ? int64_t((bytes + typical / 2) / typical)
                                         : 0;
    if (frames == 0) {
      GST_DEBUG_OBJECT(parse, "skipped %" G_GUINT64_FORMAT " bytes at %" G_GUINT64_FORMAT, bytes,
                       p.offset);
    }
    for (int64_t k = 0; k < frames; ++k) {
      std::string where;
      if (st.frame_index >= 0) where = "frame " + std::to_string(st.frame_index + lost + k) + ", ";
      if (st.bytes_segment && GST_CLOCK_TIME_IS_VALID(st.next_pts) &&
          GST_CLOCK_TIME_IS_VALID(st.frame_duration)) {
        const GstClockTime t = st.next_pts + GstClockTime(lost + k) * st.frame_duration;
        gchar* time = g_strdup_printf("%" GST_TIME_FORMAT ", ", GST_TIME_ARGS(t));
        where += time;
        g_free(time);
      }
      GST_ELEMENT_WARNING(
          parse, STREAM, DECODE, ("Dropped a damaged ZOK frame."),
          ("%sbytes %" G_GUINT64_FORMAT " to %" G_GUINT64_FORMAT "%s: %s", where.c_str(), p.offset,
           piece_end, frames > 1 ? " (as long as several frames)" : "",
           p.header ? p.why : "no frame header"));
    }
    lost += frames;
  }
  st.pieces.clear();
  st.pending_lost = lost;
}

static GstFlowReturn gst_zok_parse_handle_frame(GstBaseParse* base, GstBaseParseFrame* frame,
                                                gint* skipsize) {
  GstZokParse* parse = GST_ZOK_PARSE(base);
  parse_state& st = *parse->state;
  const bool draining = GST_BASE_PARSE_DRAINING(base);
  GstMapInfo map;
  if (!gst_buffer_map(frame->buffer, &map, GST_MAP_READ)) return GST_FLOW_ERROR;
  const uint8_t* bytes = map.data;
  const size_t size = map.size;
  const guint64 offset = frame->offset;
  auto finish = [&](GstFlowReturn r) {
    gst_buffer_unmap(frame->buffer, &map);
    return r;
  };
  auto skip = [&](size_t n, bool header, const char* why = nullptr) {
    note_skip(parse, offset, gint(n), header, why);
    *skipsize = gint(n);
    return finish(GST_FLOW_OK);
  };
  auto need = [&](size_t bytes_needed, const char* why) {
    // Wait for more data; at the end of the stream the rest cannot be a frame.
    if (!draining) {
      gst_base_parse_set_min_frame_size(base, guint(bytes_needed));
      return finish(GST_FLOW_OK);
    }
    // A few bytes that do not begin a frame header are just left over.
    note_skip(parse, offset, gint(size), size >= 4 && starts_frame(bytes), why);
    close_skipped(parse, offset + size, 0);
    *skipsize = gint(size);
    return finish(GST_FLOW_OK);
  };

  if (size < 4) return need(smallest_header, nullptr);
  const size_t start = find_frame_start(bytes, size, 0);
  if (start > 0) return skip(start, false);
  const zok::result<zok::frame_info> info = zok::probe({bytes, size});
  const zok::format& f = *zok::find_format_id(bytes[3]);
  switch (info.err) {
    case zok::error::none: break;
    case zok::error::frame_too_short:
      return need(size_t(f.header_size), "the stream ends inside its header");
    case zok::error::frame_truncated: {
      // A frame whose slice table reaches past the data. At the end of the stream, another
      // frame header inside it means this one was cut short: resume there.
      if (draining) {
        for (size_t at = find_frame_start(bytes, size, 4); at + 4 <= size;
             at = find_frame_start(bytes, size, at + 1)) {
          if (header_at(bytes, size, at)) return skip(at, true, "cut short");
        }
      }
      int32_t length = 0;
      for (int i = 0; i < 3; ++i) length = length << 8 | bytes[4 + 3 * f.slice_count + i];
      return need(size_t(length), "the stream ends inside it");
    }
    default:
      // A damaged header, or "ZOK" inside other data: look further on.
      return skip(1, true, zok::message(info.err));
  }
  const size_t length = size_t(info.value.byte_count);
  // A frame cut short and followed by the next one: the next frame's header begins inside
  // the length this one claims.
  for (size_t at = find_frame_start(bytes, size, 4); at < length && at + 4 <= size;
       at = find_frame_start(bytes, size, at + 1)) {
    if (header_at(bytes, size, at)) return skip(at, true, "cut short: the next frame begins in it");
  }
  gst_buffer_unmap(frame->buffer, &map);
  update_caps(parse, f);
  close_skipped(parse, offset, length);
  const int64_t lost = st.pending_lost;
  st.pending_lost = 0;
  if (st.frame_index >= 0) st.frame_index += lost;
  if (lost > 0 && st.bytes_segment && GST_CLOCK_TIME_IS_VALID(st.next_pts) &&
      GST_CLOCK_TIME_IS_VALID(st.frame_duration)) {
    // The base class would stamp this frame right after the last one: move it, and so every
    // frame after it, past the lost frames.
    frame->buffer = gst_buffer_make_writable(frame->buffer);
    const GstClockTime pts = st.next_pts + GstClockTime(lost) * st.frame_duration;
    GST_BUFFER_PTS(frame->buffer) = pts;
    GST_BUFFER_DTS(frame->buffer) = pts;
  }
  st.last_length = length;
  if (st.frame_index >= 0) ++st.frame_index;
  GST_BUFFER_FLAG_UNSET(frame->buffer, GST_BUFFER_FLAG_DELTA_UNIT);
  gst_base_parse_set_min_frame_size(base, smallest_header);
  return gst_base_parse_finish_frame(base, frame, gint(length));
}

static GstFlowReturn gst_zok_parse_pre_push_frame(GstBaseParse* base, GstBaseParseFrame* frame) {
  parse_state& st = *GST_ZOK_PARSE(base)->state;
  const GstBuffer* b = frame->buffer;
  if (GST_BUFFER_PTS_IS_VALID(b) && GST_BUFFER_DURATION_IS_VALID(b))
    st.next_pts = GST_BUFFER_PTS(b) + GST_BUFFER_DURATION(b);
  else
    st.next_pts = GST_CLOCK_TIME_NONE;
  // What the base class does for a parser without this function.
  frame->flags |= GST_BASE_PARSE_FRAME_FLAG_CLIP;
  return GST_FLOW_OK;
}

static gboolean gst_zok_parse_sink_event(GstBaseParse* base, GstEvent* event) {
  GstZokParse* parse = GST_ZOK_PARSE(base);
  parse_state& st = *parse->state;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_SEGMENT: {
      const GstSegment* segment = nullptr;
      gst_event_parse_segment(event, &segment);
      st.bytes_segment = segment->format == GST_FORMAT_BYTES;
      break;
    }
    case GST_EVENT_FLUSH_STOP:
      // A seek: the base class finds the time of the next frame; the count of frames is lost.
      st.next_pts = GST_CLOCK_TIME_NONE;
      st.frame_index = -1;
      st.pieces.clear();
      st.pending_lost = 0;
      break;
    case GST_EVENT_STREAM_START: st.restart(); break;
    case GST_EVENT_TAG: {
      GstTagList* tags = nullptr;
      gst_event_parse_tag(event, &tags);
      zok::gst::stream_description d = st.from_tags;
      if (zok::gst::description_from_tags(tags, &d) && !(d == st.from_tags)) {
        st.from_tags = d;
        st.format_id = 0;  // caps again with the next frame
      }
      break;
    }
    case GST_EVENT_EOS: {
      const gboolean r = GST_BASE_PARSE_CLASS(gst_zok_parse_parent_class)->sink_event(base, event);
      close_skipped(parse, st.skipped_end, 0);
      return r;
    }
    default: break;
  }
  return GST_BASE_PARSE_CLASS(gst_zok_parse_parent_class)->sink_event(base, event);
}

static void gst_zok_parse_set_property(GObject* object, guint id, const GValue* value,
                                       GParamSpec* pspec) {
  GstZokParse* parse = GST_ZOK_PARSE(object);
  switch (id) {
    case PROP_FRAMERATE:
      GST_OBJECT_LOCK(parse);
      parse->fps_n = gst_value_get_fraction_numerator(value);
      parse->fps_d = gst_value_get_fraction_denominator(value);
      parse->fps_set = TRUE;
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

static void gst_zok_parse_finalize(GObject* object) {
  delete GST_ZOK_PARSE(object)->state;
  G_OBJECT_CLASS(gst_zok_parse_parent_class)->finalize(object);
}

static void gst_zok_parse_class_init(GstZokParseClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstBaseParseClass* parse_class = GST_BASE_PARSE_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(zok_parse_debug, "zokparse", 0, "ZOK stream parser");

  object_class->set_property = gst_zok_parse_set_property;
  object_class->get_property = gst_zok_parse_get_property;
  object_class->finalize = gst_zok_parse_finalize;
  g_object_class_install_property(
      object_class, PROP_FRAMERATE,
      gst_param_spec_fraction(
          "framerate", "Frame rate",
          "Frame rate of the stream when the upstream caps give none; when not set, the rate "
          "in the tags file beside a .zok file (NAME.zok.y4mtags), else 30000/1001 as zok "
          "decode assumes",
          0, 1, G_MAXINT, 1, zok::gst::default_fps_n, zok::gst::default_fps_d,
          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS)));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "ZOK stream parser", "Codec/Parser/Video",
      "Splits a stream of ZOK frames into frames by their headers", "ZOK developers");

  parse_class->start = gst_zok_parse_start;
  parse_class->set_sink_caps = gst_zok_parse_set_sink_caps;
  parse_class->handle_frame = gst_zok_parse_handle_frame;
  parse_class->pre_push_frame = gst_zok_parse_pre_push_frame;
  parse_class->sink_event = gst_zok_parse_sink_event;
}

static void gst_zok_parse_init(GstZokParse* parse) {
  parse->fps_n = zok::gst::default_fps_n;
  parse->fps_d = zok::gst::default_fps_d;
  parse->state = new parse_state;
  GST_PAD_SET_ACCEPT_INTERSECT(GST_BASE_PARSE_SINK_PAD(parse));
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_BASE_PARSE_SINK_PAD(parse));
}
