// SPDX-License-Identifier: BSD-2-Clause
// zokenc against the library: the same frames for the same pictures in every layout the caps
// can choose, each property passed on, the output caps, and the sizes it refuses.
#include "gst_test_support.h"

namespace zok::gst::test {
namespace {

// Pairs the caps sent to the element with the ZOK layout they should select. The layout drives
// both the test picture and the library call, so a wrong choice inside zokenc shows up as
// differing bytes.
struct encode_case {
  const char* format;
  const char* colorimetry;  // nullptr: none in the caps
  int width, height;
  int layout;  // what the caps must select
};

// The rate is fixed at 25/1, which the bitrate cases below count on. `extra` is appended as it
// stands, so it has to bring its own leading comma.
std::string raw_caps(const encode_case& c, const char* extra = "") {
  std::string caps = std::string("video/x-raw,format=") + c.format +
                     ",width=" + std::to_string(c.width) + ",height=" + std::to_string(c.height) +
                     ",framerate=25/1";
  // The explicit type makes caps parsing take a value such as 2:4:0:0 as a string, whatever else
  // it might look like.
  if (c.colorimetry) caps += std::string(",colorimetry=(string)") + c.colorimetry;
  return caps + extra;
}

// Encodes `frames` pictures through zokenc (properties as a launch line) and checks each
// output against the library with the capacity, quality and flags given.
void expect_library_frames(const encode_case& c, const char* properties, int32_t capacity,
                           int quality, uint32_t flags, int frames = 2) {
  // An empty `properties` leaves a bare "zokenc", so the element runs on its defaults and the
  // caller has to pass the matching capacity, quality and flags.
  GstHarness* h = gst_harness_new_parse((std::string("zokenc ") + properties).c_str());
  gst_harness_set_src_caps_str(h, raw_caps(c).c_str());
  for (int i = 0; i < frames; ++i) {
    // The seed changes with the frame, so an output that repeated the previous picture would not
    // match.
    const bytes picture = make_picture(c.width, c.height, c.layout, 100 + i);
    // Multiplied before dividing to stay exact in nanoseconds: frame 1 gets 1000000000 / 25 =
    // 40000000, that is 40 ms.
    const GstClockTime pts = i * GST_SECOND / 25;
    // The push takes over the buffer, so it is not released here. A failed ASSERT leaves this
    // helper but not the test that called it, which goes on to its next case.
    ASSERT_EQ(gst_harness_push(h, wrap(picture, pts, GST_SECOND / 25)), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(contents(out),
              library_encode(picture, c.width, c.height, c.layout, capacity, quality, flags))
        << c.format << " " << (c.colorimetry ? c.colorimetry : "-") << " frame " << i;
    // No delta flag means that a frame can be decoded without the ones before it.
    EXPECT_FALSE(GST_BUFFER_FLAG_IS_SET(out, GST_BUFFER_FLAG_DELTA_UNIT));
    EXPECT_EQ(GST_BUFFER_PTS(out), pts);
    EXPECT_EQ(GST_BUFFER_DURATION(out), GST_SECOND / 25);
    gst_buffer_unref(out);
  }
  gst_harness_teardown(h);
}

TEST(ZokEnc, FramesEqualTheLibraryInEveryLayoutTheCapsChoose) {
  // Colorimetry strings are range:matrix:transfer:primaries; range 1 is full, 2 the luma
  // range; matrix 3 is BT.709, 4 BT.601.
  const encode_case cases[] = {
      {"YUY2", nullptr, 176, 144, ZOK_LAYOUT_YUY2},
      {"YUY2", "bt709", 720, 486, ZOK_LAYOUT_YUY2},
      {"BGRx", "2:4:0:0", 176, 144, ZOK_LAYOUT_BGRX_601_STUDIO},
      {"BGR", "bt601", 176, 144, ZOK_LAYOUT_BGR_601_STUDIO},
      {"BGRx", "1:4:0:0", 176, 144, ZOK_LAYOUT_BGRX_601_FULL},
      {"BGR", "1:4:0:0", 160, 120, ZOK_LAYOUT_BGR_601_FULL},
      {"BGRx", "bt709", 176, 144, ZOK_LAYOUT_BGRX_709_STUDIO},
      {"BGR", "2:3:0:0", 176, 144, ZOK_LAYOUT_BGR_709_STUDIO},
      {"BGRx", "1:3:0:0", 176, 144, ZOK_LAYOUT_BGRX_709_FULL},
      {"BGR", "1:3:0:0", 352, 288, ZOK_LAYOUT_BGR_709_FULL},
      // No matrix named: BT.601 below 720 lines, BT.709 from 720 lines; full range.
      {"BGRx", nullptr, 176, 144, ZOK_LAYOUT_BGRX_601_FULL},
      {"BGR", "sRGB", 1280, 720, ZOK_LAYOUT_BGR_709_FULL},
  };
  for (const encode_case& c : cases) {
    SCOPED_TRACE(raw_caps(c));
    // With no properties set, zokenc works at 4 bits per pixel, quality 4 and no flags. For
    // 176x144 that is a capacity of 25344 * 4 / 8 = 12672 bytes.
    expect_library_frames(c, "", c.width * c.height * 4 / 8, 4, 0);
  }
}

// Each case states the byte capacity its properties should come to. They also fix the precedence:
// capacity wins over bitrate, and bitrate over bpp. For instance, bitrate=1000 gives 1000000 / 8 /
// 25 = 5000 bytes even with bpp=6, and bpp=1.5 gives 25344 * 3 / 16 = 4752.
TEST(ZokEnc, EveryPropertyReachesTheLibrary) {
  const encode_case c{"YUY2", nullptr, 176, 144, ZOK_LAYOUT_YUY2};
  struct property_case {
    const char* properties;
    int32_t capacity;
    int quality;
    uint32_t flags;
  } cases[] = {
      {"capacity=9000", 9000, 4, 0},
      {"capacity=9000 bpp=1 bitrate=500", 9000, 4, 0},  // capacity first
      {"bpp=1.5", 176 * 144 * 3 / 16, 4, 0},
      {"bitrate=1000", 1000 * 1000 / 8 / 25, 4, 0},  // kbit/s over 25 frames a second
      {"bitrate=1000 bpp=6", 1000 * 1000 / 8 / 25, 4, 0},
      {"quality=12 bpp=6", 176 * 144 * 6 / 8, 12, 0},
      {"frame-dct=true", 176 * 144 * 4 / 8, 4, ZOK_ENCODE_FRAME_DCT_ONLY},
  };
  for (const property_case& p : cases) {
    SCOPED_TRACE(p.properties);
    // A single frame, made with seed 100, so the picture compared below is the very one these
    // cases encoded.
    expect_library_frames(c, p.properties, p.capacity, p.quality, p.flags, 1);
  }
  // The cases above would pass with a flag or quality ignored if they made no difference on
  // this picture; they do.
  const bytes picture = make_picture(176, 144, ZOK_LAYOUT_YUY2, 100);
  // 12672 is the capacity of the frame-dct case (4 bits per pixel) and 19008 that of the
  // quality=12 case (6 bits per pixel). If those cases change, these numbers have to follow.
  EXPECT_NE(library_encode(picture, 176, 144, 0, 12672, 4, 0),
            library_encode(picture, 176, 144, 0, 12672, 4, ZOK_ENCODE_FRAME_DCT_ONLY));
  EXPECT_NE(library_encode(picture, 176, 144, 0, 19008, 4, 0),
            library_encode(picture, 176, 144, 0, 19008, 12, 0));

  GstElement* enc = gst_element_factory_make("zokenc", nullptr);
  guint capacity = 0, bitrate = 0;
  gdouble bpp = 0;
  gint quality = 0;
  // Starts as TRUE, the opposite of the expected default, so the check below also shows that the
  // value was really read.
  gboolean frame_dct = TRUE;
  // g_object_get writes through untyped pointers, so the type of each variable must match its
  // property, and the list must end with nullptr.
  g_object_get(enc, "capacity", &capacity, "bitrate", &bitrate, "bpp", &bpp, "quality", &quality,
               "frame-dct", &frame_dct, nullptr);
  // Zero stands for "not set" in capacity and bitrate, which leaves the bpp of 4 to decide the
  // frame size.
  EXPECT_EQ(capacity, 0u);
  EXPECT_EQ(bitrate, 0u);
  EXPECT_EQ(bpp, 4.0);
  EXPECT_EQ(quality, 4);
  EXPECT_FALSE(frame_dct);
  gst_object_unref(enc);
}

TEST(ZokEnc, SourceCapsCarryTheStreamDescription) {
  GstHarness* h = gst_harness_new("zokenc");
  gst_harness_set_src_caps_str(h,
                               "video/x-raw,format=YUY2,width=720,height=480,framerate=30000/1001,"
                               "pixel-aspect-ratio=10/11,interlace-mode=interleaved");
  ASSERT_EQ(gst_harness_push(h, wrap(make_picture(720, 480, 0, 1), 0)), GST_FLOW_OK);
  GstBuffer* out = gst_harness_pull(h);
  ASSERT_NE(out, nullptr);
  gst_buffer_unref(out);
  // The harness's sink pad receives what the encoder sends, so these are the negotiated output
  // caps. They are read after a frame has come out, when negotiation is certainly done.
  GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
  GstCaps* expected = gst_caps_from_string(
      "video/x-zok,width=720,height=480,framerate=30000/1001,pixel-aspect-ratio=10/11,"
      "interlace-mode=interleaved,parsed=true");
  // A subset check lets the encoder add further fields, but those listed in `expected` must be
  // present with these values.
  EXPECT_TRUE(gst_caps_is_subset(caps, expected)) << caps_string(h);
  gst_caps_unref(expected);
  gst_caps_unref(caps);
  gst_harness_teardown(h);
}

// Covers unsupported sizes as well as supported ones whose properties give an unusable capacity.
// bitrate=1 comes to 1000 / 8 / 25 = 5 bytes, and bpp=0 counts as a real request for 0 bytes, not
// as "use the default". A bitrate with a rate of 0/1 cannot be divided among frames.
TEST(ZokEnc, RefusesOtherSizesNamingTheSupportedOnes) {
  struct refusal {
    const char* caps;
    const char* properties;
    const char* message_part;
  } cases[] = {
      {"video/x-raw,format=YUY2,width=640,height=360,framerate=25/1", "",
       "640x360 pictures; the supported sizes are 160x120, 176x144"},
      {"video/x-raw,format=BGR,width=1920,height=1088,framerate=25/1", "", "704x576"},
      {"video/x-raw,format=YUY2,width=176,height=144,framerate=25/1", "capacity=100",
       "below the minimum"},
      {"video/x-raw,format=YUY2,width=176,height=144,framerate=0/1", "bitrate=1000",
       "needs a frame rate"},
      {"video/x-raw,format=YUY2,width=176,height=144,framerate=25/1", "bpp=0",
       "capacity of 0 bytes is below the minimum"},
      {"video/x-raw,format=YUY2,width=176,height=144,framerate=25/1", "bitrate=1",
       "capacity of 5 bytes is below the minimum"},
  };
  for (const refusal& r : cases) {
    SCOPED_TRACE(r.caps);
    GstHarness* h = gst_harness_new_parse((std::string("zokenc ") + r.properties).c_str());
    // The watch is in place before the caps go in, because an error may be posted as early as
    // negotiation and a message posted without a bus is lost.
    bus_watch bus(h->element);
    gst_harness_set_src_caps_str(h, r.caps);
    GstVideoInfo info;
    GstCaps* caps = gst_caps_from_string(r.caps);
    // The video info supplies the exact buffer size for the format, for example 640 * 2 * 360 =
    // 460800 bytes for the first case. The refusal is then due to the caps or properties and not
    // to a short buffer.
    ASSERT_TRUE(gst_video_info_from_caps(&info, caps));
    gst_caps_unref(caps);
    EXPECT_NE(gst_harness_push(h, gst_buffer_new_allocate(nullptr, info.size, nullptr)),
              GST_FLOW_OK);
    std::string text;
    EXPECT_GE(bus.count(GST_MESSAGE_ERROR, &text), 1);
    EXPECT_NE(text.find(r.message_part), std::string::npos) << text;
    gst_harness_teardown(h);
  }
}

}  // namespace
}  // namespace zok::gst::test

namespace zok::gst::test {
namespace {

// The order of structures in caps expresses preference, so a source that can choose its size
// should land on a supported one.
TEST(ZokEnc, OffersTheSupportedSizesFirst) {
  GstHarness* h = gst_harness_new("zokenc");
  // Asks the pad linked to the harness's source pad, which is the encoder's input, what it
  // accepts.
  GstCaps* caps = gst_pad_peer_query_caps(h->srcpad, nullptr);
  // 21 structures with one size each, plus at least one open to other sizes.
  ASSERT_GE(gst_caps_get_size(caps), 22u);
  for (guint i = 0; i < 21; ++i) {
    const GstStructure* s = gst_caps_get_structure(caps, i);
    gint width = 0, height = 0;
    // Reading an int fails on a range, so this also checks that the first 21 entries name a single
    // size.
    ASSERT_TRUE(gst_structure_get_int(s, "width", &width) &&
                gst_structure_get_int(s, "height", &height));
    EXPECT_EQ(width, zok::formats[i].width);
    EXPECT_EQ(height, zok::formats[i].height);
  }
  // Then any size, so that other sizes reach the encoder's message.
  GstCaps* other = gst_caps_from_string("video/x-raw,format=YUY2,width=640,height=360");
  // The same size that the refusal test expects an error message for: caps that excluded it would
  // fail in negotiation, before the encoder could explain itself.
  EXPECT_TRUE(gst_caps_can_intersect(caps, other));
  gst_caps_unref(other);
  gst_caps_unref(caps);
  gst_harness_teardown(h);
}

}  // namespace
}  // namespace zok::gst::test

namespace zok::gst::test {
namespace {

TEST(ZokEnc, ReadsPicturesWithPaddedRows) {
  // A source with rows 64 bytes apart beyond their pixels and the picture 32 bytes into its
  // buffer, described by a video meta.
  const int w = 176, h = 144;
  for (const char* format : {"YUY2", "BGR"}) {
    SCOPED_TRACE(format);
    // BGR without colorimetry at 144 lines selects BT.601 full range, so the expected layout has
    // to be that one.
    const int layout = std::string(format) == "YUY2" ? ZOK_LAYOUT_YUY2 : ZOK_LAYOUT_BGR_601_FULL;
    const int row = w * zok::layout_bytes_per_pixel(layout);
    const bytes picture = make_picture(w, h, layout, 40);
    // The padding is filled with a nonzero byte so that reading it as pixels would change the
    // output. For YUY2 a row is 352 bytes and the stride 416, which makes 32 + 416 * 144 = 59936
    // bytes.
    bytes padded(32 + size_t(row + 64) * h, 0xA5);
    for (int y = 0; y < h; ++y) {
      std::memcpy(padded.data() + 32 + size_t(y) * (row + 64), picture.data() + size_t(y) * row,
                  size_t(row));
    }
    GstBuffer* buffer = wrap(padded, 0);
    gsize offset[GST_VIDEO_MAX_PLANES] = {32};
    gint stride[GST_VIDEO_MAX_PLANES] = {row + 64};
    // The meta has to be attached before the push, which gives the buffer away. One plane is
    // declared, so the zeros in the rest of both arrays are not used.
    gst_buffer_add_video_meta_full(buffer, GST_VIDEO_FRAME_FLAG_NONE,
                                   gst_video_format_from_string(format), w, h, 1, offset, stride);
    GstHarness* harness = gst_harness_new("zokenc");
    gst_harness_set_src_caps_str(harness, (std::string("video/x-raw,format=") + format +
                                           ",width=176,height=144,framerate=25/1")
                                              .c_str());
    ASSERT_EQ(gst_harness_push(harness, buffer), GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(harness);
    ASSERT_NE(out, nullptr);
    // The expected frame comes from the tightly packed picture. w * h / 2 is the default 4 bits
    // per pixel written as bytes.
    EXPECT_EQ(contents(out), library_encode(picture, w, h, layout, w * h / 2));
    gst_buffer_unref(out);
    gst_harness_teardown(harness);
  }
}

}  // namespace
}  // namespace zok::gst::test

namespace zok::gst::test {
namespace {

TEST(ZokEnc, NamesTheSizesForAnySourceSizeInAPipeline) {
  // A source whose caps are fixed to a size outside the 21: beyond the largest, between
  // them, below the smallest. Linking must not fail without the message.
  for (const char* size :
       {"width=3840,height=2160", "width=1920,height=1088", "width=2048,height=1080",
        "width=1920,height=1200", "width=100,height=100", "width=640,height=360"}) {
    SCOPED_TRACE(size);
    const pipeline_run run = run_pipeline(std::string("videotestsrc num-buffers=1 ! "
                                                      "video/x-raw,format=YUY2,") +
                                          size + " ! zokenc ! fakesink name=sink");
    EXPECT_EQ(run.errors, 1);
    EXPECT_NE(run.error.find("the supported sizes are 160x120, 176x144"), std::string::npos)
        << run.error;
  }
  // A source free to choose still gets one of the 21, and a supported size encodes.
  for (const char* caps : {"video/x-raw", "video/x-raw,width=1920,height=1080"}) {
    SCOPED_TRACE(caps);
    const pipeline_run run = run_pipeline(std::string("videotestsrc num-buffers=2 ! ") + caps +
                                          " ! zokenc ! fakesink name=sink");
    EXPECT_TRUE(run.eos) << run.error;
    EXPECT_EQ(run.pts.size(), 2u);
  }
}

TEST(ZokEnc, CapsOfFramesFromRgbSayTheMatrixAndRange) {
  // The frames hold YCbCr made with the matrix the RGB caps chose; a decoder that makes RGB
  // again wants it and the range, not the RGB colorimetry of the input.
  struct rgb_case {
    const char* colorimetry;
    int height;
    const char* expected;
  } cases[] = {
      {"2:3:0:0", 576, "colorimetry=bt709,rgb-range=studio"},
      {"1:4:0:0", 576, "colorimetry=bt601,rgb-range=full"},
      {"sRGB", 720, "colorimetry=bt709,rgb-range=full"},
  };
  for (const rgb_case& c : cases) {
    SCOPED_TRACE(c.colorimetry);
    const int width = c.height == 576 ? 720 : 1280;
    GstHarness* h = gst_harness_new("zokenc");
    gst_harness_set_src_caps_str(h, ("video/x-raw,format=BGRx,width=" + std::to_string(width) +
                                     ",height=" + std::to_string(c.height) +
                                     ",framerate=25/1,colorimetry=(string)" + c.colorimetry)
                                        .c_str());
    ASSERT_EQ(gst_harness_push(h, wrap(make_picture(width, c.height, ZOK_LAYOUT_BGRX_601_FULL, 1))),
              GST_FLOW_OK);
    GstBuffer* out = gst_harness_pull(h);
    ASSERT_NE(out, nullptr);
    gst_buffer_unref(out);
    GstCaps* caps = gst_pad_get_current_caps(h->sinkpad);
    GstCaps* expected = gst_caps_from_string((std::string("video/x-zok,") + c.expected).c_str());
    EXPECT_TRUE(gst_caps_is_subset(caps, expected)) << caps_string(h);
    gst_caps_unref(expected);
    gst_caps_unref(caps);
    gst_harness_teardown(h);
  }
}

}  // namespace
}  // namespace zok::gst::test
