// SPDX-License-Identifier: BSD-2-Clause
// zokdec: ZOK frames in, raw YUY2, UYVY, v210, Y210, BGR or BGRx pictures out at the chosen
// decode size, the slices of a frame decoded by one, two or four calls at once. The output caps
// describe the stream as far as upstream caps, a Matroska track's tags or the buffers'
// durations tell it.
#include <gst/video/gstvideodecoder.h>

#include <memory>
#include <string>

#include "slice_pool.h"
#include "stream_description.h"
#include "zok_gst.h"

// Decodes ZOK frames, one per input buffer, into raw pictures on top of GStreamer's video decoder
// base class. set_format only keeps the input caps: the output caps wait until handle_frame has
// probed a frame, because the data itself tells the format. A new format id, a new decode size or
// a reconfigure request from downstream then makes negotiate_output choose raw format, layout and
// caps again before a buffer is allocated. The properties are shared with application threads and
// read under the object lock once per frame.
GST_DEBUG_CATEGORY_STATIC(zok_dec_debug);
#define GST_CAT_DEFAULT zok_dec_debug

namespace {

enum decode_size {
  SIZE_FULL,
  SIZE_HALF,
  SIZE_QUARTER,
  SIZE_FIRST_FIELD,
  SIZE_SECOND_FIELD,
  SIZE_EIGHTH
};

// The output caps and the decode call both use these flags, which keeps the negotiated picture
// size equal to the decoded one. Leaving out the first-field flag in a single-field decode selects
// the second field.
uint32_t size_flags(int size) {
  switch (size) {
    case SIZE_HALF: return ZOK_DECODE_HALF_WIDTH;
    case SIZE_QUARTER: return ZOK_DECODE_QUARTER;
    case SIZE_FIRST_FIELD:
      return ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD;
    case SIZE_SECOND_FIELD: return ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD;
    case SIZE_EIGHTH: return ZOK_DECODE_EIGHTH;
    default: return 0;
  }
}

// The slice-range selectors of n calls that together decode a whole frame.
constexpr int ranges_of_two[2] = {ZOK_SLICES_FIRST_HALF, ZOK_SLICES_SECOND_HALF};
// Together the entries must cover every slice once: a gap would leave part of the picture
// unwritten, and an overlap would let two calls write the same macroblocks.
constexpr int ranges_of_four[4] = {ZOK_SLICES_FIRST_QUARTER, ZOK_SLICES_SECOND_QUARTER,
                                   ZOK_SLICES_THIRD_QUARTER, ZOK_SLICES_FOURTH_QUARTER};

enum { PROP_0, PROP_SIZE, PROP_THREADS };

// The threads property: 0 chooses from the machine's cores.
constexpr gint threads_auto = 0;

// 4 from four cores up, 2 from two or three, else 1: the splits the slice ranges allow.
int machine_threads() {
  const guint cores = g_get_num_processors();
  return cores >= 4 ? 4 : cores >= 2 ? 2 : 1;
}

// What the decoder keeps besides the GObject fields.
struct dec_state {
  bool have_caps = false;                       // upstream sent caps
  zok::gst::stream_description from_caps;       // what they say of the stream
  zok::gst::stream_description from_tags;       // what the track's tags say
  gint duration_fps_n = 0, duration_fps_d = 1;  // from the first frame's duration
  int64_t received = 0, decoded = 0, damaged = 0;
  std::string first_damage;
};

}  // namespace

struct GstZokDec {
  GstVideoDecoder parent;
  // properties, under the object lock
  gint size;     // decode_size
  gint threads;  // 1, 2 or 4, or threads_auto
  // streaming state
  GstVideoCodecState* input_state;
  int format_id;    // of the frames the output caps were made for; 0: none yet
  int output_size;  // the decode size they were made for
  int layout;
  zok::gst::slice_pool* pool;
  dec_state* state;
};

struct GstZokDecClass {
  GstVideoDecoderClass parent_class;
};

#define GST_ZOK_DEC(obj) (reinterpret_cast<GstZokDec*>(obj))

G_DEFINE_TYPE(GstZokDec, gst_zok_dec, GST_TYPE_VIDEO_DECODER)

GType gst_zok_dec_size_get_type(void) {
  static gsize type = 0;
  // The registration keeps a pointer to this table and makes no copy, hence the static storage.
  static const GEnumValue values[] = {
      {SIZE_FULL, "Full size", "full"},
      {SIZE_HALF, "Half width (W/2 x H)", "half"},
      {SIZE_QUARTER, "Quarter size (W/2 x H/2)", "quarter"},
      {SIZE_FIRST_FIELD, "First field at quarter size (W/2 x H/2)", "first-field"},
      {SIZE_SECOND_FIELD, "Second field at quarter size (W/2 x H/2)", "second-field"},
      {SIZE_EIGHTH, "Eighth size DC thumbnail (W/8 x H/8)", "eighth"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstZokDecSize", values));
  }
  return GType(type);
}

GType gst_zok_dec_threads_get_type(void) {
  static gsize type = 0;
  static const GEnumValue values[] = {
      {threads_auto, "From the machine's cores: 4 from four up, 2 from two or three, else 1",
       "auto"},
      {1, "One call decodes the whole frame", "1"},
      {2, "Two calls at once, one for each half of the slices", "2"},
      {4, "Four calls at once, one for each quarter of the slices", "4"},
      {0, nullptr, nullptr}};
  if (g_once_init_enter(&type)) {
    g_once_init_leave(&type, g_enum_register_static("GstZokDecThreads", values));
  }
  return GType(type);
}

// handle_frame takes a buffer for one whole frame, so video/x-zok is accepted only when marked as
// parsed.
static GstStaticPadTemplate sink_template =
    GST_STATIC_PAD_TEMPLATE("sink", GST_PAD_SINK, GST_PAD_ALWAYS,
                            GST_STATIC_CAPS("video/x-zok, parsed = (boolean) true; "
                                            "video/x-unknown, codec-id = (string) V_ZOK"));

// The lower bounds are those of the smallest decode: 160x120 at eighth size gives 160/8 = 20 by
// 120/8 = 15.
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) " ZOK_GST_RAW_FORMATS
                    ", width = (int) [ 20, 1920 ], height = (int) [ 15, 1080 ], "
                    "framerate = (fraction) [ 0/1, MAX ]"));

static gboolean gst_zok_dec_set_format(GstVideoDecoder* decoder, GstVideoCodecState* state) {
  GstZokDec* dec = GST_ZOK_DEC(decoder);
  if (dec->input_state != nullptr) gst_video_codec_state_unref(dec->input_state);
  dec->input_state = gst_video_codec_state_ref(state);
  dec->state->have_caps = true;
  dec->state->from_caps = zok::gst::description_from_caps(gst_caps_get_structure(state->caps, 0));
  dec->format_id = 0;  // negotiate again with the next frame
  return TRUE;
}

// What is known of the stream: the upstream caps first, then the track's tags, then the
// frame rate the buffers' durations give.
static zok::gst::stream_description stream_of(GstZokDec* dec) {
  const dec_state& st = *dec->state;
  zok::gst::stream_description d = st.from_caps;
  d.fill_from(st.from_tags);
  if (!d.has_rate() && st.duration_fps_n > 0)
    d.fps_n = st.duration_fps_n, d.fps_d = st.duration_fps_d;
  return d;
}

// Sets the output caps for frames of format f at the decode size: the raw format downstream
// prefers (YUY2 when it does not mind), the picture size of the decode, the stream's frame
// rate, and an aspect ratio and interlacing that fit the decoded picture. YUY2 carries the
// stream's YCbCr colorimetry (its matrix where known, else BT.709 from 720 lines and BT.601
// below, as the tool assumes); RGB takes downstream's colorimetry where it names one.
static gboolean negotiate_output(GstZokDec* dec, const zok::format& f, int size) {
  GstVideoDecoder* decoder = GST_VIDEO_DECODER(dec);
  const zok::picture_size out = zok::decoded_size(f, size_flags(size));
  const zok::gst::stream_description stream = stream_of(dec);
  const GstVideoColorMatrix matrix = stream.matrix != GST_VIDEO_COLOR_MATRIX_UNKNOWN ? stream.matrix
                                     : f.height >= 720 ? GST_VIDEO_COLOR_MATRIX_BT709
                                                       : GST_VIDEO_COLOR_MATRIX_BT601;
  const GstVideoColorimetry ycbcr = zok::gst::ycbcr_colorimetry(matrix);
  gchar* ycbcr_text = gst_video_colorimetry_to_string(&ycbcr);

  GstCaps* templ = gst_pad_get_pad_template_caps(GST_VIDEO_DECODER_SRC_PAD(dec));
  GstCaps* peer = gst_pad_peer_query_caps(GST_VIDEO_DECODER_SRC_PAD(dec), templ);
  gst_caps_unref(templ);
  GstVideoFormat format = GST_VIDEO_FORMAT_YUY2;
  GstVideoColorimetry colorimetry{};
  bool named_colorimetry = false;
  bool takes_ycbcr = true;  // downstream accepts the stream's YCbCr colorimetry
  gchar* colorimetry_text = nullptr;
  if (!gst_caps_is_empty(peer)) {
    peer = gst_caps_truncate(peer);
    peer = gst_caps_make_writable(peer);
    GstStructure* s = gst_caps_get_structure(peer, 0);
    gst_structure_fixate_field_string(s, "format", "YUY2");
    if (const gchar* name = gst_structure_get_string(s, "format")) {
      format = gst_video_format_from_string(name);
    }
    if (const GValue* named = gst_structure_get_value(s, "colorimetry")) {
      GValue ours = G_VALUE_INIT;
      g_value_init(&ours, G_TYPE_STRING);
      g_value_set_string(&ours, ycbcr_text);
      takes_ycbcr = gst_value_intersect(nullptr, named, &ours);
      g_value_unset(&ours);
      gst_structure_fixate_field(s, "colorimetry");
      named_colorimetry = zok::gst::caps_colorimetry(s, &colorimetry);
      if (named_colorimetry)
        colorimetry_text = g_strdup(gst_structure_get_string(s, "colorimetry"));
    }
  }
  gst_caps_unref(peer);
  const int layout = zok::gst::layout_for(format, named_colorimetry ? &colorimetry : nullptr,
                                          f.height, matrix, stream.rgb_range);
  if (layout < 0) {
    g_free(colorimetry_text);
    g_free(ycbcr_text);
    return FALSE;
  }

  GstVideoCodecState* state =
      gst_video_decoder_set_output_state(decoder, format, out.width, out.height, nullptr);
  GstVideoInfo* info = &state->info;
  GST_VIDEO_INFO_FPS_N(info) = stream.has_rate() ? stream.fps_n : 0;
  GST_VIDEO_INFO_FPS_D(info) = stream.has_rate() ? stream.fps_d : 1;
  gint par_n = stream.has_par() ? stream.par_n : 1, par_d = stream.has_par() ? stream.par_d : 1;
  GST_VIDEO_INFO_INTERLACE_MODE(info) =
      stream.interlace_known ? stream.interlace : GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
  GST_VIDEO_INFO_FIELD_ORDER(info) =
      GST_VIDEO_INFO_INTERLACE_MODE(info) == GST_VIDEO_INTERLACE_MODE_INTERLEAVED
          ? stream.field_order
          : GST_VIDEO_FIELD_ORDER_UNKNOWN;
  if (size == SIZE_HALF) {
    // Half the width, the same display shape: the pixels are twice as wide.
    gst_util_fraction_multiply(par_n, par_d, 2, 1, &par_n, &par_d);
  } else if (size != SIZE_FULL) {
    // Quarter size, one field and the thumbnail hold no interlaced lines.
    GST_VIDEO_INFO_INTERLACE_MODE(info) = GST_VIDEO_INTERLACE_MODE_PROGRESSIVE;
    GST_VIDEO_INFO_FIELD_ORDER(info) = GST_VIDEO_FIELD_ORDER_UNKNOWN;
  }
  GST_VIDEO_INFO_PAR_N(info) = par_n;
  GST_VIDEO_INFO_PAR_D(info) = par_d;
  const char* keep_text = nullptr;  // downstream's own colorimetry words
  if (GST_VIDEO_FORMAT_INFO_IS_RGB(info->finfo)) {
    info->colorimetry.range = zok::gst::layout_is_studio(layout) ? GST_VIDEO_COLOR_RANGE_16_235
                                                                 : GST_VIDEO_COLOR_RANGE_0_255;
    // Keep downstream's own words, which for RGB name the matrix the layout used.
    keep_text = colorimetry_text;
  } else if (takes_ycbcr) {
    info->colorimetry = ycbcr;
  } else if (named_colorimetry) {
    // Downstream insists on another one: its words, as the decoder cannot convert.
    info->colorimetry = colorimetry;
    keep_text = colorimetry_text;
  }
  state->caps = gst_video_info_to_caps(info);
  if (keep_text != nullptr)
    gst_caps_set_simple(state->caps, "colorimetry", G_TYPE_STRING, keep_text, nullptr);
  g_free(colorimetry_text);
  g_free(ycbcr_text);
  gst_video_codec_state_unref(state);
  dec->layout = layout;
  GST_DEBUG_OBJECT(dec, "format %d, output %dx%d %s, layout %d", f.format_id, out.width, out.height,
                   gst_video_format_to_string(format), layout);
  return gst_video_decoder_negotiate(decoder);
}

static GstFlowReturn gst_zok_dec_handle_frame(GstVideoDecoder* decoder, GstVideoCodecFrame* frame) {
  GstZokDec* dec = GST_ZOK_DEC(decoder);
  GST_OBJECT_LOCK(dec);
  const int size = dec->size;
  const int threads = dec->threads == threads_auto ? machine_threads() : dec->threads;
  GST_OBJECT_UNLOCK(dec);
  const uint32_t flags = size_flags(size);
  dec_state& st = *dec->state;

  GstMapInfo in;
  if (!gst_buffer_map(frame->input_buffer, &in, GST_MAP_READ)) {
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  const std::span<const uint8_t> bytes(in.data, in.size);
  const zok::result<zok::frame_info> info = zok::probe(bytes, flags);
  GstFlowReturn ret = GST_FLOW_OK;
  if (!st.have_caps && (!info || size_t(info.value.byte_count) != in.size)) {
    // No caps and no frame per buffer: bytes straight from a file.
    gst_buffer_unmap(frame->input_buffer, &in);
    gst_video_decoder_drop_frame(decoder, frame);
    GST_ELEMENT_ERROR(dec, STREAM, WRONG_TYPE,
                      ("zokdec takes one whole ZOK frame per buffer, and its input is not cut "
                       "into frames: put zokparse before it (filesrc ! zokparse ! zokdec)."),
                      ("a buffer of %" G_GSIZE_FORMAT " bytes without caps: %s", in.size,
                       info ? "not exactly one frame" : zok::message(info.err)));
    return GST_FLOW_ERROR;
  }
  ++st.received;
  // The first frame's duration gives a rate where nothing else does.
  if (st.received == 1 &&
      zok::gst::rate_from_duration(frame->duration, &st.duration_fps_n, &st.duration_fps_d)) {
    GST_DEBUG_OBJECT(dec, "the first frame's duration makes %d/%d frames per second",
                     st.duration_fps_n, st.duration_fps_d);
  }
  if (!info) {
    gst_buffer_unmap(frame->input_buffer, &in);
    if (st.damaged++ == 0) st.first_damage = zok::message(info.err);
    // One warning per damaged frame; the base class's error count (max-errors) decides
    // when damage ends the stream.
    GST_ELEMENT_WARNING(dec, STREAM, DECODE, ("Damaged ZOK frame dropped."),
                        ("%s (%" G_GSIZE_FORMAT " bytes)", zok::message(info.err), in.size));
    GST_VIDEO_DECODER_ERROR(dec, 1, STREAM, DECODE, ("Too many damaged ZOK frames."),
                            ("%s", zok::message(info.err)), ret);
    gst_video_decoder_drop_frame(decoder, frame);
    return ret;
  }
  const zok::format& f = *zok::find_format_id(info.value.format_id);
  if (dec->format_id != f.format_id || dec->output_size != size ||
      gst_pad_check_reconfigure(GST_VIDEO_DECODER_SRC_PAD(dec))) {
    if (!negotiate_output(dec, f, size)) {
      gst_buffer_unmap(frame->input_buffer, &in);
      gst_video_decoder_drop_frame(decoder, frame);
      GST_ELEMENT_ERROR(dec, CORE, NEGOTIATION, (nullptr),
                        ("no output caps for %dx%d", info.value.width, info.value.height));
      return GST_FLOW_NOT_NEGOTIATED;
    }
    dec->format_id = f.format_id;
    dec->output_size = size;
  }
  gboolean qos = TRUE;
  g_object_get(dec, "qos", &qos, nullptr);  // the base class's property
  if (qos && gst_video_decoder_get_max_decode_time(decoder, frame) < 0) {
    // Late already: the base class counts the drop and tells upstream.
    gst_buffer_unmap(frame->input_buffer, &in);
    return gst_video_decoder_drop_frame(decoder, frame);
  }

  ret = gst_video_decoder_allocate_output_frame(decoder, frame);
  if (ret != GST_FLOW_OK) {
    gst_buffer_unmap(frame->input_buffer, &in);
    gst_video_decoder_drop_frame(decoder, frame);
    return ret;
  }
  GstVideoCodecState* state = gst_video_decoder_get_output_state(decoder);
  GstVideoFrame picture;
  const gboolean mapped =
      gst_video_frame_map(&picture, &state->info, frame->output_buffer, GST_MAP_WRITE);
  gst_video_codec_state_unref(state);
  if (!mapped) {
    gst_buffer_unmap(frame->input_buffer, &in);
    gst_video_decoder_drop_frame(decoder, frame);
    return GST_FLOW_ERROR;
  }
  zok::gst::decode_target out(zok::gst::plane_bytes<uint8_t>(&picture),
                              GST_VIDEO_FRAME_PLANE_STRIDE(&picture, 0), dec->layout,
                              GST_VIDEO_FRAME_WIDTH(&picture), GST_VIDEO_FRAME_HEIGHT(&picture));
  zok::error err = zok::error::none;
  if (threads <= 1) {
    err = out.decode(bytes, flags);
  } else {
    // Complementary slice ranges write different macroblocks of the one picture.
    const int* ranges = threads >= 4 ? ranges_of_four : ranges_of_two;
    const int calls = threads >= 4 ? 4 : 2;
    zok::error errors[4] = {};
    if (dec->pool == nullptr || dec->pool->helpers() < calls - 1) {
      delete dec->pool;
      dec->pool = new zok::gst::slice_pool(calls - 1);
    }
    dec->pool->run(
        calls, [&](int i) { errors[i] = out.decode(bytes, flags | ZOK_DECODE_SLICES(ranges[i])); });
    for (int i = 0; i < calls; ++i) {
      if (errors[i] != zok::error::none) err = errors[i];
    }
  }
  if (err == zok::error::none) out.finish();
  gst_video_frame_unmap(&picture);
  gst_buffer_unmap(frame->input_buffer, &in);
  if (err != zok::error::none) {
    if (st.damaged++ == 0) st.first_damage = zok::message(err);
    GST_ELEMENT_WARNING(dec, STREAM, DECODE, ("Damaged ZOK frame dropped."),
                        ("%s", zok::message(err)));
    GST_VIDEO_DECODER_ERROR(dec, 1, STREAM, DECODE, ("Cannot decode a ZOK frame."),
                            ("%s", zok::message(err)), ret);
    gst_video_decoder_drop_frame(decoder, frame);
    return ret;
  }
  ++st.decoded;
  return gst_video_decoder_finish_frame(decoder, frame);
}

// Tags that describe the stream (a Matroska track's, passed on by the demuxer) renegotiate
// when they change it; a stream whose frames were all damaged ends with an error.
static gboolean gst_zok_dec_sink_event(GstVideoDecoder* decoder, GstEvent* event) {
  GstZokDec* dec = GST_ZOK_DEC(decoder);
  dec_state& st = *dec->state;
  if (GST_EVENT_TYPE(event) == GST_EVENT_TAG) {
    GstTagList* tags = nullptr;
    gst_event_parse_tag(event, &tags);
    zok::gst::stream_description d = st.from_tags;
    if (zok::gst::description_from_tags(tags, &d) && !(d == st.from_tags)) {
      st.from_tags = d;
      dec->format_id = 0;
    }
  } else if (GST_EVENT_TYPE(event) == GST_EVENT_EOS && st.damaged > 0 && st.decoded == 0 &&
             st.damaged == st.received) {
    GST_ELEMENT_ERROR(dec, STREAM, DECODE,
                      ("No ZOK frame could be decoded: all %" G_GINT64_FORMAT
                       " frames of the stream were damaged.",
                       st.damaged),
                      ("the first: %s", st.first_damage.c_str()));
  }
  return GST_VIDEO_DECODER_CLASS(gst_zok_dec_parent_class)->sink_event(decoder, event);
}

static gboolean gst_zok_dec_start(GstVideoDecoder* decoder) {
  GstZokDec* dec = GST_ZOK_DEC(decoder);
  dec->format_id = 0;
  *dec->state = dec_state{};
  gst_video_decoder_set_packetized(decoder, TRUE);
  return TRUE;
}

// Released pointers are set to null, so the further call from finalize finds nothing left to
// release.
static gboolean gst_zok_dec_stop(GstVideoDecoder* decoder) {
  GstZokDec* dec = GST_ZOK_DEC(decoder);
  if (dec->input_state != nullptr) {
    gst_video_codec_state_unref(dec->input_state);
    dec->input_state = nullptr;
  }
  dec->format_id = 0;
  delete dec->pool;
  dec->pool = nullptr;
  return TRUE;
}

// The base class chooses and configures the pool first. The video meta option is added only if
// downstream announced that it understands the meta, since such buffers may have padded strides.
static gboolean gst_zok_dec_decide_allocation(GstVideoDecoder* decoder, GstQuery* query) {
  if (!GST_VIDEO_DECODER_CLASS(gst_zok_dec_parent_class)->decide_allocation(decoder, query)) {
    return FALSE;
  }
  // Downstream strides are fine: the decoder writes rows wherever the frame map puts them.
  GstBufferPool* pool = nullptr;
  if (gst_query_get_n_allocation_pools(query) > 0) {
    gst_query_parse_nth_allocation_pool(query, 0, &pool, nullptr, nullptr, nullptr);
  }
  if (pool != nullptr) {
    GstStructure* config = gst_buffer_pool_get_config(pool);
    if (gst_query_find_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr)) {
      gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    }
    gst_buffer_pool_set_config(pool, config);
    gst_object_unref(pool);
  }
  return TRUE;
}

static void gst_zok_dec_set_property(GObject* object, guint id, const GValue* value,
                                     GParamSpec* pspec) {
  GstZokDec* dec = GST_ZOK_DEC(object);
  switch (id) {
    case PROP_SIZE:
      GST_OBJECT_LOCK(dec);
      dec->size = g_value_get_enum(value);
      GST_OBJECT_UNLOCK(dec);
      break;
    case PROP_THREADS:
      GST_OBJECT_LOCK(dec);
      dec->threads = g_value_get_enum(value);
      GST_OBJECT_UNLOCK(dec);
      break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
}

static void gst_zok_dec_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZokDec* dec = GST_ZOK_DEC(object);
  GST_OBJECT_LOCK(dec);
  switch (id) {
    case PROP_SIZE: g_value_set_enum(value, dec->size); break;
    case PROP_THREADS: g_value_set_enum(value, dec->threads); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(dec);
}

static void gst_zok_dec_finalize(GObject* object) {
  gst_zok_dec_stop(GST_VIDEO_DECODER(object));
  delete GST_ZOK_DEC(object)->state;
  G_OBJECT_CLASS(gst_zok_dec_parent_class)->finalize(object);
}

static void gst_zok_dec_class_init(GstZokDecClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoDecoderClass* decoder_class = GST_VIDEO_DECODER_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(zok_dec_debug, "zokdec", 0, "ZOK decoder");

  object_class->set_property = gst_zok_dec_set_property;
  object_class->get_property = gst_zok_dec_get_property;
  object_class->finalize = gst_zok_dec_finalize;
  const auto flags =
      GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object_class, PROP_SIZE,
      g_param_spec_enum("size", "Decode size",
                        "Size of the decoded picture (the output caps follow it)",
                        gst_zok_dec_size_get_type(), SIZE_FULL, flags));
  g_object_class_install_property(
      object_class, PROP_THREADS,
      g_param_spec_enum("threads", "Threads",
                        "Calls that decode the slices of one frame at once: 1, 2 or 4 (the "
                        "slice ranges split a frame in halves or quarters), or auto: 4 from four "
                        "cores up, 2 from two or three, else 1",
                        gst_zok_dec_threads_get_type(), threads_auto, flags));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  gst_element_class_set_static_metadata(
      element_class, "ZOK video decoder", "Codec/Decoder/Video",
      "Decodes ZOK frames at full, half, quarter, single-field or eighth size", "ZOK developers");

  decoder_class->start = gst_zok_dec_start;
  decoder_class->stop = gst_zok_dec_stop;
  decoder_class->set_format = gst_zok_dec_set_format;
  decoder_class->handle_frame = gst_zok_dec_handle_frame;
  decoder_class->decide_allocation = gst_zok_dec_decide_allocation;
  decoder_class->sink_event = gst_zok_dec_sink_event;
  gst_type_mark_as_plugin_api(gst_zok_dec_size_get_type(), GstPluginAPIFlags(0));
  gst_type_mark_as_plugin_api(gst_zok_dec_threads_get_type(), GstPluginAPIFlags(0));
}

static void gst_zok_dec_init(GstZokDec* dec) {
  dec->size = SIZE_FULL;
  dec->threads = threads_auto;
  dec->layout = ZOK_LAYOUT_YUY2;
  dec->state = new dec_state;
  gst_video_decoder_set_packetized(GST_VIDEO_DECODER(dec), TRUE);
  gst_video_decoder_set_use_default_pad_acceptcaps(GST_VIDEO_DECODER_CAST(dec), TRUE);
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_DECODER_SINK_PAD(dec));
}
