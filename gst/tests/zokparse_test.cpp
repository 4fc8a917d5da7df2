// SPDX-License-Identifier: BSD-2-Clause
// zokparse: frames back to back in any chunking come out one per buffer, byte for byte;
// garbage between frames and frames cut short are skipped; caps and frame rates.
#include <algorithm>

#include "gst_test_support.h"

namespace zok::gst::test {
namespace {

// The last argument turns bits per pixel into bytes: 176x144 at 2 bits gives 25344 * 2 / 8 = 6336,
// and 1920x1080 at 1 bit gives 259200. Different seeds give the tests frames they can tell apart.
bytes frame_of(int width, int height, uint64_t seed, int bits_per_pixel = 2) {
  return library_encode(make_picture(width, height, ZOK_LAYOUT_YUY2, seed), width, height,
                        ZOK_LAYOUT_YUY2, width * height * bits_per_pixel / 8);
}

void append(bytes& stream, const bytes& part) {
  stream.insert(stream.end(), part.begin(), part.end());
}

// Pushes `stream` in chunks of random length (1 .. max_chunk bytes), then EOS, and returns
// what came out.
std::vector<bytes> parse(const bytes& stream, int max_chunk, uint64_t seed,
                         const char* launch = "zokparse", const char* caps = "video/x-zok",
                         std::string* out_caps = nullptr, int* warnings = nullptr,
                         std::vector<GstClockTime>* pts = nullptr) {
  GstHarness* h = gst_harness_new_parse(launch);
  // Made before anything is pushed, so that the warnings of the whole run are counted.
  bus_watch bus(h->element);
  // As from a file: a byte segment, the parser makes the timestamps.
  gst_harness_push_event(h, gst_event_new_stream_start("zok"));
  // Stream start, caps and segment have to precede the first buffer, in this order.
  gst_harness_push_event(h, gst_event_new_caps(gst_caps_from_string(caps)));
  GstSegment segment;
  gst_segment_init(&segment, GST_FORMAT_BYTES);
  gst_harness_push_event(h, gst_event_new_segment(&segment));
  // Chunk lengths come from the caller's seed, so a failing split can be repeated.
  zok::test::rng r(seed);
  for (size_t at = 0; at < stream.size();) {
    const size_t n = std::min(stream.size() - at, size_t(r.uniform(1, max_chunk)));
    // The chunk is copied, so the buffer does not depend on the caller's stream. Every push must
    // return OK, also when it holds garbage or damage.
    EXPECT_EQ(gst_harness_push(h, gst_buffer_new_memdup(stream.data() + at, n)), GST_FLOW_OK);
    at += n;
  }
  // Ends the input before the output is collected, so that the parser can let go of a last frame
  // it still holds.
  gst_harness_push_event(h, gst_event_new_eos());
  std::vector<bytes> frames;
  std::vector<GstBuffer*> out = pull_all(h);
  for (GstBuffer* b : out) {
    frames.push_back(contents(b));
    if (pts) pts->push_back(GST_BUFFER_PTS(b));
  }
  unref_all(out);
  // The caps and the warning count are read at the end of the run, before the teardown destroys
  // the harness; the caps are therefore those of the last format.
  if (out_caps) *out_caps = caps_string(h);
  if (warnings) *warnings = bus.count(GST_MESSAGE_WARNING);
  gst_harness_teardown(h);
  return frames;
}

// The frames are const and built anew for each test; a test that damages one works on a copy.
class ZokParse : public ::testing::Test {
 protected:
  // Three formats with 8 slices, one with 20; different lengths.
  const bytes a = frame_of(176, 144, 1), b = frame_of(352, 288, 2, 3), c = frame_of(160, 120, 3),
              d = frame_of(1920, 1080, 4, 1);
};

TEST_F(ZokParse, SplitsFramesBackToBackInAnyChunking) {
  bytes stream;
  // Formats repeat and change in both directions, so the parser must take its format from each
  // frame and not from the first one only.
  for (const bytes* f : {&a, &b, &c, &a, &d, &c}) append(stream, *f);
  const std::vector<bytes> expected = {a, b, c, a, d, c};
  // With the largest limit one chunk can hold several frames; with 97 bytes each frame arrives in
  // many pieces, and headers can be split between chunks.
  for (int max_chunk : {1 << 20, 4096, 97}) {
    SCOPED_TRACE(max_chunk);
    std::string caps;
    EXPECT_EQ(parse(stream, max_chunk, 7, "zokparse", "video/x-zok", &caps), expected);
    // The caps follow the frames: the last frame is 160x120.
    EXPECT_NE(caps.find("width=(int)160, height=(int)120"), std::string::npos) << caps;
    EXPECT_NE(caps.find("parsed=(boolean)true"), std::string::npos) << caps;
  }
  std::string caps;
  parse(a, 1 << 20, 1, "zokparse", "video/x-zok", &caps);
  EXPECT_NE(caps.find("width=(int)176, height=(int)144"), std::string::npos) << caps;
}

TEST_F(ZokParse, FindsTheNextFrameAfterGarbage) {
  zok::test::rng r(zok::test::test_seed());
  bytes noise(3000);
  for (uint8_t& x : noise) x = r.byte();
  // The three letters occur three times, followed by 1, by 'Z' and by 16 where a frame has its
  // format id. The search has to reject each and go on without missing the real frame behind them.
  const bytes fake_magic = {'Z', 'O', 'K', 1, 'Z', 'O', 'K', 'Z', 'O', 'K', 16, 0, 0};
  bytes fake_header(a.begin(), a.begin() + 40);  // a real header without its frame
  // The slice table starts at byte 4 with three big-endian bytes per slice, so byte 10 is the high
  // byte of slice 2's offset: 0xFF puts it at 16711680 or beyond, far outside the frame.
  fake_header[10] = 0xFF;                        // and a broken slice table
  // Each kind of garbage goes before all three frames. The single 'Z' makes the stream read ZZOK,
  // where the frame starts at the second letter, so a search that skips too far after a failed
  // match would lose it.
  struct garbage_case {
    const char* what;
    bytes garbage;
  } cases[] = {
      {"noise", noise},
      {"zeros", bytes(5000, 0)},
      {"false magic", fake_magic},
      {"broken header", fake_header},
      {"one byte", bytes(1, 'Z')},
  };
  for (const garbage_case& g : cases) {
    SCOPED_TRACE(g.what);
    bytes stream = g.garbage;  // before the first frame as well
    append(stream, a);
    append(stream, g.garbage);
    append(stream, b);
    append(stream, g.garbage);
    append(stream, c);
    for (int max_chunk : {1 << 20, 333}) {
      EXPECT_EQ(parse(stream, max_chunk, 3), (std::vector<bytes>{a, b, c}));
    }
  }
}

TEST_F(ZokParse, SkipsAFrameCutShort) {
  // The cuts leave the three letters alone, a part of the slice table (which ends at byte 28 with
  // 8 slices), half a frame, and all but the last two bytes.
  for (const size_t cut : {size_t(3), size_t(20), b.size() / 2, b.size() - 2}) {
    SCOPED_TRACE(cut);
    // Cut in the middle of the stream: the next frame is found again, with a warning.
    bytes stream = a;
    append(stream, bytes(b.begin(), b.begin() + long(cut)));
    append(stream, c);
    append(stream, a);
    // `parse` overwrites this count on each call and does not add to it, so the check at the end
    // of the loop sees only the run with the cut at the end.
    int warnings = 0;
    for (int max_chunk : {1 << 20, 501}) {
      EXPECT_EQ(parse(stream, max_chunk, 5, "zokparse", "video/x-zok", nullptr, &warnings),
                (std::vector<bytes>{a, c, a}));
    }
    // Cut at the end: the frames before it.
    bytes ending = a;
    append(ending, c);
    append(ending, bytes(b.begin(), b.begin() + long(cut)));
    EXPECT_EQ(parse(ending, 1 << 20, 5, "zokparse", "video/x-zok", nullptr, &warnings),
              (std::vector<bytes>{a, c}));
    EXPECT_EQ(warnings, cut > 3 ? 1 : 0);  // three bytes are no frame header yet
  }
}

TEST_F(ZokParse, ALostFrameKeepsItsPlaceOnTheTimeline) {
  // Ten frames of one format at 25 fps; some are damaged so that the parser cannot use them.
  // Every frame after them keeps its own time, and each lost frame gets one warning.
  std::vector<bytes> frames;
  // A seed per frame, so that a frame given out in another's place does not compare equal.
  for (int i = 0; i < 10; ++i) frames.push_back(frame_of(176, 144, uint64_t(40 + i)));
  struct damage_case {
    const char* what;
    std::vector<int> damaged;
    // Edits the frame in place and may shorten it. The cases with `^= 0x01` flip the lowest bit of
    // one slice offset: f[4 + 3 * 2 + 2] is byte 12, the low byte of slice 2, whose offset becomes
    // odd.
    void (*apply)(bytes&);
  } cases[] = {
      {"slice table", {3}, [](bytes& f) { f[4 + 3 * 2 + 2] ^= 0x01; }},
      {"magic", {5}, [](bytes& f) { f[0] = 'X'; }},
      {"format id", {1}, [](bytes& f) { f[3] = 40; }},
      {"two in a row", {6, 7}, [](bytes& f) { f[4 + 3 + 2] ^= 0x01; }},
      {"first frame", {0}, [](bytes& f) { f[1] = 0; }},
      {"cut short", {4}, [](bytes& f) { f.resize(f.size() / 3); }},
      {"apart", {2, 8}, [](bytes& f) { f[4 + 3 * 5 + 2] ^= 0x01; }},
      {"every frame", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, [](bytes& f) { f[4 + 3 + 2] ^= 0x01; }},
  };
  for (const damage_case& dc : cases) {
    SCOPED_TRACE(dc.what);
    bytes stream;
    std::vector<bytes> expected;
    std::vector<GstClockTime> expected_pts;
    for (int i = 0; i < 10; ++i) {
      // A copy, because the same frames serve all cases.
      bytes f = frames[size_t(i)];
      if (std::find(dc.damaged.begin(), dc.damaged.end(), i) != dc.damaged.end()) {
        dc.apply(f);
      } else {
        expected.push_back(f);
        // The time comes from the place in the input, not from the number of frames output: with
        // frame 3 damaged the times are 0, 40, 80, 160 ms and so on.
        expected_pts.push_back(GstClockTime(i) * GST_SECOND / 25);
      }
      append(stream, f);
    }
    for (int max_chunk : {1 << 20, 1000}) {
      int warnings = 0;
      std::vector<GstClockTime> pts;
      EXPECT_EQ(parse(stream, max_chunk, 9, "zokparse framerate=25/1", "video/x-zok", nullptr,
                      &warnings, &pts),
                expected);
      // Exact comparison works here because a frame at 25 fps lasts a whole number of nanoseconds,
      // 40000000.
      EXPECT_EQ(pts, expected_pts);
      // One warning per lost frame, also for neighbours: two in a row give 2, and ten damaged
      // frames give 10 with no output at all.
      EXPECT_EQ(warnings, int(dc.damaged.size()));
    }
  }
}

TEST_F(ZokParse, FrameRateFromUpstreamOrTheProperty) {
  bytes stream;
  for (int i = 0; i < 3; ++i) append(stream, a);
  // The cases set the order of precedence: a rate in the upstream caps beats the property, the
  // property beats the default, and the default applies when neither is given.
  struct rate_case {
    const char* launch;
    const char* caps;
    const char* expected;
    GstClockTime frame_time;
  } cases[] = {
      // The tool's default rate, as zok decode assumes it.
      {"zokparse", "video/x-zok", "framerate=(fraction)30000/1001",
       gst_util_uint64_scale(GST_SECOND, 1001, 30000)},
      {"zokparse framerate=50/1", "video/x-zok", "framerate=(fraction)50/1", GST_SECOND / 50},
      {"zokparse framerate=50/1", "video/x-zok,framerate=30000/1001",
       "framerate=(fraction)30000/1001", gst_util_uint64_scale(GST_SECOND, 1001, 30000)},
  };
  for (const rate_case& rc : cases) {
    SCOPED_TRACE(rc.launch);
    std::string caps;
    std::vector<GstClockTime> pts;
    ASSERT_EQ(parse(stream, 1 << 20, 1, rc.launch, rc.caps, &caps, nullptr, &pts).size(), 3u);
    EXPECT_NE(caps.find(rc.expected), std::string::npos) << caps;
    // The times are indexed below, so a short list has to end the test here.
    ASSERT_EQ(pts.size(), 3u);
    EXPECT_EQ(pts[0], 0u);
    // Two nanoseconds of tolerance for rounding: at 30000/1001 a frame is cut to 33366666 ns, and
    // twice that is 66733332, while two frames scaled together give 66733333.
    EXPECT_NEAR(double(pts[2]), 2.0 * double(rc.frame_time), 2.0);
  }
}

// Checks that damage of any kind neither stops the flow nor crashes the two elements; which frames
// survive is left open. `parse` still requires each push to return OK, so a damaged frame must not
// turn into a flow error.
TEST_F(ZokParse, ParserAndDecoderSurviveRandomlyDamagedStreams) {
  bytes clean;
  for (const bytes* f : {&a, &b, &c, &a, &c, &b}) append(clean, *f);
  zok::test::rng r(zok::test::test_seed() + 1);
  for (int round = 0; round < 40; ++round) {
    bytes stream = clean;
    const int edits = r.uniform(1, 12);
    for (int e = 0; e < edits; ++e) {
      // Needs at least one byte in the stream, which the refill after each edit guarantees.
      const size_t at = size_t(r.uniform(0, int(stream.size()) - 1));
      switch (r.uniform(0, 3)) {
        case 0: stream[at] = r.byte(); break;  // a flipped byte
        case 1:
          stream.erase(stream.begin() + long(at),  // a gap
                       stream.begin() + long(std::min(stream.size(), at + r.uniform(1, 2000))));
          break;
        case 2: {  // inserted noise
          bytes noise(size_t(r.uniform(1, 300)));
          for (uint8_t& x : noise) x = r.byte();
          stream.insert(stream.begin() + long(at), noise.begin(), noise.end());
          break;
        }
        default: {  // a stray header
          const bytes& f = r.uniform(0, 1) ? a : c;
          // From 4 bytes, the letters and the format id alone, up to 40, which is past the 28-byte
          // header of these 8-slice frames.
          stream.insert(stream.begin() + long(at), f.begin(), f.begin() + r.uniform(4, 40));
          break;
        }
      }
      // A gap can remove everything that was left; one zero byte keeps the next edit's index range
      // valid.
      if (stream.empty()) stream.push_back(0);
    }
    const std::vector<bytes> frames =
        parse(stream, r.uniform(1, 8000), uint64_t(round), "zokparse ! zokdec threads=2");
    // Twice the six frames of the clean stream: a loose limit against frames being made up or
    // repeated without end.
    EXPECT_LE(frames.size(), 12u);
  }
}

}  // namespace
}  // namespace zok::gst::test

#include <gst/base/gsttypefindhelper.h>

namespace zok::gst::test {
namespace {

TEST_F(ZokParse, TypefinderKnowsZokStreams) {
  struct find_case {
    const char* what;
    bytes data;
    GstTypeFindProbability expected;  // 0: not a ZOK stream
  };
  // A second frame right where the first ends is what raises the result from likely to maximum.
  bytes two = a;
  append(two, c);
  bytes bad_table = a;
  bad_table[9] ^= 0x01;  // slice 1 at an odd offset
  // Matches the first letter of a frame at every position but never the three together.
  bytes text(4000, 'Z');
  std::vector<find_case> cases = {
      {"two frames", two, GST_TYPE_FIND_MAXIMUM},
      {"one frame", a, GST_TYPE_FIND_LIKELY},
      {"a frame's header", bytes(a.begin(), a.begin() + 32), GST_TYPE_FIND_LIKELY},
      {"broken slice table", bad_table, GstTypeFindProbability(0)},
      {"other data", text, GstTypeFindProbability(0)},
  };
  for (const find_case& fc : cases) {
    SCOPED_TRACE(fc.what);
    GstTypeFindProbability probability = GST_TYPE_FIND_NONE;
    GstCaps* caps =
        gst_type_find_helper_for_data(nullptr, fc.data.data(), fc.data.size(), &probability);
    // Other typefinders may be registered and claim the data, so the caps are checked by name and
    // not just for being there.
    const bool zok =
        caps != nullptr && gst_structure_has_name(gst_caps_get_structure(caps, 0), "video/x-zok");
    EXPECT_EQ(zok, fc.expected != 0);
    // Compared only where a ZOK stream is expected; otherwise the value may belong to another
    // type's finder or to none.
    if (fc.expected != 0) EXPECT_EQ(probability, fc.expected);
    if (caps != nullptr) gst_caps_unref(caps);
  }
}

}  // namespace
}  // namespace zok::gst::test

namespace zok::gst::test {
namespace {

TEST_F(ZokParse, TakesTheStreamDescriptionFromTheTagsFileBesideIt) {
  // As `zok encode` leaves them: NAME.zok and NAME.zok.y4mtags.
  bytes stream;
  for (int i = 0; i < 3; ++i) append(stream, a);
  const GstClockTime ntsc = gst_util_uint64_scale(GST_SECOND, 1001, 30000);
  // The cases also set precedence and tolerance: the property's 60/1 beats the file's F25:1 while
  // its aspect ratio still counts, the unknown XOTHER passes without a warning, and F25 without a
  // denominator gives one warning and the default rate but leaves the next tag in force.
  struct tags_case {
    const char* what;
    const char* tags;  // nullptr: no tags file
    const char* properties;
    const char* expected;  // a subset of the parser's output caps
    GstClockTime frame_time;
    int warnings;
  } cases[] = {
      {"no tags file", nullptr, "", "video/x-zok,framerate=30000/1001", ntsc, 0},
      {"rate only", "F25:1\n", "", "video/x-zok,framerate=25/1", GST_SECOND / 25, 0},
      {"everything", "F50:1 It A64:45 XMATRIX=709 XRGBRANGE=studio\n", "",
       "video/x-zok,framerate=50/1,interlace-mode=interleaved,field-order=top-field-first,"
       "pixel-aspect-ratio=64/45,colorimetry=bt709,rgb-range=studio",
       GST_SECOND / 50, 0},
      {"bottom first, 601", "Ib F30000:1001 XMATRIX=601 XRGBRANGE=full", "",
       "video/x-zok,interlace-mode=interleaved,field-order=bottom-field-first,"
       "colorimetry=bt601,rgb-range=full",
       ntsc, 0},
      {"progressive, colour only", "Ip XMATRIX=601 XOTHER=1", "",
       "video/x-zok,interlace-mode=progressive,colorimetry=bt601,framerate=30000/1001", ntsc, 0},
      {"the property first", "F25:1 A10:11", "framerate=60/1",
       "video/x-zok,framerate=60/1,pixel-aspect-ratio=10/11", GST_SECOND / 60, 0},
      {"a broken tag", "F25 A10:11", "",
       "video/x-zok,framerate=30000/1001,pixel-aspect-ratio=10/11", ntsc, 1},
  };
  for (const tags_case& tc : cases) {
    SCOPED_TRACE(tc.what);
    // A folder for each case, so that no clip finds the tags file of an earlier one beside it.
    temp_folder folder;
    const std::string path = folder.write("clip.zok", stream);
    // The suffix is added to the whole file name, the .zok extension included.
    if (tc.tags != nullptr) folder.write("clip.zok.y4mtags", std::string(tc.tags));
    // Behind a typefinder (as in decodebin and playbin) the location is found as well.
    for (const char* chain : {"", "typefind ! "}) {
      SCOPED_TRACE(chain);
      // The path is quoted so that the launch parser takes it as one value even with spaces in it.
      const std::string launch = "filesrc location=\"" + path + "\" ! " + chain + "zokparse " +
                                 tc.properties + " ! fakesink name=sink";
      const pipeline_run run = run_pipeline(launch);
      EXPECT_TRUE(run.eos) << run.error;
      GstCaps* caps = gst_caps_from_string(run.sink_caps.c_str());
      GstCaps* expected = gst_caps_from_string(tc.expected);
      ASSERT_NE(caps, nullptr) << run.sink_caps;
      // Every field named in `expected` has to be present and fit; further fields such as the size
      // are allowed.
      EXPECT_TRUE(gst_caps_is_subset(caps, expected)) << run.sink_caps;
      gst_caps_unref(expected);
      gst_caps_unref(caps);
      ASSERT_EQ(run.pts.size(), 3u);
      EXPECT_NEAR(double(run.pts[2]), 2.0 * double(tc.frame_time), 2.0);
      // An exact count for both chains, so that a typefinder in between may not cause the tags to
      // be read, and warned about, twice.
      EXPECT_EQ(run.warnings, tc.warnings);
    }
  }
}

}  // namespace
}  // namespace zok::gst::test
