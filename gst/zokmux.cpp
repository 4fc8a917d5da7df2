// SPDX-License-Identifier: BSD-2-Clause
// zokmux: ZOK frames and raw PCM sound into a Matroska file, through the tool's Matroska writer.
// One video pad, any number of audio pads; the blocks go out in the order of their running
// times, each frame beginning a cluster with a CRC-32. On a sink that can seek (filesink) the
// file is finished at EOS (Cues, duration, sizes); on one that cannot, or with
// streamable=true, it is a live file whose segment and clusters every reader reads to the end.
#include <gst/base/gstaggregator.h>

#include <exception>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "matroska/writer.h"
#include "zok_gst.h"

GST_DEBUG_CATEGORY_STATIC(zok_mux_debug);
#define GST_CAT_DEFAULT zok_mux_debug

namespace {

enum { PROP_0, PROP_STREAMABLE };

// A flow return other than OK from downstream: ends the writing without an error message
// (flushing, not linked, EOS) or with one (error).
struct flow_stopped : std::exception {
  explicit flow_stopped(GstFlowReturn f) : flow(f) {}
  GstFlowReturn flow;
};

// The writer's bytes as buffers on the source pad, one per cluster, each with its byte
// offset; a seek is a new byte segment before the next buffer.
class pad_sink : public zok_tool::mkv::byte_sink {
 public:
  pad_sink(GstAggregator* mux, bool seekable) : mux_(mux), seekable_(seekable) {}
  void write(const void* data, size_t size) override {
    if (pending_.empty() && building_ == nullptr) pending_at_ = position_;
    const auto* bytes = static_cast<const uint8_t*>(data);
    pending_.insert(pending_.end(), bytes, bytes + size);
    position_ += size;
  }
  uint64_t position() const override { return position_; }
  bool can_seek() const override { return seekable_; }
  void seek(uint64_t offset) override {
    flush();
    GstSegment segment;
    gst_segment_init(&segment, GST_FORMAT_BYTES);
    segment.start = offset;
    segment.time = 0;
    gst_aggregator_update_segment(mux_, &segment);
    position_ = offset;
  }
  // The cluster's frame and sound go on in the writer's own vector, without a copy.
  void write_owned(std::vector<uint8_t>&& bytes) override {
    if (bytes.empty()) return;
    if (pending_.empty() && building_ == nullptr) pending_at_ = position_;
    keep_pending();
    position_ += bytes.size();
    append(std::move(bytes));
  }
  // A frame as it came, held by its buffer.
  void write_shared(std::span<const uint8_t> bytes, std::shared_ptr<const void> keep) override {
    if (bytes.empty()) return;
    if (pending_.empty() && building_ == nullptr) pending_at_ = position_;
    keep_pending();
    position_ += bytes.size();
    auto* held = new std::shared_ptr<const void>(std::move(keep));
    GstMemory* memory = gst_memory_new_wrapped(
        GST_MEMORY_FLAG_READONLY, const_cast<uint8_t*>(bytes.data()), bytes.size(), 0, bytes.size(),
        held, [](gpointer p) { delete static_cast<std::shared_ptr<const void>*>(p); });
    if (building_ == nullptr) building_ = gst_buffer_new();
    gst_buffer_append_memory(building_, memory);
  }
  void flush() override {
    keep_pending();
    if (building_ == nullptr) return;
    GstBuffer* buffer = building_;
    building_ = nullptr;
    GST_BUFFER_OFFSET(buffer) = pending_at_;
    GST_BUFFER_OFFSET_END(buffer) = position_;
    const GstFlowReturn flow = gst_aggregator_finish_buffer(mux_, buffer);
    if (flow != GST_FLOW_OK) throw flow_stopped(flow);
  }
  ~pad_sink() override {
    if (building_ != nullptr) gst_buffer_unref(building_);
  }
  std::string name() const override { return GST_OBJECT_NAME(mux_); }

 private:
  void keep_pending() {
    if (pending_.empty()) return;
    append(std::move(pending_));
    pending_ = {};
  }
  // Appends the bytes to the buffer being built as a memory of their own.
  void append(std::vector<uint8_t>&& bytes) {
    auto* owned = new std::vector<uint8_t>(std::move(bytes));
    GstMemory* memory = gst_memory_new_wrapped(
        GST_MEMORY_FLAG_READONLY, owned->data(), owned->size(), 0, owned->size(), owned,
        [](gpointer p) { delete static_cast<std::vector<uint8_t>*>(p); });
    if (building_ == nullptr) building_ = gst_buffer_new();
    gst_buffer_append_memory(building_, memory);
  }

  GstBuffer* building_ = nullptr;
  GstAggregator* mux_;
  bool seekable_;
  uint64_t position_ = 0, pending_at_ = 0;
  std::vector<uint8_t> pending_;
};

// What the element keeps between start and stop, used on the source pad's thread.
struct mux_state {
  zok_tool::sequence_description description;
  bool video_caps = false;
  struct sound {
    GstPad* pad = nullptr;  // not owned: the element's own pad
    zok_tool::audio_track track;
    bool caps = false;
    bool in_file = false;  // given to the writer (pads that come later are left out)
    size_t index = 0;      // the writer's audio track
    uint64_t next_ns = 0;  // where a buffer without a timestamp goes
  };
  std::list<sound> sounds;  // a list: pads come and go while others are muxed
  uint64_t next_video_ns = 0;
  std::unique_ptr<pad_sink> sink;
  std::unique_ptr<zok_tool::matroska_writer> writer;
  bool finished = false;

  sound* find(GstPad* pad) {
    for (sound& s : sounds)
      if (s.pad == pad) return &s;
    return nullptr;
  }
};

}  // namespace

struct GstZokMux {
  GstAggregator parent;
  GstPad* video_pad;  // the request pad "video", not owned; null while there is none
  guint audio_pads;   // the number the next audio pad takes
  gboolean streamable;
  mux_state* state;
};

struct GstZokMuxClass {
  GstAggregatorClass parent_class;
};

#define GST_ZOK_MUX(obj) (reinterpret_cast<GstZokMux*>(obj))

G_DEFINE_TYPE(GstZokMux, gst_zok_mux, GST_TYPE_AGGREGATOR)

static GstStaticPadTemplate video_template =
    GST_STATIC_PAD_TEMPLATE("video", GST_PAD_SINK, GST_PAD_REQUEST,
                            GST_STATIC_CAPS("video/x-zok, width = (int) [ 1, max ], "
                                            "height = (int) [ 1, max ]"));

static GstStaticPadTemplate audio_template = GST_STATIC_PAD_TEMPLATE(
    "audio_%u", GST_PAD_SINK, GST_PAD_REQUEST,
    GST_STATIC_CAPS("audio/x-raw, format = (string) { S16LE, S24LE, S32LE, F32LE }, "
                    "layout = (string) interleaved, rate = (int) [ 1, max ], "
                    "channels = (int) [ 1, 64 ]"));

static GstStaticPadTemplate src_template = GST_STATIC_PAD_TEMPLATE(
    "src", GST_PAD_SRC, GST_PAD_ALWAYS, GST_STATIC_CAPS("video/x-matroska"));

namespace {

// Frame rate, interlacing and field order, pixel aspect ratio and matrix from the video caps.
void read_video_caps(mux_state& st, GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  zok_tool::sequence_description& d = st.description;
  gint n = 0, den = 0;
  d.frame_rate.reset();
  if (gst_structure_get_fraction(s, "framerate", &n, &den) && n > 0 && den > 0)
    d.frame_rate = zok_tool::rational{n, den};
  d.aspect.reset();
  if (gst_structure_get_fraction(s, "pixel-aspect-ratio", &n, &den) && n > 0 && den > 0)
    d.aspect = zok_tool::rational{n, den};
  d.interlace.reset();
  if (const gchar* mode = gst_structure_get_string(s, "interlace-mode")) {
    const std::string m = mode;
    const gchar* order = gst_structure_get_string(s, "field-order");
    if (m == "progressive") {
      d.interlace = 'p';
    } else if (m == "interleaved" && order != nullptr) {
      const std::string o = order;
      d.interlace = o == "top-field-first" ? 't' : o == "bottom-field-first" ? 'b' : 'm';
    } else {
      d.interlace = 'm';
    }
  }
  d.matrix.reset();
  GstVideoColorimetry colorimetry;
  if (zok::gst::caps_colorimetry(s, &colorimetry)) {
    if (colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT709)
      d.matrix = zok_tool::colour_matrix::bt709;
    if (colorimetry.matrix == GST_VIDEO_COLOR_MATRIX_BT601)
      d.matrix = zok_tool::colour_matrix::bt601;
  }
  st.video_caps = true;
}

bool read_audio_caps(mux_state::sound& sound, GstCaps* caps) {
  const GstStructure* s = gst_caps_get_structure(caps, 0);
  const gchar* format = gst_structure_get_string(s, "format");
  gint rate = 0, channels = 0;
  if (format == nullptr || !gst_structure_get_int(s, "rate", &rate) ||
      !gst_structure_get_int(s, "channels", &channels))
    return false;
  const std::string f = format;
  zok_tool::audio_track& t = sound.track;
  t.kind = f == "F32LE" ? zok_tool::audio_track::floating : zok_tool::audio_track::integer;
  t.bits = f == "S16LE" ? 16 : f == "S24LE" ? 24 : 32;
  t.channels = channels;
  t.rate = rate;
  sound.caps = true;
  return true;
}

bool downstream_seekable(GstAggregator* agg) {
  GstQuery* query = gst_query_new_seeking(GST_FORMAT_BYTES);
  gboolean seekable = FALSE;
  if (gst_pad_peer_query(GST_AGGREGATOR_SRC_PAD(agg), query))
    gst_query_parse_seeking(query, nullptr, &seekable, nullptr, nullptr);
  gst_query_unref(query);
  return seekable;
}

// The writer, made when the first buffer is muxed: by then every pad that has data has had
// its caps.
void open_writer(GstZokMux* mux) {
  mux_state& st = *mux->state;
  GstAggregator* agg = GST_AGGREGATOR(mux);
  GST_OBJECT_LOCK(mux);
  const bool streamable = mux->streamable;
  GST_OBJECT_UNLOCK(mux);
  const bool seekable = !streamable && downstream_seekable(agg);
  GST_DEBUG_OBJECT(mux, "writing a %s file", seekable ? "finished" : "live");
  std::vector<zok_tool::audio_track> tracks;
  for (mux_state::sound& s : st.sounds) {
    if (!s.caps) continue;
    s.in_file = true;
    s.index = tracks.size();
    tracks.push_back(s.track);
  }
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_BYTES);
  gst_aggregator_update_segment(agg, &segment);
  st.sink = std::make_unique<pad_sink>(agg, seekable);
  st.writer = std::make_unique<zok_tool::matroska_writer>(*st.sink, st.description, tracks);
}

// The running time of a buffer on its pad, or GST_CLOCK_TIME_NONE.
GstClockTime running_time(GstAggregatorPad* pad, GstBuffer* buffer) {
  const GstClockTime pts = GST_BUFFER_PTS(buffer);
  if (!GST_CLOCK_TIME_IS_VALID(pts)) return GST_CLOCK_TIME_NONE;
  GST_OBJECT_LOCK(pad);
  const guint64 t = gst_segment_to_running_time(&pad->segment, GST_FORMAT_TIME, pts);
  GST_OBJECT_UNLOCK(pad);
  return t;
}

// Writes one buffer of a pad.
void mux_buffer(GstZokMux* mux, GstAggregatorPad* pad, GstBuffer* buffer, GstClockTime time) {
  mux_state& st = *mux->state;
  if (!st.writer) open_writer(mux);
  // The buffer stays mapped while the writer or the buffers it made hold its bytes.
  struct mapped {
    GstBuffer* buffer;
    GstMapInfo map;
    ~mapped() {
      gst_buffer_unmap(buffer, &map);
      gst_buffer_unref(buffer);
    }
  };
  GstMapInfo map;
  if (!gst_buffer_map(buffer, &map, GST_MAP_READ)) throw zok_tool::tool_error("unreadable buffer");
  const std::shared_ptr<mapped> held(new mapped{gst_buffer_ref(buffer), map});
  const std::span<const uint8_t> bytes(held->map.data, held->map.size);
  {
    if (GST_PAD(pad) == mux->video_pad) {
      const uint64_t t = GST_CLOCK_TIME_IS_VALID(time) ? time : st.next_video_ns;
      st.writer->write_frame_at(bytes, t, held);
      const zok_tool::rational rate = st.description.frame_rate.value_or(zok_tool::rational{25, 1});
      st.next_video_ns = t + zok_tool::mkv::frame_duration_ns(rate);
    } else if (mux_state::sound* s = st.find(GST_PAD(pad)); s != nullptr && s->in_file) {
      const uint64_t t = GST_CLOCK_TIME_IS_VALID(time) ? time : s->next_ns;
      if (!bytes.empty()) st.writer->write_audio(s->index, bytes, t);
      const uint64_t samples = bytes.size() / size_t(s->track.frame_bytes());
      s->next_ns = t + gst_util_uint64_scale(samples, GST_SECOND, guint64(s->track.rate));
    } else {
      GST_WARNING_OBJECT(pad, "a pad that came after the file began: its buffers are left out");
    }
  }
}

GstFlowReturn finish_file(GstZokMux* mux) {
  mux_state& st = *mux->state;
  if (st.finished) return GST_FLOW_EOS;
  st.finished = true;
  if (!st.writer) {
    GST_ELEMENT_WARNING(mux, STREAM, MUX, ("No video frame to write."), (nullptr));
    return GST_FLOW_EOS;
  }
  st.writer->commit();
  return GST_FLOW_EOS;
}

}  // namespace

static GstFlowReturn gst_zok_mux_aggregate(GstAggregator* agg, gboolean) {
  GstZokMux* mux = GST_ZOK_MUX(agg);
  mux_state& st = *mux->state;
  try {
    // The pad whose next buffer is earliest; the video pad wins a tie, so that the sound of a
    // frame's time joins its cluster.
    GstAggregatorPad* best = nullptr;
    GstBuffer* best_buffer = nullptr;
    GstClockTime best_time = GST_CLOCK_TIME_NONE;
    bool all_eos = true;
    GST_OBJECT_LOCK(agg);
    for (GList* l = GST_ELEMENT(agg)->sinkpads; l != nullptr; l = l->next) {
      auto* pad = GST_AGGREGATOR_PAD(l->data);
      GstBuffer* buffer = gst_aggregator_pad_peek_buffer(pad);
      if (buffer == nullptr) {
        if (!gst_aggregator_pad_is_eos(pad)) all_eos = false;
        continue;
      }
      all_eos = false;
      const GstClockTime t = running_time(pad, buffer);
      const bool earlier =
          best == nullptr ||
          (GST_CLOCK_TIME_IS_VALID(t) && (!GST_CLOCK_TIME_IS_VALID(best_time) || t < best_time ||
                                          (t == best_time && GST_PAD(pad) == mux->video_pad)));
      if (earlier) {
        if (best_buffer != nullptr) gst_buffer_unref(best_buffer);
        if (best != nullptr) gst_object_unref(best);
        best = GST_AGGREGATOR_PAD(gst_object_ref(pad));
        best_buffer = buffer;
        best_time = t;
      } else {
        gst_buffer_unref(buffer);
      }
    }
    GST_OBJECT_UNLOCK(agg);
    if (best == nullptr) return all_eos ? finish_file(mux) : GST_FLOW_OK;
    gst_buffer_unref(best_buffer);
    GstBuffer* buffer = gst_aggregator_pad_pop_buffer(best);
    std::unique_ptr<GstAggregatorPad, void (*)(GstAggregatorPad*)> keep(
        best, [](GstAggregatorPad* p) { gst_object_unref(p); });
    if (buffer == nullptr) return GST_FLOW_OK;
    std::unique_ptr<GstBuffer, void (*)(GstBuffer*)> owned(
        buffer, [](GstBuffer* b) { gst_buffer_unref(b); });
    if (!GST_CLOCK_TIME_IS_VALID(best_time)) best_time = running_time(best, buffer);
    mux_buffer(mux, best, buffer, best_time);
    return GST_FLOW_OK;
  } catch (const flow_stopped& f) {
    if (f.flow <= GST_FLOW_NOT_NEGOTIATED) GST_ELEMENT_FLOW_ERROR(mux, f.flow);
    st.finished = true;
    return f.flow;
  } catch (const std::exception& e) {
    GST_ELEMENT_ERROR(mux, STREAM, MUX, ("Cannot write the Matroska file."), ("%s", e.what()));
    st.finished = true;
    return GST_FLOW_ERROR;
  }
}

static gboolean gst_zok_mux_sink_event(GstAggregator* agg, GstAggregatorPad* pad, GstEvent* event) {
  GstZokMux* mux = GST_ZOK_MUX(agg);
  mux_state& st = *mux->state;
  switch (GST_EVENT_TYPE(event)) {
    case GST_EVENT_CAPS: {
      GstCaps* caps = nullptr;
      gst_event_parse_caps(event, &caps);
      if (GST_PAD(pad) == mux->video_pad) {
        if (st.writer && st.video_caps) {
          // The track's shape and rate are written: a change of size fails at the next frame,
          // a change of anything else is kept out of the file.
          GST_INFO_OBJECT(mux, "video caps changed after the header: %" GST_PTR_FORMAT, caps);
        } else {
          read_video_caps(st, caps);
        }
      } else if (mux_state::sound* s = st.find(GST_PAD(pad)); s != nullptr) {
        if (s->in_file) {
          mux_state::sound changed = *s;
          if (!read_audio_caps(changed, caps) || changed.track.bits != s->track.bits ||
              changed.track.kind != s->track.kind || changed.track.channels != s->track.channels ||
              changed.track.rate != s->track.rate) {
            GST_ELEMENT_ERROR(mux, STREAM, MUX, ("The sound format changed during the file."),
                              ("%" GST_PTR_FORMAT, caps));
            gst_event_unref(event);
            return FALSE;
          }
        } else {
          read_audio_caps(*s, caps);
        }
      }
      break;
    }
    case GST_EVENT_TAG: {
      GstTagList* tags = nullptr;
      gst_event_parse_tag(event, &tags);
      gchar* settings = nullptr;
      if (GST_PAD(pad) == mux->video_pad && !st.writer &&
          gst_tag_list_get_string(tags, zok::gst::encoder_settings_tag, &settings)) {
        st.description.encoder_settings = settings;
        g_free(settings);
      }
      break;
    }
    default: break;
  }
  return GST_AGGREGATOR_CLASS(gst_zok_mux_parent_class)->sink_event(agg, pad, event);
}

static GstAggregatorPad* gst_zok_mux_create_new_pad(GstAggregator* agg, GstPadTemplate* templ,
                                                    const gchar*, const GstCaps*) {
  GstZokMux* mux = GST_ZOK_MUX(agg);
  const bool video =
      templ == gst_element_class_get_pad_template(GST_ELEMENT_GET_CLASS(agg), "video");
  GST_OBJECT_LOCK(mux);
  if (video && mux->video_pad != nullptr) {
    GST_OBJECT_UNLOCK(mux);
    GST_WARNING_OBJECT(mux, "a Matroska file of ZOK holds one video track");
    return nullptr;
  }
  gchar* name = video ? g_strdup("video") : g_strdup_printf("audio_%u", mux->audio_pads++);
  GST_OBJECT_UNLOCK(mux);
  auto* pad = GST_AGGREGATOR_PAD(g_object_new(GST_TYPE_AGGREGATOR_PAD, "name", name, "direction",
                                              GST_PAD_SINK, "template", templ, nullptr));
  g_free(name);
  GST_OBJECT_LOCK(mux);
  if (video) {
    mux->video_pad = GST_PAD(pad);
  } else {
    mux_state::sound s;
    s.pad = GST_PAD(pad);
    mux->state->sounds.push_back(s);
  }
  GST_OBJECT_UNLOCK(mux);
  return pad;
}

static void gst_zok_mux_release_pad(GstElement* element, GstPad* pad) {
  GstZokMux* mux = GST_ZOK_MUX(element);
  GST_OBJECT_LOCK(mux);
  if (pad == mux->video_pad) mux->video_pad = nullptr;
  auto& sounds = mux->state->sounds;
  for (auto i = sounds.begin(); i != sounds.end(); ++i) {
    if (i->pad == pad) {
      // A pad already in the file keeps its place (its track stays, with the sound it had).
      if (i->in_file)
        i->pad = nullptr;
      else
        sounds.erase(i);
      break;
    }
  }
  GST_OBJECT_UNLOCK(mux);
  GST_ELEMENT_CLASS(gst_zok_mux_parent_class)->release_pad(element, pad);
}

// A new file at every start: the pads keep their caps, the rest begins again.
static gboolean gst_zok_mux_start(GstAggregator* agg) {
  mux_state& st = *GST_ZOK_MUX(agg)->state;
  st.writer.reset();
  st.sink.reset();
  st.finished = false;
  st.next_video_ns = 0;
  for (mux_state::sound& s : st.sounds) {
    s.in_file = false;
    s.next_ns = 0;
  }
  return TRUE;
}

static gboolean gst_zok_mux_stop(GstAggregator* agg) {
  mux_state& st = *GST_ZOK_MUX(agg)->state;
  // Without EOS the file stays as it is: a live file up to its last whole cluster.
  st.writer.reset();
  st.sink.reset();
  return TRUE;
}

static void gst_zok_mux_set_property(GObject* object, guint id, const GValue* value,
                                     GParamSpec* pspec) {
  GstZokMux* mux = GST_ZOK_MUX(object);
  GST_OBJECT_LOCK(mux);
  switch (id) {
    case PROP_STREAMABLE: mux->streamable = g_value_get_boolean(value); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(mux);
}

static void gst_zok_mux_get_property(GObject* object, guint id, GValue* value, GParamSpec* pspec) {
  GstZokMux* mux = GST_ZOK_MUX(object);
  GST_OBJECT_LOCK(mux);
  switch (id) {
    case PROP_STREAMABLE: g_value_set_boolean(value, mux->streamable); break;
    default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
  }
  GST_OBJECT_UNLOCK(mux);
}

static void gst_zok_mux_finalize(GObject* object) {
  delete GST_ZOK_MUX(object)->state;
  G_OBJECT_CLASS(gst_zok_mux_parent_class)->finalize(object);
}

static void gst_zok_mux_class_init(GstZokMuxClass* klass) {
  GObjectClass* object_class = G_OBJECT_CLASS(klass);
  GstElementClass* element_class = GST_ELEMENT_CLASS(klass);
  GstAggregatorClass* aggregator_class = GST_AGGREGATOR_CLASS(klass);
  GST_DEBUG_CATEGORY_INIT(zok_mux_debug, "zokmux", 0, "ZOK Matroska muxer");

  object_class->set_property = gst_zok_mux_set_property;
  object_class->get_property = gst_zok_mux_get_property;
  object_class->finalize = gst_zok_mux_finalize;
  g_object_class_install_property(
      object_class, PROP_STREAMABLE,
      g_param_spec_boolean(
          "streamable", "Streamable",
          "Write a live file (sizes unknown, no index) even when downstream "
          "can seek",
          FALSE,
          GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_READY)));

  gst_element_class_add_static_pad_template_with_gtype(element_class, &video_template,
                                                       GST_TYPE_AGGREGATOR_PAD);
  gst_element_class_add_static_pad_template_with_gtype(element_class, &audio_template,
                                                       GST_TYPE_AGGREGATOR_PAD);
  gst_element_class_add_static_pad_template_with_gtype(element_class, &src_template,
                                                       GST_TYPE_AGGREGATOR_PAD);
  gst_element_class_set_metadata(
      element_class, "ZOK Matroska muxer", "Codec/Muxer",
      "Writes ZOK frames and PCM sound (S16LE, S24LE, S32LE, F32LE) into a Matroska file",
      "ZOK developers");
  element_class->release_pad = gst_zok_mux_release_pad;

  aggregator_class->aggregate = gst_zok_mux_aggregate;
  aggregator_class->sink_event = gst_zok_mux_sink_event;
  aggregator_class->create_new_pad = gst_zok_mux_create_new_pad;
  aggregator_class->start = gst_zok_mux_start;
  aggregator_class->stop = gst_zok_mux_stop;
}

static void gst_zok_mux_init(GstZokMux* mux) {
  mux->state = new mux_state;
  mux->video_pad = nullptr;
  mux->audio_pads = 0;
  mux->streamable = FALSE;
}
