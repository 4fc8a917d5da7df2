// SPDX-License-Identifier: BSD-2-Clause
// Shared pieces of the plugin tests: pictures and frames made with the library itself, and
// small wrappers over GstHarness.
#pragma once

#include <glib/gstdio.h>
#include <gst/check/gstharness.h>
#include <gst/gst.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/rng.h"
#include "zok.hpp"

namespace zok::gst::test {

using bytes = std::vector<uint8_t>;

// A picture of width x height in a layout, rows tightly packed (stride = width x bytes per
// pixel, which for these sizes is what GStreamer's own stride rounding gives as well): smooth
// ramps with noise, and every other line shifted so that field coding has something to find.
inline bytes make_picture(int width, int height, int layout, uint64_t seed) {
  const int bpp = zok::layout_bytes_per_pixel(layout);
  bytes p(size_t(width) * bpp * height);
  zok::test::rng r(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * bpp; ++x) {
      const int ramp = (x * 3 + y * 2 + (y & 1) * 40) & 0xFF;
      p[size_t(y) * width * bpp + x] = uint8_t(ramp ^ (r.byte() & 0x1F));
    }
  }
  return p;
}

inline bytes library_encode(const bytes& picture, int width, int height, int layout,
                            int32_t capacity, int quality = 4, uint32_t flags = 0) {
  bytes frame(static_cast<size_t>(capacity));
  const int32_t stride = width * zok::layout_bytes_per_pixel(layout);
  const auto r = zok::encode(zok::top_down(std::span<const uint8_t>(picture), stride, layout),
                             width, height, frame, quality, flags);
  EXPECT_TRUE(r) << zok::message(r.err);
  frame.resize(size_t(r.value));
  return frame;
}

inline bytes library_decode(const bytes& frame, uint32_t flags, int layout, int* width = nullptr,
                            int* height = nullptr) {
  const auto info = zok::probe(frame, flags);
  EXPECT_TRUE(info);
  const int32_t stride = info.value.width * zok::layout_bytes_per_pixel(layout);
  bytes out(size_t(stride) * info.value.height);
  EXPECT_EQ(zok::decode(frame, zok::top_down(std::span<uint8_t>(out), stride, layout), flags),
            zok::error::none);
  if (width) *width = info.value.width;
  if (height) *height = info.value.height;
  return out;
}

inline GstBuffer* wrap(const bytes& data, GstClockTime pts = GST_CLOCK_TIME_NONE,
                       GstClockTime duration = GST_CLOCK_TIME_NONE) {
  GstBuffer* b = gst_buffer_new_memdup(data.data(), data.size());
  GST_BUFFER_PTS(b) = pts;
  GST_BUFFER_DURATION(b) = duration;
  return b;
}

inline bytes contents(GstBuffer* buffer) {
  bytes out(gst_buffer_get_size(buffer));
  gst_buffer_extract(buffer, 0, out.data(), out.size());
  return out;
}

// The rows of a raw video buffer, without any padding its strides may have.
inline bytes picture_rows(GstBuffer* buffer, GstCaps* caps) {
  GstVideoInfo info;
  EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
  GstVideoFrame frame;
  EXPECT_TRUE(gst_video_frame_map(&frame, &info, buffer, GST_MAP_READ));
  const int row = GST_VIDEO_INFO_WIDTH(&info) * GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0);
  bytes out;
  for (int y = 0; y < GST_VIDEO_INFO_HEIGHT(&info); ++y) {
    const uint8_t* p = static_cast<const uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&frame, 0)) +
                       size_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&frame, 0);
    out.insert(out.end(), p, p + row);
  }
  gst_video_frame_unmap(&frame);
  return out;
}

// Every buffer the harness has received so far.
inline std::vector<GstBuffer*> pull_all(GstHarness* h) {
  std::vector<GstBuffer*> out;
  while (GstBuffer* b = gst_harness_try_pull(h)) out.push_back(b);
  return out;
}

inline void unref_all(std::vector<GstBuffer*>& buffers) {
  for (GstBuffer* b : buffers) gst_buffer_unref(b);
  buffers.clear();
}

// Messages an element posts, collected on a bus of its own.
class bus_watch {
 public:
  explicit bus_watch(GstElement* element) : bus_(gst_bus_new()) {
    gst_element_set_bus(element, bus_);
  }
  ~bus_watch() { gst_object_unref(bus_); }
  // The number of messages of this type waiting, with the text of the last one.
  int count(GstMessageType type, std::string* text = nullptr) {
    int n = 0;
    while (GstMessage* m = gst_bus_pop(bus_)) {
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) ++errors_;
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) ++warnings_;
      GError* e = nullptr;
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) gst_message_parse_error(m, &e, nullptr);
      if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_WARNING) gst_message_parse_warning(m, &e, nullptr);
      if (e != nullptr && GST_MESSAGE_TYPE(m) == type) last_ = e->message;
      if (e != nullptr) g_error_free(e);
      gst_message_unref(m);
    }
    n = type == GST_MESSAGE_ERROR ? errors_ : warnings_;
    if (text) *text = last_;
    return n;
  }

 private:
  GstBus* bus_;
  int errors_ = 0, warnings_ = 0;
  std::string last_;
};

// What a gst-launch pipeline did: run to its end (EOS or an error, at most 10 s), with the
// buffers and caps reaching the element named "sink" (a fakesink, whose handoffs it turns on).
struct pipeline_run {
  bool eos = false;
  int errors = 0, warnings = 0;
  std::string error;  // the first error's message
  std::vector<std::string> warning_texts;
  std::string sink_caps;  // the caps of the last buffer
  std::vector<GstClockTime> pts;
};

inline pipeline_run run_pipeline(const std::string& launch) {
  pipeline_run run;
  GError* parse_error = nullptr;
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &parse_error);
  if (parse_error != nullptr) {
    ADD_FAILURE() << launch << ": " << parse_error->message;
    g_error_free(parse_error);
    if (pipeline != nullptr) gst_object_unref(pipeline);
    return run;
  }
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  if (sink != nullptr) {
    g_object_set(sink, "signal-handoffs", TRUE, "sync", FALSE, nullptr);
    g_signal_connect(sink, "handoff",
                     G_CALLBACK(+[](GstElement*, GstBuffer* b, GstPad* pad, gpointer data) {
                       auto* r = static_cast<pipeline_run*>(data);
                       r->pts.push_back(GST_BUFFER_PTS(b));
                       GstCaps* caps = gst_pad_get_current_caps(pad);
                       if (caps != nullptr) {
                         gchar* text = gst_caps_to_string(caps);
                         r->sink_caps = text;
                         g_free(text);
                         gst_caps_unref(caps);
                       }
                     }),
                     &run);
  }
  GstBus* bus = gst_element_get_bus(pipeline);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  const gint64 deadline = g_get_monotonic_time() + 10 * G_TIME_SPAN_SECOND;
  while (g_get_monotonic_time() < deadline) {
    GstMessage* m = gst_bus_timed_pop_filtered(
        bus, 100 * GST_MSECOND,
        GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR | GST_MESSAGE_WARNING));
    if (m == nullptr) continue;
    const GstMessageType type = GST_MESSAGE_TYPE(m);
    GError* e = nullptr;
    if (type == GST_MESSAGE_ERROR) {
      gst_message_parse_error(m, &e, nullptr);
      if (run.errors++ == 0) run.error = e->message;
    } else if (type == GST_MESSAGE_WARNING) {
      gst_message_parse_warning(m, &e, nullptr);
      ++run.warnings;
      run.warning_texts.push_back(e->message);
    } else {
      run.eos = true;
    }
    if (e != nullptr) g_error_free(e);
    gst_message_unref(m);
    if (type != GST_MESSAGE_WARNING) break;
  }
  gst_element_set_state(pipeline, GST_STATE_NULL);
  // Messages posted before the end that were still waiting.
  while (GstMessage* m = gst_bus_pop_filtered(bus, GST_MESSAGE_WARNING)) {
    ++run.warnings;
    gst_message_unref(m);
  }
  gst_object_unref(bus);
  if (sink != nullptr) gst_object_unref(sink);
  gst_object_unref(pipeline);
  return run;
}

// A file in a fresh temporary folder, removed with the folder.
class temp_folder {
 public:
  temp_folder() : path_(g_dir_make_tmp("zok-gst-test-XXXXXX", nullptr)) {}
  ~temp_folder() {
    if (path_ == nullptr) return;
    for (const std::string& f : files_) g_unlink(f.c_str());
    g_rmdir(path_);
    g_free(path_);
  }
  temp_folder(const temp_folder&) = delete;
  temp_folder& operator=(const temp_folder&) = delete;
  // Writes `data` to NAME in the folder and returns its path.
  std::string write(const std::string& name, const bytes& data) {
    const std::string file = std::string(path_) + "/" + name;
    EXPECT_TRUE(g_file_set_contents(file.c_str(), reinterpret_cast<const gchar*>(data.data()),
                                    gssize(data.size()), nullptr));
    files_.push_back(file);
    return file;
  }
  std::string write(const std::string& name, const std::string& text) {
    return write(name, bytes(text.begin(), text.end()));
  }

 private:
  gchar* path_;
  std::vector<std::string> files_;
};

inline std::string caps_string(GstHarness* h) {
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  if (caps == nullptr) return {};
  gchar* s = gst_caps_to_string(caps);
  std::string out = s;
  g_free(s);
  gst_caps_unref(caps);
  return out;
}

}  // namespace zok::gst::test
