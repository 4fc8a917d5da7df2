// SPDX-License-Identifier: BSD-2-Clause
// zokdec against the library: the same pictures at every decode size and in every layout the
// downstream caps can choose, with one, two or four slice-range calls; the Matroska caps;
// damaged frames.
#include <glib/gstdio.h>
#include <unistd.h>

#include "gst_test_support.h"

namespace zok::gst::test {
namespace {

// Pairs a value of zokdec's size property with the library flags that must give the same picture,
// so one row drives both sides of a comparison.
struct size_case {
  const char* name;
  uint32_t flags;
};
// Tests pick rows by position: 0 is full, 1 half, 2 quarter and 5 eighth, so a new row belongs at
// the end. Both field rows decode at quarter size, and the second field is chosen by leaving
// ZOK_DECODE_FIRST_FIELD out.
constexpr size_case sizes[] = {
    {"full", 0},
    {"half", ZOK_DECODE_HALF_WIDTH},
    {"quarter", ZOK_DECODE_QUARTER},
    {"first-field", ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD | ZOK_DECODE_FIRST_FIELD},
    {"second-field", ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD},
    {"eighth", ZOK_DECODE_EIGHTH},
};

// Ties downstream caps to the library layout they must lead to; the layout is also what the
// reference decode is made with.
struct layout_case {
  const char* downstream;  // the caps the harness's sink accepts
  int layout;              // what they must select
};

// The capacity handed to the encoder is in bytes: 720x486 at 4 bits per pixel gives 720 * 486 * 4
// / 8 = 174960, a quarter of the raw YUY2 size. The same arguments give the same picture, as the
// noise comes from the seed.
bytes test_frame(int width, int height, uint64_t seed, int bits_per_pixel = 4) {
  return library_encode(make_picture(width, height, ZOK_LAYOUT_YUY2, seed), width, height,
                        ZOK_LAYOUT_YUY2, width * height * bits_per_pixel / 8);
}

// Decodes `frame` through zokdec with these properties and downstream caps and compares the
// picture with the library's decode.
void expect_library_picture(const bytes& frame, const size_case& size, const layout_case& l,
                            int threads, const char* upstream = "video/x-zok,parsed=true") {
  // The properties go in as launch text, so size is looked up by its name, as on a command line.
  const std::string launch =
      std::string("zokdec size=") + size.name + " threads=" + std::to_string(threads);
  GstHarness* h = gst_harness_new_parse(launch.c_str());
  // Both sides are described before the push, because the output format is settled from them when
  // the first frame is decoded.
  gst_harness_set_src_caps_str(h, upstream);
  gst_harness_set_sink_caps_str(h, l.downstream);
  // A failed ASSERT leaves only this helper, not the calling test, so the caller's loops go on to
  // their next combination.
  ASSERT_EQ(gst_harness_push(h, wrap(frame, 0, GST_SECOND / 25)), GST_FLOW_OK);
  // Waits for a buffer and gives null if none arrives in time, hence the check before its use.
  GstBuffer* out = gst_harness_pull(h);
  ASSERT_NE(out, nullptr);
  // These are the caps zokdec negotiated, with a reference of our own to release. They are needed
  // below to find the rows within the buffer.
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  int width = 0, height = 0;
  // The expected size comes from the library's probe with the same flags, so no caller has to work
  // out the reduced width and height.
  const bytes expected = library_decode(frame, size.flags, l.layout, &width, &height);
  GstVideoInfo info;
  ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
  EXPECT_EQ(info.width, width);
  EXPECT_EQ(info.height, height);
  // picture_rows drops stride padding, which the library picture lacks: a BGR row 90 pixels wide
  // has 270 bytes, but GStreamer rounds its stride up to 272. Comparing to a bool keeps the
  // picture bytes out of a failure message.
  EXPECT_TRUE(picture_rows(out, caps) == expected)
      << size.name << " " << l.downstream << " threads " << threads;
  gst_caps_unref(caps);
  gst_buffer_unref(out);
  gst_harness_teardown(h);
}

// A numeric colorimetry reads range:matrix:transfer:primaries. Range 1 is full and 2 is studio,
// matrix 3 is BT.709 and 4 is BT.601, and 0 leaves a part unknown; 2:4:0:0 is thus BT.601 studio.
// Other tests take rows 0, 3 and 8 by position, so the order matters.
constexpr layout_case layouts[] = {
    {"video/x-raw,format=YUY2", ZOK_LAYOUT_YUY2},
    {"video/x-raw,format=BGRx,colorimetry=(string)2:4:0:0", ZOK_LAYOUT_BGRX_601_STUDIO},
    {"video/x-raw,format=BGR,colorimetry=(string)bt601", ZOK_LAYOUT_BGR_601_STUDIO},
    {"video/x-raw,format=BGRx,colorimetry=(string)1:4:0:0", ZOK_LAYOUT_BGRX_601_FULL},
    {"video/x-raw,format=BGR,colorimetry=(string)1:4:0:0", ZOK_LAYOUT_BGR_601_FULL},
    {"video/x-raw,format=BGRx,colorimetry=(string)bt709", ZOK_LAYOUT_BGRX_709_STUDIO},
    {"video/x-raw,format=BGR,colorimetry=(string)2:3:0:0", ZOK_LAYOUT_BGR_709_STUDIO},
    {"video/x-raw,format=BGRx,colorimetry=(string)1:3:0:0", ZOK_LAYOUT_BGRX_709_FULL},
    {"video/x-raw,format=BGR,colorimetry=(string)1:3:0:0", ZOK_LAYOUT_BGR_709_FULL},
};

// Covers 2 frames, 6 sizes and 9 layouts, 108 comparisons, with a single decode call each.
// Splitting into slice ranges is left to SliceRangeThreadsGiveTheSamePicture, so a failure here
// points at size or layout handling.
TEST(ZokDec, PicturesEqualTheLibraryAtEverySizeAndLayout) {
  // 720x486 leaves a partial bottom macroblock row and an odd quarter height; 176x144 is the
  // smallest 8-slice format with one strip.
  const bytes frames[] = {test_frame(720, 486, 1), test_frame(176, 144, 2)};
  for (const bytes& frame : frames) {
    for (const size_case& size : sizes) {
      for (const layout_case& l : layouts) expect_library_picture(frame, size, l, 1);
    }
  }
}

TEST(ZokDec, DefaultLayoutsFollowTheFormat) {
  // Downstream that takes any raw video gets YUY2; RGB without a colorimetry gets BT.601
  // below 720 lines and BT.709 from 720 lines, full range, as the tool's PNG output does.
  expect_library_picture(test_frame(176, 144, 3), sizes[0], {"video/x-raw", ZOK_LAYOUT_YUY2}, 1);
  // The bare BGR caps leave both matrix and range open, and the upstream caps say nothing of them
  // either, so the decoder's own default decides.
  expect_library_picture(test_frame(176, 144, 3), sizes[2],
                         {"video/x-raw,format=BGR", ZOK_LAYOUT_BGR_601_FULL}, 1);
  // The quarter picture has only 360 lines, yet BT.709 is expected: the choice must go by the 720
  // lines of the coded frame, not by the height of the output.
  expect_library_picture(test_frame(1280, 720, 3, 2), sizes[2],
                         {"video/x-raw,format=BGRx", ZOK_LAYOUT_BGRX_709_FULL}, 1);
}

// The reference is one library call over the whole frame, so a wrong seam between ranges, or a
// range written to the wrong rows, shows up as a difference.
TEST(ZokDec, SliceRangeThreadsGiveTheSamePicture) {
  // 1920x1080 has 20 slices (quarters of 5), 720x486 8 (quarters of 2).
  const bytes frames[] = {test_frame(1920, 1080, 4, 2), test_frame(720, 486, 5)};
  for (const bytes& frame : frames) {
    for (int threads : {2, 4}) {
      // Full, quarter and eighth size, each with YUY2 and with BGR BT.709 full range below: range
      // boundaries must land on the right output rows at reduced heights as well as at full
      // height.
      for (const size_case& size : {sizes[0], sizes[2], sizes[5]}) {
        expect_library_picture(frame, size, layouts[0], threads);
        expect_library_picture(frame, size, layouts[8], threads);
      }
    }
  }
}

TEST(ZokDec, TakesMatroskaTracksWithTheZokCodecId) {
  // Caps with nothing but the codec id must be enough to decode, since the frame itself carries
  // its dimensions.
  expect_library_picture(test_frame(352, 288, 6), sizes[1], layouts[3], 1,
                         "video/x-unknown,codec-id=(string)V_ZOK");
  GstHarness* h = gst_harness_new("zokdec");
  GstCaps* other = gst_caps_from_string("video/x-unknown,codec-id=(string)V_OTHER");
  GstCaps* zok_track = gst_caps_from_string("video/x-unknown,codec-id=(string)V_ZOK");
  // The query goes from the harness's source pad to its peer, the decoder's sink pad. Both caps
  // share the name video/x-unknown, so only a comparison of the codec id can turn V_OTHER away.
  EXPECT_FALSE(gst_pad_peer_query_accept_caps(h->srcpad, other));
  EXPECT_TRUE(gst_pad_peer_query_accept_caps(h->srcpad, zok_track));
  gst_caps_unref(zok_track);
  gst_caps_unref(other);
  gst_harness_teardown(h);
}

// Reducing the size must keep the shape of the picture. Half size narrows only the width, so each
// pixel becomes twice as wide: 10/11 turns into 20/11. Quarter and eighth shrink both directions
// alike and keep 10/11. Half size still holds the lines of both fields and stays interleaved;
// quarter size is progressive.
TEST(ZokDec, OutputCapsDescribeTheDecodedPicture) {
  struct caps_case {
    const char* size;
    // Lists just the fields a case checks; the output may carry more.
    const char* expected;
  } cases[] = {
      {"full",
       "video/x-raw,width=720,height=480,pixel-aspect-ratio=10/11,"
       "interlace-mode=interleaved,framerate=30000/1001"},
      {"half",
       "video/x-raw,width=360,height=480,pixel-aspect-ratio=20/11,"
       "interlace-mode=interleaved"},
      {"quarter",
       "video/x-raw,width=360,height=240,pixel-aspect-ratio=10/11,"
       "interlace-mode=progressive"},
      {"second-field", "video/x-raw,width=360,height=240,interlace-mode=progressive"},
      {"eighth", "video/x-raw,width=90,height=60,pixel-aspect-ratio=10/11"},
  };
  const bytes frame = test_frame(720, 480, 7);
  for (const caps_case& c : cases) {
    SCOPED_TRACE(c.size);
    GstHarness* h = gst_harness_new_parse((std::string("zokdec size=") + c.size).c_str());
    // No sink caps are set here, so downstream places no limit on the format and the decoder
    // describes the picture freely.
    gst_harness_set_src_caps_str(h,
                                 "video/x-zok,parsed=true,width=720,height=480,"
                                 "framerate=30000/1001,pixel-aspect-ratio=10/11,"
                                 "interlace-mode=interleaved");
    ASSERT_EQ(gst_harness_push(h, wrap(frame, 0)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    gst_buffer_unref(out);
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    GstCaps* expected = gst_caps_from_string(c.expected);
    // The subset test is the strict one: it fails if the output lacks a field that is named in the
    // expected caps, while intersecting passes over a missing field. Without it, output caps with
    // no pixel-aspect-ratio would pass.
    EXPECT_TRUE(gst_caps_can_intersect(caps, expected) && gst_caps_is_subset(caps, expected))
        << caps_string(h);
    gst_caps_unref(expected);
    gst_caps_unref(caps);
    gst_harness_teardown(h);
  }
}

TEST(ZokDec, SizeAndThreadsProperties) {
  GstElement* dec = gst_element_factory_make("zokdec", nullptr);
  // Starting from -1, which is not a value expected below, shows whether g_object_get really wrote
  // the defaults.
  gint threads = -1, size = -1;
  g_object_get(dec, "threads", &threads, "size", &size, nullptr);
  EXPECT_EQ(threads, 0);  // auto
  EXPECT_EQ(size, 0);
  // Parses text as gst-launch does. The name must map to 4, which is also the place of
  // second-field in the sizes table.
  gst_util_set_object_arg(G_OBJECT(dec), "size", "second-field");
  g_object_set(dec, "threads", 4, nullptr);
  g_object_get(dec, "threads", &threads, "size", &size, nullptr);
  EXPECT_EQ(threads, 4);
  EXPECT_EQ(size, 4);
  // The property takes the splits the slice ranges allow, by number or name, and nothing else.
  const struct {
    // Text the property does not know must leave it alone: "3" and "8" therefore expect the 4 set
    // just before, while "auto" and "0" both mean 0.
    const char* text;
    gint expected;  // after setting it from 4
  } values[] = {{"2", 2}, {"1", 1}, {"auto", 0}, {"3", 4}, {"8", 4}, {"0", 0}};
  for (const auto& v : values) {
    SCOPED_TRACE(v.text);
    // Set back to 4 in each round, so that a refused text can be told from an accepted one,
    // whatever the round before left behind.
    g_object_set(dec, "threads", 4, nullptr);
    gst_util_set_object_arg(G_OBJECT(dec), "threads", v.text);
    g_object_get(dec, "threads", &threads, nullptr);
    EXPECT_EQ(threads, v.expected);
  }
  // The property description belongs to the class, so it is not released here. Being an enum is
  // what limits the property to the listed splits.
  GParamSpec* property = g_object_class_find_property(G_OBJECT_GET_CLASS(dec), "threads");
  ASSERT_TRUE(G_IS_PARAM_SPEC_ENUM(property));
  EXPECT_NE(std::string(g_param_spec_get_blurb(property)).find("1, 2 or 4"), std::string::npos);
  gst_object_unref(dec);
  // Changing the size between frames renegotiates: the next picture has the new size.
  const bytes frame = test_frame(320, 240, 8);
  GstHarness* h = gst_harness_new("zokdec");
  gst_harness_set_src_caps_str(h, "video/x-zok,parsed=true");
  gst_harness_set_sink_caps_str(h, "video/x-raw,format=YUY2");
  ASSERT_EQ(gst_harness_push(h, wrap(frame, 0)), GST_FLOW_OK);
  GstBuffer* full = gst_harness_pull(h);
  // Set on the running element with no new caps from upstream, so the decoder itself has to notice
  // that its output caps no longer fit.
  gst_util_set_object_arg(G_OBJECT(h->element), "size", "quarter");
  ASSERT_EQ(gst_harness_push(h, wrap(frame, GST_SECOND)), GST_FLOW_OK);
  GstBuffer* quarter = gst_harness_pull(h);
  // Read after the second pull, so these caps describe the quarter picture. The first buffer can't
  // be mapped with them and is checked by its byte count alone: 320 * 240 * 2 = 153600.
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  EXPECT_EQ(picture_rows(quarter, caps), library_decode(frame, ZOK_DECODE_QUARTER, 0));
  EXPECT_EQ(gst_buffer_get_size(full), size_t(320 * 240 * 2));
  gst_caps_unref(caps);
  gst_buffer_unref(full);
  gst_buffer_unref(quarter);
  gst_harness_teardown(h);
}

// The threads of this process, as the kernel lists them.
int process_threads() {
  // The folder has one entry for each thread, and GLib leaves out the . and .. entries, so the
  // names can simply be counted. A missing folder gives -1, which no real count can be.
  GDir* dir = g_dir_open("/proc/self/task", 0, nullptr);
  if (dir == nullptr) return -1;
  int n = 0;
  while (g_dir_read_name(dir) != nullptr) ++n;
  g_dir_close(dir);
  return n;
}

// Equal pictures would not show whether the work was split at all, so this test counts threads as
// well.
TEST(ZokDec, DecodesWithTheThreadsItIsGiven) {
  if (process_threads() < 0) GTEST_SKIP() << "no /proc/self/task";
  // The decoder keeps its helper threads from one frame to the next: a frame decoded with
  // T calls at once leaves T - 1 of them. auto takes the machine's cores, up to 4.
  const guint cores = g_get_num_processors();
  // Rounds down to a split the slice ranges allow: 3 cores give 2, and 6 cores give 4.
  const int machine = cores >= 4 ? 4 : cores >= 2 ? 2 : 1;
  const struct {
    const char* threads;
    int calls;
  } cases[] = {{"1", 1}, {"2", 2}, {"4", 4}, {"auto", machine}};
  const bytes frame = test_frame(1920, 1080, 13, 2);
  const bytes picture = library_decode(frame, 0, ZOK_LAYOUT_YUY2);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.threads);
    // Taken before the decoder exists, so threads that already run in the process cancel out of
    // the difference.
    const int before = process_threads();
    GstHarness* h = gst_harness_new_parse((std::string("zokdec threads=") + c.threads).c_str());
    gst_harness_set_src_caps_str(h, "video/x-zok,parsed=true");
    gst_harness_set_sink_caps_str(h, "video/x-raw,format=YUY2");
    ASSERT_EQ(gst_harness_push(h, wrap(frame, 0)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    // Must be read while the harness still holds the decoder, because its helpers go with it. The
    // push runs the decoder on the test's own thread, which does one share of the work: with
    // threads=4 the count rises by 3.
    EXPECT_EQ(process_threads() - before, c.calls - 1);
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    EXPECT_TRUE(picture_rows(out, caps) == picture);
    gst_caps_unref(caps);
    gst_buffer_unref(out);
    // The decoder has to be gone before the next round takes its starting count, or its helpers
    // would be counted as already there.
    gst_harness_teardown(h);
  }
}

// One bad frame costs that frame and no more: the stream goes on, the neighbours keep their own
// timestamps, and the application hears of it once, as a warning.
TEST(ZokDec, ADamagedFrameGivesOneWarningAndTheFramesAfterIt) {
  const bytes good = test_frame(176, 144, 9);
  struct damage {
    const char* what;
    // Changes the frame in place. The lambdas capture nothing, which is what lets them convert to
    // a plain function pointer.
    void (*apply)(bytes&);
  } damages[] = {
      {"magic", [](bytes& f) { f[0] = 'X'; }},
      {"format id", [](bytes& f) { f[3] = 40; }},
      {"slice table", [](bytes& f) { f[4 + 3 * 3 + 2] ^= 0x01; }},  // an odd offset
      {"cut short", [](bytes& f) { f.resize(f.size() / 2); }},
  };
  for (const damage& d : damages) {
    SCOPED_TRACE(d.what);
    GstHarness* h = gst_harness_new("zokdec");
    // Attached before the first push, since a message posted while the element has no bus is lost.
    bus_watch bus(h->element);
    gst_harness_set_src_caps_str(h, "video/x-zok,parsed=true");
    gst_harness_set_sink_caps_str(h, "video/x-raw,format=YUY2");
    for (int i = 0; i < 5; ++i) {
      // A fresh copy each time, so the damage done to the third frame cannot reach the ones after
      // it.
      bytes frame = good;
      if (i == 2) d.apply(frame);
      // The damaged frame must return OK too; an error here would make a real upstream element
      // stop the stream.
      EXPECT_EQ(gst_harness_push(h, wrap(frame, i * GST_SECOND / 25, GST_SECOND / 25)),
                GST_FLOW_OK);
    }
    gst_harness_push_event(h, gst_event_new_eos());
    std::vector<GstBuffer*> out = pull_all(h);
    ASSERT_EQ(out.size(), 4u);
    // Slot 2 is missing, and the later frames do not move up to fill it: the third output is
    // stamped 3 * GST_SECOND / 25, which is 120 ms.
    const GstClockTime expected_pts[] = {0, 1, 3, 4};
    const bytes picture = library_decode(good, 0, ZOK_LAYOUT_YUY2);
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    for (size_t i = 0; i < out.size(); ++i) {
      EXPECT_EQ(GST_BUFFER_PTS(out[i]), expected_pts[i] * GST_SECOND / 25);
      EXPECT_TRUE(picture_rows(out[i], caps) == picture);
    }
    gst_caps_unref(caps);
    unref_all(out);
    // The first count empties the bus and keeps totals of errors and warnings, so the second call
    // still sees an error that was popped here.
    EXPECT_EQ(bus.count(GST_MESSAGE_WARNING), 1);
    EXPECT_EQ(bus.count(GST_MESSAGE_ERROR), 0);
    gst_harness_teardown(h);
  }
}

TEST(ZokDec, RandomlyDamagedFramesNeverCrash) {
  // Whole frames with bytes flipped anywhere (header, slice table, slice data) or cut: the
  // decoder either refuses a frame or decodes it, and goes on.
  const bytes frames[] = {test_frame(160, 120, 10), test_frame(352, 288, 11, 2),
                          test_frame(720, 486, 12, 1)};
  // The whole run follows from this one seed, so the same seed gives the same damage again.
  zok::test::rng r(zok::test::test_seed());
  // With four threads the damaged slices are also decoded on the helper threads, and BGRx output
  // adds the colour conversion.
  GstHarness* h = gst_harness_new_parse("zokdec threads=4");
  gst_harness_set_src_caps_str(h, "video/x-zok,parsed=true");
  gst_harness_set_sink_caps_str(h, "video/x-raw,format=BGRx");
  int pushed = 0;
  for (int i = 0; i < 300; ++i) {
    // Copies the frame, so damage does not pile up from one round to the next.
    bytes f = frames[r.uniform(0, 2)];
    const int flips = r.uniform(1, 8);
    for (int k = 0; k < flips; ++k) {
      // Mostly near the start, where the header and the slice table are.
      const size_t at =
          r.uniform(0, 3) == 0 ? size_t(r.uniform(0, int(f.size()) - 1)) : size_t(r.uniform(0, 80));
      // The random byte may equal the one it replaces, so some frames can pass through unchanged.
      f[at] = r.byte();
    }
    // Cutting comes after the flips because they index up to byte 80 without looking at the size;
    // a frame already cut to 10 bytes would be written past its end. About one frame in six is
    // cut, possibly to nothing, and an empty one is skipped.
    if (r.uniform(0, 5) == 0) f.resize(size_t(r.uniform(0, int(f.size()))));
    if (f.empty()) continue;
    const GstFlowReturn ret = gst_harness_push(h, wrap(f, GstClockTime(i) * GST_MSECOND));
    // A refused frame must not turn into a flow error, even if the very first ones are damaged.
    EXPECT_TRUE(ret == GST_FLOW_OK) << gst_flow_get_name(ret);
    ++pushed;
  }
  std::vector<GstBuffer*> out = pull_all(h);
  // The exact number depends on the seed. What holds is that some frames decode and that no input
  // frame yields more than one picture.
  EXPECT_GT(out.size(), 0u);
  EXPECT_LE(out.size(), size_t(pushed));
  unref_all(out);
  gst_harness_teardown(h);
}

}  // namespace
}  // namespace zok::gst::test

namespace zok::gst::test {
namespace {

// A minimal Matroska file: one video track with the codec id V_ZOK and these frames as
// simple blocks of one cluster, 40 ms apart; with a default duration and track tags when
// given (as the zok tool writes them).
using tag_list = std::vector<std::pair<std::string, std::string>>;
// Builds the file from the inside out: an element's size stands in front of its payload, so
// children are finished before their parent is wrapped around them.
bytes matroska_file(const std::vector<bytes>& frames, int width, int height,
                    const tag_list& tags = {}, uint32_t default_duration_ns = 0) {
  // The leading 0x01 announces eight bytes in all, leaving seven for the value, high byte first:
  // 300 becomes 01 00 00 00 00 00 01 2C. A fixed width spares choosing a length for each element.
  auto size = [](size_t n) {  // an EBML size of 8 bytes, which holds any length here
    bytes b = {0x01};
    for (int i = 6; i >= 0; --i) b.push_back(uint8_t(n >> (8 * i)));
    return b;
  };
  // Takes the id by value and grows it into the whole element: id, size, payload. A one-byte id
  // with a uint payload comes to 1 + 8 + 4 = 13 bytes.
  auto element = [&](bytes id, const bytes& payload) {
    bytes s = size(payload.size());
    id.insert(id.end(), s.begin(), s.end());
    id.insert(id.end(), payload.begin(), payload.end());
    return id;
  };
  // Four bytes, high byte first, whatever the value; leading zeros are allowed in EBML integers.
  auto uint = [](uint32_t v) {
    return bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  };
  // An empty part adds nothing, which is how an absent default duration or tag element drops out
  // of the file.
  auto cat = [](std::initializer_list<bytes> parts) {
    bytes out;
    for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const bytes header =
      element({0x1A, 0x45, 0xDF, 0xA3},
              cat({element({0x42, 0x82}, {'m', 'a', 't', 'r', 'o', 's', 'k', 'a'}),
                   element({0x42, 0x87}, uint(4)), element({0x42, 0x85}, uint(2))}));
  // A scale of 1000000 ns makes one timecode step a millisecond, which the i * 40 in the blocks
  // relies on.
  const bytes info = element({0x15, 0x49, 0xA9, 0x66}, element({0x2A, 0xD7, 0xB1}, uint(1000000)));
  const bytes video = element({0xE0}, cat({element({0xB0}, uint(uint32_t(width))),
                                           element({0xBA}, uint(uint32_t(height)))}));
  // Zero stands for no default duration: the element is left out rather than written as 0, so the
  // decoder sees a track without a rate.
  const bytes duration =
      default_duration_ns > 0 ? element({0x23, 0xE3, 0x83}, uint(default_duration_ns)) : bytes{};
  // The track's number and UID are both 1. The blocks refer to the number and the tags to the UID,
  // so the three places have to change together.
  const bytes track = element(
      {0xAE},
      cat({element({0xD7}, uint(1)), element({0x73, 0xC5}, uint(1)), element({0x83}, uint(1)),
           element({0x86}, {'V', '_', 'Z', 'O', 'K'}), duration, video}));
  bytes tag_element;
  if (!tags.empty()) {
    // One tag aimed at the track (target type 50, the track's UID), a simple tag for each.
    bytes tag = element({0x63, 0xC0},
                        cat({element({0x68, 0xCA}, uint(50)), element({0x63, 0xC5}, uint(1))}));
    for (const auto& [name, value] : tags) {
      const bytes simple =
          element({0x67, 0xC8}, cat({element({0x45, 0xA3}, bytes(name.begin(), name.end())),
                                     element({0x44, 0x87}, bytes(value.begin(), value.end()))}));
      tag.insert(tag.end(), simple.begin(), simple.end());
    }
    tag_element = element({0x12, 0x54, 0xC3, 0x67}, element({0x73, 0x73}, tag));
  }
  // The cluster starts at time 0, so the relative timecodes of its blocks are the frame times
  // themselves.
  bytes blocks = element({0xE7}, uint(0));
  // The timecode is a signed 16-bit number: frame 7 is at 280, bytes 01 18. The last index that
  // fits is 819, at 32760 ms; longer files would need more clusters.
  for (size_t i = 0; i < frames.size(); ++i) {
    // Track 1, timecode in ms relative to the cluster, keyframe flag.
    bytes block = {0x81, uint8_t((i * 40) >> 8), uint8_t(i * 40), 0x80};
    block.insert(block.end(), frames[i].begin(), frames[i].end());
    const bytes b = element({0xA3}, block);
    blocks.insert(blocks.end(), b.begin(), b.end());
  }
  // The tags stand ahead of the cluster, so a demuxer reading from front to back knows them before
  // it meets the first frame.
  const bytes segment = element({0x18, 0x53, 0x80, 0x67},
                                cat({info, element({0x16, 0x54, 0xAE, 0x6B}, track), tag_element,
                                     element({0x1F, 0x43, 0xB6, 0x75}, blocks)}));
  return cat({header, segment});
}

TEST(ZokDec, DecodesAMatroskaTrackThroughTheDemuxer) {
  // Looked up only to skip the test where the plugin is not installed; the lookup returns a
  // reference that has to be released.
  GstElementFactory* demuxer = gst_element_factory_find("matroskademux");
  if (demuxer == nullptr) GTEST_SKIP() << "no matroskademux (gstreamer1.0-plugins-good)";
  gst_object_unref(demuxer);
  // Three seeds and three bit rates, so that a repeated, swapped or wrongly cut frame cannot match
  // its expected picture.
  const std::vector<bytes> frames = {test_frame(176, 144, 20), test_frame(176, 144, 21, 2),
                                     test_frame(176, 144, 22, 1)};
  // The demuxer's source pad appears once it has read the tracks: a pipeline links it then.
  gchar* path = g_build_filename(g_get_tmp_dir(), "zok-gst-test-XXXXXX.mkv", nullptr);
  // Replaces the XXXXXX inside path with the name it created, so path must be used only after this
  // call.
  const gint fd = g_mkstemp(path);
  ASSERT_GE(fd, 0);
  const bytes file = matroska_file(frames, 176, 144);
  ASSERT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
  close(fd);
  const std::string launch = std::string("filesrc location=\"") + path +
                             "\" ! matroskademux ! zokdec ! video/x-raw,format=YUY2 ! "
                             "fakesink name=sink signal-handoffs=true sync=false";
  GstElement* pipeline = gst_parse_launch(launch.c_str(), nullptr);
  ASSERT_NE(pipeline, nullptr);
  GstElement* sink = gst_bin_get_by_name(GST_BIN(pipeline), "sink");
  // Filled by the handoff on the pipeline's streaming thread and read by the test only after the
  // pipeline is back in the NULL state, so no lock is needed.
  struct collected {
    std::vector<bytes> pictures;
    std::vector<GstClockTime> pts;
  } got;
  // Connected before the pipeline starts, or the first frames could pass unseen. The picture is
  // copied out at once, because the handler holds no reference to the buffer afterwards.
  g_signal_connect(sink, "handoff",
                   G_CALLBACK(+[](GstElement*, GstBuffer* b, GstPad* pad, gpointer data) {
                     auto* c = static_cast<collected*>(data);
                     GstCaps* caps = gst_pad_get_current_caps(pad);
                     c->pictures.push_back(picture_rows(b, caps));
                     c->pts.push_back(GST_BUFFER_PTS(b));
                     gst_caps_unref(caps);
                   }),
                   &got);
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Gives up after 10 seconds with a null message, so a pipeline that hangs fails the test instead
  // of blocking it.
  GstMessage* end = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                               GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(end), GST_MESSAGE_EOS);
  gst_message_unref(end);
  gst_object_unref(bus);
  // Going to NULL stops the streaming threads. It has to come before the last reference is dropped
  // and before got is read.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(sink);
  gst_object_unref(pipeline);
  g_unlink(path);
  g_free(path);
  ASSERT_EQ(got.pictures.size(), frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    EXPECT_TRUE(got.pictures[i] == library_decode(frames[i], 0, ZOK_LAYOUT_YUY2));
    // The times come from the block timecodes through the demuxer: 0, 40 and 80 ms.
    EXPECT_EQ(got.pts[i], i * 40 * GST_MSECOND);
  }
}

}  // namespace
}  // namespace zok::gst::test

namespace zok::gst::test {
namespace {

// Runs the same stream with the qos property at its default and switched off, so the second run
// shows that the drops come from QoS and nothing else.
TEST(ZokDec, DropsLateFramesUnderQos) {
  const bytes frame = test_frame(176, 144, 30);
  for (const bool qos : {true, false}) {
    SCOPED_TRACE(qos ? "qos on" : "qos off");
    GstHarness* h = gst_harness_new_parse(qos ? "zokdec" : "zokdec qos=false");
    gst_harness_set_src_caps_str(h, "video/x-zok,parsed=true,framerate=25/1");
    gst_harness_set_sink_caps_str(h, "video/x-raw,format=YUY2");
    ASSERT_EQ(gst_harness_push(h, wrap(frame, 0, GST_SECOND / 25)), GST_FLOW_OK);
    // The first frame is taken out before the report, so the counts below cover only what follows
    // it.
    gst_buffer_unref(gst_harness_pull(h));
    // Downstream reports that it is one second behind.
    gst_harness_push_upstream_event(
        h, gst_event_new_qos(GST_QOS_TYPE_UNDERFLOW, 0.5, GST_SECOND, GST_SECOND / 25));
    for (int i = 1; i <= 5; ++i) {
      // A skipped frame is not a failure: the push has to return OK in both runs.
      ASSERT_EQ(gst_harness_push(h, wrap(frame, i * GST_SECOND / 25, GST_SECOND / 25)),
                GST_FLOW_OK);
    }
    ASSERT_EQ(gst_harness_push(h, wrap(frame, 5 * GST_SECOND, GST_SECOND / 25)), GST_FLOW_OK);
    std::vector<GstBuffer*> out = pull_all(h);
    // The five frames at 40 to 200 ms lie behind the reported position, about a second in, and are
    // skipped with QoS on. The one at 5 s lies beyond it and must appear in both runs: 1 picture,
    // or 5 + 1 = 6.
    ASSERT_EQ(out.size(), qos ? 1u : 6u);
    EXPECT_EQ(GST_BUFFER_PTS(out.back()), 5 * GST_SECOND);
    unref_all(out);
    gst_harness_teardown(h);
  }
}

}  // namespace
}  // namespace zok::gst::test

namespace zok::gst::test {
namespace {

// Each text is a KEY=value comment. Appending keeps them all under the one tag name, where
// replacing would leave only the last. The caller owns the list and passes it on to the tag event.
GstTagList* comments(const std::vector<std::string>& texts) {
  GstTagList* tags = gst_tag_list_new_empty();
  for (const std::string& t : texts)
    gst_tag_list_add(tags, GST_TAG_MERGE_APPEND, GST_TAG_EXTENDED_COMMENT, t.c_str(), nullptr);
  return tags;
}

// The output caps and picture of one frame through zokdec, after these caps, tags and
// buffer duration upstream.
struct decoded {
  // Kept as text, so it outlives the harness the caps came from.
  std::string caps;
  bytes picture;
};
decoded decode_described(const bytes& frame, const char* upstream,
                         const std::vector<std::string>& tags, GstClockTime duration,
                         const char* size = "full", const char* downstream = "video/x-raw") {
  GstHarness* h = gst_harness_new_parse((std::string("zokdec size=") + size).c_str());
  gst_harness_set_src_caps_str(h, upstream);
  gst_harness_set_sink_caps_str(h, downstream);
  // Sent after the caps and before the frame, since the description must be known when the output
  // caps are settled. With no tags no event is sent at all.
  if (!tags.empty()) gst_harness_push_event(h, gst_event_new_tag(comments(tags)));
  decoded out;
  EXPECT_EQ(gst_harness_push(h, wrap(frame, 0, duration)), GST_FLOW_OK);
  GstBuffer* b = gst_harness_pull(h);
  // With no picture both fields stay empty, and the harness is still torn down.
  if (b != nullptr) {
    out.caps = caps_string(h);
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    out.picture = picture_rows(b, caps);
    gst_caps_unref(caps);
    gst_buffer_unref(b);
  }
  gst_harness_teardown(h);
  return out;
}

// Checks which source wins for each field: caps come before tags, tags before the buffer duration,
// and defaults fill what is left. In the case with all three, the 50/1 of the caps beats the 25/1
// that both the tags and the 40 ms duration give.
TEST(ZokDec, OutputCapsCarryTheStreamFromCapsTagsAndDurations) {
  const char* const track = "video/x-unknown,codec-id=(string)V_ZOK";
  // The last entry describes no output field and must leave no trace in the caps.
  const std::vector<std::string> all_tags = {"ZOK_FRAME_RATE=25/1", "ZOK_INTERLACE=top-field-first",
                                             "ZOK_PIXEL_ASPECT=64/45", "ZOK_MATRIX=709",
                                             "ENCODER_SETTINGS=capacity=1 quality=4"};
  struct description_case {
    const char* what;
    int width, height;
    const char* upstream;
    std::vector<std::string> tags;
    // Gives the rate only if neither caps nor tags do. 33366667 ns is 1001/30000 s rounded to a
    // nanosecond, so it must come out as exactly 30000/1001 and not as a nearby fraction.
    GstClockTime duration;
    const char* size;
    // A colorimetry named here outranks the default: 576 lines alone would give bt601, but the
    // last case asks for bt709 and must get it.
    const char* downstream;
    const char* expected;  // the output caps, exactly, less the fields named below
  } cases[] = {
      {"a Matroska track's tags", 720, 576, track, all_tags, GST_CLOCK_TIME_NONE, "full",
       "video/x-raw",
       "framerate=25/1,interlace-mode=interleaved,field-order=top-field-first,"
       "pixel-aspect-ratio=64/45,colorimetry=bt709"},
      {"bottom first, half width",
       720,
       576,
       track,
       {"ZOK_INTERLACE=bottom-field-first", "ZOK_PIXEL_ASPECT=16/15"},
       GST_CLOCK_TIME_NONE,
       "half",
       "video/x-raw",
       "framerate=0/1,interlace-mode=interleaved,field-order=bottom-field-first,"
       "pixel-aspect-ratio=32/15,colorimetry=bt601"},
      {"one field holds no interlacing", 720, 576, track, all_tags, GST_CLOCK_TIME_NONE,
       "first-field", "video/x-raw",
       "framerate=25/1,interlace-mode=progressive,pixel-aspect-ratio=64/45,colorimetry=bt709"},
      {"rate from the duration",
       720,
       576,
       track,
       {},
       GST_SECOND / 25,
       "full",
       "video/x-raw",
       "framerate=25/1,interlace-mode=progressive,pixel-aspect-ratio=1/1,colorimetry=bt601"},
      {"NTSC rate from the duration",
       720,
       480,
       track,
       {},
       33366667,
       "full",
       "video/x-raw",
       "framerate=30000/1001,interlace-mode=progressive,pixel-aspect-ratio=1/1,"
       "colorimetry=bt601"},
      {"tags before the duration",
       720,
       480,
       track,
       {"ZOK_FRAME_RATE=50/1"},
       GST_SECOND / 25,
       "full",
       "video/x-raw",
       "framerate=50/1,interlace-mode=progressive,pixel-aspect-ratio=1/1,colorimetry=bt601"},
      {"nothing known",
       1280,
       720,
       track,
       {},
       GST_CLOCK_TIME_NONE,
       "full",
       "video/x-raw",
       "framerate=0/1,interlace-mode=progressive,pixel-aspect-ratio=1/1,colorimetry=bt709"},
      {"caps before tags", 1920, 1080,
       "video/x-zok,parsed=true,framerate=50/1,colorimetry=bt601,interlace-mode=mixed,"
       "pixel-aspect-ratio=1/1",
       all_tags, GST_SECOND / 25, "full", "video/x-raw",
       "framerate=50/1,interlace-mode=mixed,pixel-aspect-ratio=1/1,colorimetry=bt601"},
      {"downstream's colorimetry",
       720,
       576,
       track,
       {},
       GST_CLOCK_TIME_NONE,
       "full",
       "video/x-raw,colorimetry=bt709",
       "framerate=0/1,interlace-mode=progressive,pixel-aspect-ratio=1/1,colorimetry=bt709"},
  };
  for (const description_case& c : cases) {
    SCOPED_TRACE(c.what);
    // One bit per pixel keeps the frames small; only the caps are checked here.
    const decoded out = decode_described(test_frame(c.width, c.height, 50, 1), c.upstream, c.tags,
                                         c.duration, c.size, c.downstream);
    GstCaps* caps = gst_caps_from_string(out.caps.c_str());
    ASSERT_NE(caps, nullptr) << out.caps;
    // Points into caps, which this test alone holds, so removing fields changes the caps compared
    // below.
    GstStructure* s = gst_caps_get_structure(caps, 0);
    // YUY2 output carries YCbCr colorimetry, never an RGB one.
    EXPECT_STREQ(gst_structure_get_string(s, "format"), "YUY2");
    for (const char* field :
         {"format", "width", "height", "chroma-site", "multiview-mode", "multiview-flags"})
      gst_structure_remove_field(s, field);
    GstCaps* expected = gst_caps_from_string((std::string("video/x-raw,") + c.expected).c_str());
    // Equality rather than a subset also catches a field too many, such as a field-order left on a
    // progressive single-field picture.
    EXPECT_TRUE(gst_caps_is_equal(caps, expected)) << out.caps;
    gst_caps_unref(expected);
    gst_caps_unref(caps);
  }
}

// Matrix and range are settled separately: a stream that records only BT.709 still gets full
// range, and one that records only studio range still gets its matrix from the line count.
TEST(ZokDec, RgbTakesTheStreamsMatrixAndRange) {
  // Downstream that names no colorimetry gets the colours the stream records (the tags file's
  // XMATRIX and XRGBRANGE through zokparse's caps, or a Matroska track's tags); without a
  // record, BT.601 below 720 lines and full range.
  struct rgb_case {
    const char* upstream;
    std::vector<std::string> tags;
    int layout;
  } cases[] = {
      {"video/x-zok,parsed=true", {}, ZOK_LAYOUT_BGR_601_FULL},
      {"video/x-zok,parsed=true,colorimetry=bt709,rgb-range=studio", {}, ZOK_LAYOUT_BGR_709_STUDIO},
      {"video/x-zok,parsed=true,colorimetry=bt709", {}, ZOK_LAYOUT_BGR_709_FULL},
      {"video/x-unknown,codec-id=(string)V_ZOK",
       {"ZOK_MATRIX=709", "ZOK_RGB_RANGE=studio"},
       ZOK_LAYOUT_BGR_709_STUDIO},
      {"video/x-unknown,codec-id=(string)V_ZOK",
       {"ZOK_RGB_RANGE=studio"},
       ZOK_LAYOUT_BGR_601_STUDIO},
  };
  // At 576 lines the default matrix is BT.601, so a BT.709 result can only come from the stream's
  // record.
  const bytes frame = test_frame(720, 576, 51, 2);
  for (const rgb_case& c : cases) {
    SCOPED_TRACE(c.upstream);
    const decoded out = decode_described(frame, c.upstream, c.tags, GST_CLOCK_TIME_NONE, "full",
                                         "video/x-raw,format=BGR");
    EXPECT_TRUE(out.picture == library_decode(frame, 0, c.layout)) << out.caps;
  }
}

// Without caps the decoder can't take it for granted that a buffer is one frame. Data that doesn't
// fit stops the stream with advice, unlike a damaged frame in a described stream, which is passed
// over with a warning.
TEST(ZokDec, WithoutFramesPerBufferItAsksForTheParser) {
  // filesrc ! zokdec: no caps, and buffers cut anywhere in the stream.
  const bytes a = test_frame(176, 144, 52), b = test_frame(176, 144, 53);
  bytes stream = a;
  stream.insert(stream.end(), b.begin(), b.end());
  struct input_case {
    const char* what;
    bytes buffer;
    bool decodes;
  } cases[] = {
      {"the start of a file", bytes(stream.begin(), stream.begin() + 4096), false},
      {"two frames in one buffer", stream, false},
      {"other data", bytes(5000, 'x'), false},
      {"one whole frame", a, true},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.what);
    // No source caps are set on this harness, which is what separates these cases from the other
    // tests.
    GstHarness* h = gst_harness_new("zokdec");
    bus_watch bus(h->element);
    gst_harness_set_sink_caps_str(h, "video/x-raw,format=YUY2");
    const GstFlowReturn ret = gst_harness_push(h, wrap(c.buffer, 0));
    std::string text;
    if (c.decodes) {
      EXPECT_EQ(ret, GST_FLOW_OK);
      std::vector<GstBuffer*> out = pull_all(h);
      EXPECT_EQ(out.size(), 1u);
      unref_all(out);
      EXPECT_EQ(bus.count(GST_MESSAGE_ERROR), 0);
    } else {
      EXPECT_EQ(ret, GST_FLOW_ERROR);
      // This has to be the first count on the bus: it empties it, and the text is kept only for
      // messages of the type asked for.
      EXPECT_EQ(bus.count(GST_MESSAGE_ERROR, &text), 1);
      EXPECT_NE(text.find("put zokparse before it"), std::string::npos) << text;
      EXPECT_EQ(bus.count(GST_MESSAGE_WARNING), 0);
    }
    gst_harness_teardown(h);
  }
}

TEST(ZokDec, AStreamOfWhichNothingDecodesEndsWithAnError) {
  const bytes good = test_frame(176, 144, 54);
  bytes broken = good;
  // Byte 15 lies past 4 leading bytes and three 3-byte table entries, and is the last byte of the
  // fourth. Flipping its lowest bit turns an even offset into an odd one, which the decoder
  // refuses.
  broken[4 + 3 * 3 + 2] ^= 0x01;  // a slice at an odd offset
  struct stream_case {
    const char* what;
    // Pointers to the two frames above, so the cases share them without copies.
    std::vector<const bytes*> frames;
    int errors;
  } cases[] = {
      {"all damaged", {&broken, &broken, &broken}, 1},
      {"one good", {&broken, &good, &broken}, 0},
      {"empty", {}, 0},
  };
  for (const stream_case& c : cases) {
    SCOPED_TRACE(c.what);
    GstHarness* h = gst_harness_new("zokdec");
    bus_watch bus(h->element);
    gst_harness_set_src_caps_str(h, "video/x-unknown,codec-id=(string)V_ZOK");
    gst_harness_set_sink_caps_str(h, "video/x-raw,format=YUY2");
    // Even when nothing decodes, each push returns OK; whether the stream as a whole failed can't
    // be known until it ends.
    for (size_t i = 0; i < c.frames.size(); ++i)
      EXPECT_EQ(gst_harness_push(h, wrap(*c.frames[i], i * GST_SECOND / 25)), GST_FLOW_OK);
    // The end of the stream triggers the verdict. A single decoded frame prevents the error, and
    // so does a stream with no frames, where nothing has failed.
    gst_harness_push_event(h, gst_event_new_eos());
    std::string text;
    EXPECT_EQ(bus.count(GST_MESSAGE_ERROR, &text), c.errors);
    if (c.errors > 0) {
      EXPECT_NE(text.find("No ZOK frame could be decoded: all 3 frames"), std::string::npos)
          << text;
    }
    gst_harness_teardown(h);
  }
}

}  // namespace
}  // namespace zok::gst::test

namespace zok::gst::test {
namespace {

TEST(ZokDec, AMatroskaTracksTagsAndDurationDescribeTheOutput) {
  GstElementFactory* demuxer = gst_element_factory_find("matroskademux");
  if (demuxer == nullptr) GTEST_SKIP() << "no matroskademux (gstreamer1.0-plugins-good)";
  gst_object_unref(demuxer);
  // The demuxer knows nothing of V_ZOK: its caps carry only the codec id, and the track's
  // tags and default duration are all that reach the decoder.
  const std::vector<bytes> frames = {test_frame(720, 576, 60, 1), test_frame(720, 576, 61, 1)};
  struct track_case {
    const char* what;
    tag_list tags;
    // In nanoseconds: 40000000 is 25 frames a second and 20000000 is 50. In the second case it is
    // the only source of the rate.
    uint32_t default_duration;
    const char* expected;
  } cases[] = {
      {"the tool's tags",
       {{"ZOK_FRAME_RATE", "25/1"},
        {"ZOK_INTERLACE", "top-field-first"},
        {"ZOK_PIXEL_ASPECT", "64/45"},
        {"ZOK_MATRIX", "709"}},
       40000000,
       "video/x-raw,framerate=25/1,interlace-mode=interleaved,field-order=top-field-first,"
       "pixel-aspect-ratio=64/45,colorimetry=bt709"},
      {"a default duration only",
       {},
       20000000,
       "video/x-raw,framerate=50/1,interlace-mode=progressive,pixel-aspect-ratio=1/1,"
       "colorimetry=bt601"},
  };
  for (const track_case& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each case and removed at the end of the round, by which time run_pipeline has
    // already shut down the pipeline that read the file.
    temp_folder folder;
    const std::string path =
        folder.write("track.mkv", matroska_file(frames, 720, 576, c.tags, c.default_duration));
    // The name sink is what run_pipeline looks up to collect the timestamps and caps.
    const pipeline_run run = run_pipeline("filesrc location=\"" + path +
                                          "\" ! matroskademux ! zokdec ! fakesink name=sink");
    EXPECT_TRUE(run.eos) << run.error;
    EXPECT_EQ(run.pts.size(), frames.size());
    GstCaps* caps = gst_caps_from_string(run.sink_caps.c_str());
    ASSERT_NE(caps, nullptr) << run.sink_caps;
    GstCaps* expected = gst_caps_from_string(c.expected);
    // The real caps also carry format, size and more, so they need only contain the expected
    // fields with these values.
    EXPECT_TRUE(gst_caps_is_subset(caps, expected)) << run.sink_caps;
    gst_caps_unref(expected);
    gst_caps_unref(caps);
  }
}

}  // namespace
}  // namespace zok::gst::test
