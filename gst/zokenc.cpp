// SPDX-License-Identifier: BSD-2-Clause
// zokenc: raw YUY2, UYVY, v210, Y210, BGR or BGRx pictures of the 21 sizes in, one ZOK frame per
// picture out.
#include <gst/video/gstvideoencoder.h>

#include <cmath>
#include <string>

#include "stream_description.h"
#include "zok_gst.h"
#include "zok_tune.hpp"

// Wraps the ZOK picture encoder as a GStreamer element built on GstVideoEncoder. When input caps
// arrive, set_format checks the picture size, picks the layout and the frame capacity, sets the
// output caps and tags, and keeps the input state and layout in the instance. handle_frame then
// relies on those two fields for each picture, so it refuses to work before a successful
// set_format or after stop. The frame capacity comes from the properties through wanted_capacity
// and checked_capacity, both at negotiation and again for each picture, so a property changed
// during playback counts from the next picture. The object lock guards the properties, which an
// application thread may write while the streaming thread encodes.
GST_DEBUG_CATEGORY_STATIC(zok_enc_debug);
#define GST_CAT_DEFAULT zok_enc_debug

namespace {

// At 4 bits per pixel a 1920x1080 picture gets 1920 * 1080 * 4 / 8 = 1036800 bytes, before the
// limit of ZOK_MAX_FRAME_BYTES; that is a quarter of its size in YUY2, which takes 16 bits per
// pixel.
constexpr double default_bpp = 4.0;
constexpr int default_quality = 4;

enum { PROP_0, PROP_BITRATE, PROP_CAPACITY, PROP_BPP, PROP_QUALITY, PROP_FRAME_DCT, PROP_TUNE };

// The tune property's values: those of zok_tune.h.
GType zok_enc_tune_type() {
  // Both statics must outlive the call: the type is registered once per process under its name,
  // and GLib keeps using the values table instead of copying it. The all-null entry ends the
  // table.
  static GType type = 0;
  static const GEnumValue values[] = {
      {ZOK_TUNE_DEFAULT, "The frames of zok_encode", "default"},
      {ZOK_TUNE_QUALITY, "More fidelity in the same bytes, a few times the encode time", "quality"},
      {0, nullptr, nullptr}};
  // g_once_init_enter lets one thread register the type while others wait, so two elements created
  // at the same time cannot register the name twice.
  if (g_once_init_enter(&type))
    g_once_init_leave(&type, g_enum_register_static("GstZokEncTune", values));
  return type;
}

}  // namespace

struct GstZokEnc {
  // Must stay the first member: GObject and the casts here treat a pointer to the instance as a
  // pointer to its parent.
  GstVideoEncoder parent;
  // properties, read and written under the object lock
  guint bitrate;       // kbit/s; 0: not used
  guint capacity;      // bytes per frame; 0: not used
  gdouble bpp;         // bits per pixel, used when neither of the above is set
  // The property's range of 4 to 19 thus stands for indices 0 to 15.
  gint quality;        // finest quantiser index + 4
  gboolean frame_dct;  // never field DCT
  gint tune;           // ZOK_TUNE_DEFAULT or ZOK_TUNE_QUALITY
  // negotiated
  GstVideoCodecState* input_state;
  // Chosen by set_format together with input_state; handle_frame passes it on to say how the bytes
  // of the picture are arranged.
  int layout;
  // Holds its own reference, which outlives stop and is dropped in finalize.
  GstCaps* refused_caps;  // the last caps refused with a message, so that it is posted once
};

struct GstZokEncClass {
  GstVideoEncoderClass parent_class;
};

// A plain cast without GObject's run-time type check, so it must only be given pointers to
// instances of this element.
#define GST_ZOK_ENC(obj) (reinterpret_cast<GstZokEnc*>(obj))

// Also defines gst_zok_enc_parent_class, through which finalize and propose_allocation call the
// base class, and expects the functions gst_zok_enc_init and gst_zok_enc_class_init under exactly
// these names.
G_DEFINE_TYPE(GstZokEnc, gst_zok_enc, GST_TYPE_VIDEO_ENCODER)

static GstStaticPadTemplate sink_template = GST_STATIC_PAD_TEMPLATE(
    "sink", GST_PAD_SINK, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-raw, format = (string) " ZOK_GST_RAW_FORMATS
                    ", width = (int) [ 1, max ], height = (int) [ 1, max ], "
                    "framerate = (fraction) [ 0/1, MAX ]"));

// The ranges only bound the sizes and also admit sizes that are not in the table; the exact test
// is zok::find_format in set_format. The parsed field has to agree with the caps made there.
static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS,
    GST_STATIC_CAPS("video/x-zok, width = (int) [ 160, 1920 ], height = (int) [ 120, 1080 ], "
                    "framerate = (fraction) [ 0/1, MAX ], parsed = (boolean) true"));

namespace {

// The frame capacity the properties ask for at this picture size and frame rate: the capacity
// if set, else the bit rate spread over the frames, else the bits per pixel. When the bit
// rate is set but the frame rate is unknown, -1.
int64_t wanted_capacity(GstZokEnc* enc, const GstVideoInfo& info) {
  // Copies the three values in one locked step, so that they belong together even if another
  // thread is setting properties. The lock is not recursive, so callers must not hold it.
  GST_OBJECT_LOCK(enc);
  const guint capacity = enc->capacity;
  const guint bitrate = enc->bitrate;
  const double bpp = enc->bpp;
  GST_OBJECT_UNLOCK(enc);
  if (capacity > 0) return capacity;
  if (bitrate > 0) {
    if (info.fps_n <= 0 || info.fps_d <= 0) return -1;
    // Bytes per frame are bits per second / 8 / frame rate, rounded down so that the bit rate is
    // not exceeded. 50000 kbit/s at 25/1 gives 50000000 * 1 / (25 * 8) = 250000 bytes; at
    // 30000/1001 it gives 208541. The scale function works with a wide intermediate product, so
    // the multiplication cannot overflow.
    const guint64 bytes = gst_util_uint64_scale(guint64(bitrate) * 1000, guint64(info.fps_d),
                                                guint64(info.fps_n) * 8);
    // Compares while still unsigned: a huge value converted to int64_t first could turn negative
    // and be taken for the -1 of a missing frame rate.
    return bytes < guint64(ZOK_MAX_FRAME_BYTES) ? int64_t(bytes) : ZOK_MAX_FRAME_BYTES;
  }
  // bpp comes first in the product so that all of it is computed in double. The limit is applied
  // before the conversion, because converting a double that does not fit an integer is undefined.
  const double bytes = std::floor(bpp * info.width * info.height / 8.0);
  return bytes < double(ZOK_MAX_FRAME_BYTES) ? int64_t(bytes) : ZOK_MAX_FRAME_BYTES;
}

// Checks the capacity against the format's bounds; posts an error and returns 0 outside them.
int32_t checked_capacity(GstZokEnc* enc, const GstVideoInfo& info) {
  // The result is used without a null check, so the size must be one that find_format knows.
  // set_format tests this before calling, and handle_frame passes the info of a state that
  // set_format accepted.
  const zok::format* f = zok::find_format(info.width, info.height);
  const int64_t capacity = wanted_capacity(enc, info);
  // Only a bit rate without a usable frame rate gives a negative value; a capacity that is merely
  // too small, 0 included, goes on to the comparison with the minimum.
  if (capacity < 0) {
    GST_ELEMENT_ERROR(enc, STREAM, FORMAT, ("The bitrate property needs a frame rate."),
                      ("the input caps have framerate %d/%d", info.fps_n, info.fps_d));
    // 0 serves as the failure value, and the error message is already posted by then, so callers
    // just return their own failure code.
    return 0;
  }
  const int32_t minimum = zok::minimum_capacity(*f);
  if (capacity < minimum) {
    GST_ELEMENT_ERROR(enc, STREAM, FORMAT,
                      ("The frame capacity of %" G_GINT64_FORMAT
                       " bytes is below the minimum of %d bytes for %dx%d pictures.",
                       capacity, minimum, info.width, info.height),
                      (nullptr));
    return 0;
  }
  // Too large a capacity is clipped, while too small a one is an error. The limit also keeps the
  // value within int32_t.
  return int32_t(capacity < ZOK_MAX_FRAME_BYTES ? capacity : ZOK_MAX_FRAME_BYTES);
}

// The codec, the encoder, its settings (as the tool writes them: "capacity=259200 bitrate=50000
// quality=4") and, with a frame rate, the bit rate the capacity gives (never exceeded).
void post_tags(GstZokEnc* enc, const GstVideoInfo& info, int32_t capacity) {
  // The lock covers only reading the properties and building the string; it is released before the
  // calls into GStreamer below.
  GST_OBJECT_LOCK(enc);
  std::string settings = "capacity=" + std::to_string(capacity);
  // Names only the property that decided the capacity, in the same precedence as wanted_capacity:
  // with capacity set, neither bitrate nor bpp is written. With the default properties the text
  // ends in "bpp=4 quality=4".
  if (enc->capacity == 0 && enc->bitrate > 0)
    settings += " bitrate=" + std::to_string(enc->bitrate);
  if (enc->capacity == 0 && enc->bitrate == 0) {
    gchar bpp[G_ASCII_DTOSTR_BUF_SIZE];
    // g_ascii_dtostr writes a decimal point in every locale, where the usual formatting functions
    // could write a comma.
    settings += std::string(" bpp=") + g_ascii_dtostr(bpp, sizeof bpp, enc->bpp);
  }
  settings += " quality=" + std::to_string(enc->quality);
  if (enc->frame_dct) settings += " frame-dct";
  if (enc->tune == ZOK_TUNE_QUALITY) settings += " tune=quality";
  GST_OBJECT_UNLOCK(enc);
  // The arguments are variadic, so each value must have exactly the type registered for its tag,
  // hence 1u for the version, and the list must end in a null pointer.
  GstTagList* tags = gst_tag_list_new(GST_TAG_VIDEO_CODEC, "ZOK", GST_TAG_ENCODER, "zokenc",
                                      GST_TAG_ENCODER_VERSION, 1u, nullptr);
  gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, zok::gst::encoder_settings_tag, settings.c_str(),
                   nullptr);
  if (info.fps_n > 0 && info.fps_d > 0) {
    // Turns the capacity back into bits per second, so the tag shows what the rounded capacity
    // really allows: 208541 bytes at 30000/1001 give 49999840 bit/s, not the 50000000 asked for.
    const guint64 bits =
        gst_util_uint64_scale(guint64(capacity) * 8, guint64(info.fps_n), guint64(info.fps_d));
    // The bit rate tags hold a guint, so a larger value is held at the maximum instead of wrapping
    // round to a small one.
    const guint rate = bits < G_MAXUINT ? guint(bits) : G_MAXUINT;
    gst_tag_list_add(tags, GST_TAG_MERGE_REPLACE, GST_TAG_NOMINAL_BITRATE, rate,
                     GST_TAG_MAXIMUM_BITRATE, rate, nullptr);
  }
  // Merging does not take over the list, so it is released afterwards.
  gst_video_encoder_merge_tags(GST_VIDEO_ENCODER(enc), tags, GST_TAG_MERGE_REPLACE);
  gst_tag_list_unref(tags);
}

}  // namespace

// Makes all its checks before it touches input_state or layout, so a refused format leaves the
// earlier ones in place. Keep new checks above the point where the output state is set.
static gboolean gst_zok_enc_set_format(GstVideoEncoder* encoder, GstVideoCodecState* state) {
  GstZokEnc* enc = GST_ZOK_ENC(encoder);
  const GstVideoInfo& info = state->info;
  if (zok::find_format(info.width, info.height) == nullptr) {
    // Compares the contents of the caps, not the pointers, since the same caps may be offered
    // again as another object.
    if (enc->refused_caps != nullptr && gst_caps_is_equal(enc->refused_caps, state->caps)) {
      return FALSE;
    }
    gst_caps_replace(&enc->refused_caps, state->caps);
    GST_ELEMENT_ERROR(enc, STREAM, FORMAT,
                      ("ZOK cannot encode %dx%d pictures; the supported sizes are %s.", info.width,
                       info.height, zok::size_list().c_str()),
                      (nullptr));
    return FALSE;
  }
  // Works on a copy, because caps_colorimetry gets a pointer it may write through and the state's
  // own info must stay as it came.
  GstVideoColorimetry colorimetry = info.colorimetry;
  zok::gst::caps_colorimetry(gst_caps_get_structure(state->caps, 0), &colorimetry);
  const int layout = zok::gst::layout_for(GST_VIDEO_INFO_FORMAT(&info), &colorimetry, info.height);
  if (layout < 0) return FALSE;
  // Checked here so that impossible settings fail at negotiation, before the first picture. The
  // value only goes into the tags; handle_frame works out its own.
  const int32_t capacity = checked_capacity(enc, info);
  if (capacity == 0) return FALSE;

  GstCaps* caps = gst_caps_new_simple(
      zok::gst::frame_media_type, "width", G_TYPE_INT, info.width, "height", G_TYPE_INT,
      info.height, "framerate", GST_TYPE_FRACTION, info.fps_n, info.fps_d, "pixel-aspect-ratio",
      GST_TYPE_FRACTION, info.par_n, info.par_d, "interlace-mode", G_TYPE_STRING,
      gst_video_interlace_mode_to_string(GST_VIDEO_INFO_INTERLACE_MODE(&info)), "parsed",
      G_TYPE_BOOLEAN, TRUE, nullptr);
  const bool rgb = layout != ZOK_LAYOUT_YUY2;
  if (rgb) {
    // The RGB range the pictures had goes along for a decoder that makes RGB again.
    gst_caps_set_simple(caps, "rgb-range", G_TYPE_STRING,
                        zok::gst::layout_is_studio(layout) ? "studio" : "full", nullptr);
  }
  // Takes over caps, so they are not released here. The returned state is a reference of our own,
  // which is dropped once its colorimetry has been adjusted.
  GstVideoCodecState* output = gst_video_encoder_set_output_state(encoder, caps, state);
  if (rgb) {
    // The frames hold YCbCr made with the layout's matrix, not the input's RGB colorimetry
    // (the base class writes the caps' colorimetry from this).
    output->info.colorimetry =
        zok::gst::ycbcr_colorimetry(zok::gst::layout_is_709(layout) ? GST_VIDEO_COLOR_MATRIX_BT709
                                                                    : GST_VIDEO_COLOR_MATRIX_BT601);
  }
  gst_video_codec_state_unref(output);

  // The element keeps its own reference, because handle_frame reads the info long after this call
  // has returned.
  if (enc->input_state != nullptr) gst_video_codec_state_unref(enc->input_state);
  enc->input_state = gst_video_codec_state_ref(state);
  enc->layout = layout;
  GST_DEBUG_OBJECT(enc, "%dx%d, layout %d", info.width, info.height, layout);
  post_tags(enc, info, capacity);
  // Comes last, since it sends downstream the caps built from the output state, including the
  // colorimetry changed above. If downstream refuses them, the format is refused too.
  return gst_video_encoder_negotiate(encoder);
}

// Offers upstream the 21 sizes first (as far as downstream takes them), so that a source
// free to choose picks one of them, and then any size, so that a size the encoder cannot
// take reaches set_format and its message instead of failing without one. The second part
// does not go through downstream's caps: those limit the frames' sizes to the largest and
// smallest of the 21, and a size outside them would fail to link, without the message.
static GstCaps* gst_zok_enc_getcaps(GstVideoEncoder* encoder, GstCaps* filter) {
  GstCaps* sizes = gst_caps_new_empty();
  // Adds one structure with a fixed width and height per size; a single structure with lists of
  // widths and heights would also offer pairs that are not in the table. gst_caps_append takes
  // over each one.
  for (const zok::format& f : zok::formats) {
    GstCaps* one = gst_caps_from_string("video/x-raw, format = (string) " ZOK_GST_RAW_FORMATS
                                        ", framerate = (fraction) [ 0/1, MAX ]");
    gst_caps_set_simple(one, "width", G_TYPE_INT, f.width, "height", G_TYPE_INT, f.height, nullptr);
    gst_caps_append(sizes, one);
  }
  GstCaps* caps = gst_video_encoder_proxy_getcaps(encoder, sizes, filter);
  gst_caps_unref(sizes);
  GstCaps* any = gst_pad_get_pad_template_caps(GST_VIDEO_ENCODER_SINK_PAD(encoder));
  if (filter != nullptr) {
    // FIRST keeps the order of the filter, which is the caller's order of preference. The
    // intersection is a new object, so the template caps are released before the variable is
    // reused.
    GstCaps* filtered = gst_caps_intersect_full(filter, any, GST_CAPS_INTERSECT_FIRST);
    gst_caps_unref(any);
    any = filtered;
  }
  // Takes over both arguments and adds from the second only what the first does not already cover,
  // so the table's sizes stay in front.
  return gst_caps_merge(caps, any);
}

// Owns its reference to the frame: each early return has to drop it, while
// gst_video_encoder_finish_frame takes it over at the end. The output buffer is allocated at the
// full capacity, filled, then cut down to the length used.
static GstFlowReturn gst_zok_enc_handle_frame(GstVideoEncoder* encoder, GstVideoCodecFrame* frame) {
  GstZokEnc* enc = GST_ZOK_ENC(encoder);
  if (enc->input_state == nullptr) {
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_NOT_NEGOTIATED;
  }
  const GstVideoInfo& info = enc->input_state->info;
  const int32_t capacity = checked_capacity(enc, info);
  if (capacity == 0) {
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_ERROR;
  }
  GST_OBJECT_LOCK(enc);
  const int quality = enc->quality;
  const uint32_t flags = enc->frame_dct ? ZOK_ENCODE_FRAME_DCT_ONLY : 0u;
  const auto tune = zok::tune(enc->tune);
  GST_OBJECT_UNLOCK(enc);

  GstVideoFrame picture;
  // Uses the strides and offsets from the buffer's video meta if it has one, which is why the
  // stride below is taken from the mapped picture and not from the info.
  if (!gst_video_frame_map(&picture, const_cast<GstVideoInfo*>(&info), frame->input_buffer,
                           GST_MAP_READ)) {
    GST_ELEMENT_ERROR(enc, STREAM, ENCODE, ("Cannot read the input picture."), (nullptr));
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_ERROR;
  }
  // From here on the input picture is mapped, so each failure has to unmap it before returning.
  GstFlowReturn ret = gst_video_encoder_allocate_output_frame(encoder, frame, gsize(capacity));
  if (ret != GST_FLOW_OK) {
    gst_video_frame_unmap(&picture);
    gst_video_codec_frame_unref(frame);
    return ret;
  }
  GstMapInfo out;
  if (!gst_buffer_map(frame->output_buffer, &out, GST_MAP_WRITE)) {
    gst_video_frame_unmap(&picture);
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_ERROR;
  }
  // Plane 0 is enough, as the accepted formats are all packed into one plane. The span's size is
  // the capacity, which tells the encoder how much room it has. The result holds either the length
  // written or an error.
  const zok::result<int32_t> length = zok::gst::encode_picture(
      zok::gst::plane_bytes<const uint8_t>(&picture), GST_VIDEO_FRAME_PLANE_STRIDE(&picture, 0),
      enc->layout, info.width, info.height, std::span<uint8_t>(out.data, out.size), tune, quality,
      flags);
  if (length) {
    // The encoder leaves the padding byte after the slice table unwritten: clear it, so that
    // no stale memory reaches the stream.
    const zok::format* f = zok::find_format(info.width, info.height);
    out.data[f->header_size - 1] = 0;
  }
  // Both mappings end here for success and failure alike, before the buffer is resized or handed
  // on.
  gst_buffer_unmap(frame->output_buffer, &out);
  gst_video_frame_unmap(&picture);
  if (!length) {
    GST_ELEMENT_ERROR(enc, STREAM, ENCODE, ("Cannot encode the picture."),
                      ("%s", zok::message(length.err)));
    gst_video_codec_frame_unref(frame);
    return GST_FLOW_ERROR;
  }
  // The encoder may use fewer bytes than the capacity; without this the unused tail of the buffer
  // would go downstream as part of the frame.
  gst_buffer_set_size(frame->output_buffer, length.value);
  // Each frame is coded without reference to others, so decoding can start at any of them;
  // unmarked frames would be flagged as depending on earlier ones.
  GST_VIDEO_CODEC_FRAME_SET_SYNC_POINT(frame);
  return gst_video_encoder_finish_frame(encoder, frame);
}

// finalize calls this as well, so it must cope with a state that is already gone; setting the
// pointer to null also makes handle_frame refuse pictures until the next set_format.
static gboolean gst_zok_enc_stop(GstVideoEncoder* encoder) {
  GstZokEnc* enc = GST_ZOK_ENC(encoder);
  if (enc->input_state != nullptr) {
    gst_video_codec_state_unref(enc->input_state);
    enc->input_state = nullptr;
  }
  return TRUE;
}

// Announcing the video meta lets upstream deliver pictures with its own strides and padding
// without copying them first; gst_video_frame_map in handle_frame takes these into account.
static gboolean gst_zok_enc_propose_allocation(GstVideoEncoder* encoder, GstQuery* query) {
  gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
  return GST_VIDEO_ENCODER_CLASS(gst_zok_enc_parent_class)->propose_allocation(encoder, query);
}

// GObject has already held the values to the ranges declared in class_init, so they are stored as
// they come. Whether they suit the picture size is only known in checked_capacity.
static void gst_zok_enc_set_property(GObject* object, guint id, const GValue* value,
                                     GParamSpec* pspec) {
  GstZokEnc* enc = GST_ZOK_ENC(object);
  GST_OBJECT_LOCK(enc);
  switch (id) {
    case PROP_BITRATE: enc->bitrate = g_value_get_uint(value); break;
    case PROP_CAPACITY: enc->capacity = g_value_get_uint(value); break;
    case PROP_BPP: enc->bpp = g_value_get_double(value); break;
    case PROP_QUALITY: enc->quality = g_value_get_int(value); break;
    case PROP_FRAME_DCT: enc->frame_dct = g_value_get_boolean(value); break;
    case PROP_TUNE: enc->tune = g_value_get_enum(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(enc);
}

static void gst_zok_enc_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZokEnc* enc = GST_ZOK_ENC(object);
  GST_OBJECT_LOCK(enc);
  switch (id) {
    case PROP_BITRATE: g_value_set_uint(value, enc->bitrate); break;
    case PROP_CAPACITY: g_value_set_uint(value, enc->capacity); break;
    case PROP_BPP: g_value_set_double(value, enc->bpp); break;
    case PROP_QUALITY: g_value_set_int(value, enc->quality); break;
    case PROP_FRAME_DCT: g_value_set_boolean(value, enc->frame_dct); break;
    case PROP_TUNE: g_value_set_enum(value, enc->tune); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(enc);
}

// Releases what the instance still holds and calls the parent last, because the instance must not
// be used after that.
static void gst_zok_enc_finalize(GObject* object) {
  gst_zok_enc_stop(GST_VIDEO_ENCODER(object));
  gst_caps_replace(&GST_ZOK_ENC(object)->refused_caps, nullptr);
  G_OBJECT_CLASS(gst_zok_enc_parent_class)->finalize(object);
}

static void gst_zok_enc_class_init(GstZokEncClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstVideoEncoderClass* encoder_class = GST_VIDEO_ENCODER_CLASS(klass);
  // Has to run before the first debug message; class_init precedes the creation of any instance.
  GST_DEBUG_CATEGORY_INIT(zok_enc_debug, "zokenc", 0, "ZOK encoder");

  object_class->set_property = gst_zok_enc_set_property;
  object_class->get_property = gst_zok_enc_get_property;
  object_class->finalize = gst_zok_enc_finalize;
  // MUTABLE_PLAYING holds because handle_frame reads the properties afresh for each picture.
  // STATIC_STRINGS means GLib does not copy the names and texts, so they must be literals or live
  // as long as the process.
  const auto flags =
      GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING);
  g_object_class_install_property(
      object_class, PROP_BITRATE,
      g_param_spec_uint("bitrate", "Bit rate",
                        "Bit rate in kbit/s, spread over the frames by the input frame rate "
                        "(0: use capacity or bpp)",
                        0, G_MAXUINT, 0, flags));
  g_object_class_install_property(
      object_class, PROP_CAPACITY,
      g_param_spec_uint("capacity", "Capacity",
                        "Bytes per frame; takes precedence over bitrate and bpp (0: not used)", 0,
                        ZOK_MAX_FRAME_BYTES, 0, flags));
  g_object_class_install_property(
      object_class, PROP_BPP,
      g_param_spec_double("bpp", "Bits per pixel",
                          "Frame capacity in bits per pixel, used when capacity and bitrate "
                          "are 0",
                          0.0, 64.0, default_bpp, flags));
  g_object_class_install_property(
      object_class, PROP_QUALITY,
      g_param_spec_int("quality", "Quality limit",
                       "Finest quantiser the rate control may use (4 finest .. 19 coarsest)", 4, 19,
                       default_quality, flags));
  g_object_class_install_property(
      object_class, PROP_FRAME_DCT,
      g_param_spec_boolean("frame-dct", "Frame DCT only",
                           "Code every macroblock as a frame, never with field DCT", FALSE, flags));
  g_object_class_install_property(
      object_class, PROP_TUNE,
      g_param_spec_enum("tune", "Tuning",
                        "default: the frames of zok_encode; quality: more fidelity in the same "
                        "bytes (this project's addition, a few times the encode time)",
                        zok_enc_tune_type(), ZOK_TUNE_DEFAULT, flags));

  gst_element_class_add_static_pad_template(element_class, &sink_template);
  gst_element_class_add_static_pad_template(element_class, &src_template);
  // A local string is enough here, because gst_element_class_set_metadata copies its arguments;
  // the variant for static metadata would keep a dangling pointer.
  const std::string description =
      "Encodes 8-bit 4:2:2 or RGB pictures into intra-only ZOK frames; sizes " + zok::size_list();
  gst_element_class_set_metadata(element_class, "ZOK video encoder", "Codec/Encoder/Video",
                                 description.c_str(), "ZOK developers");

  encoder_class->set_format = gst_zok_enc_set_format;
  encoder_class->getcaps = gst_zok_enc_getcaps;
  encoder_class->handle_frame = gst_zok_enc_handle_frame;
  encoder_class->stop = gst_zok_enc_stop;
  encoder_class->propose_allocation = gst_zok_enc_propose_allocation;
}

// GObject clears the instance to zero first, so bitrate and capacity start as not used and both
// pointers as null. The defaults in the property specifications are not applied by themselves, so
// bpp and quality must be set here to the same constants.
static void gst_zok_enc_init(GstZokEnc* enc) {
  enc->bpp = default_bpp;
  enc->quality = default_quality;
  enc->layout = ZOK_LAYOUT_YUY2;
  // Makes the pad judge offered caps by its template, which admits any size, rather than by a caps
  // query that downstream could narrow. An unsupported size thus gets as far as set_format and its
  // message.
  GST_PAD_SET_ACCEPT_TEMPLATE(GST_VIDEO_ENCODER_SINK_PAD(enc));
}
