// SPDX-License-Identifier: BSD-2-Clause
// zokmux: the frames and sound pushed come back from the tool's Matroska reader with their
// timestamps, the blocks interleaved by time, a live file on a sink that cannot seek and a
// finished one (Cues, duration) through filesink.
#include <glib/gstdio.h>

#include <cstdio>
#include <thread>
#include <tuple>

#include "file_io.h"
#include "gst_test_support.h"
#include "matroska/reader.h"

namespace zok::gst::test {
namespace {

// The video caps string in mux_in_harness repeats these two sizes as text, so the numbers and that
// string must change together.
constexpr int width = 176, height = 144;
// 40 ms, or 40000000 ns. The live test relies on it as the step f * 40 between frames and as the
// default duration the reader must report.
constexpr GstClockTime frame_time = GST_SECOND / 25;
constexpr int audio_samples = 480;  // 10 ms at 48 kHz

struct block {
  uint64_t track;
  // The cluster's timestamp plus the block's own offset, in the units the file stores; the walk
  // reads no timestamp scale.
  uint64_t ms;
  // Counts from 0 in file order; a block met before the first cluster would get -1.
  int cluster;
  bytes data;
};

// The blocks of a Matroska file in the order they are stored, by a walk of its elements that
// knows just clusters, timestamps and SimpleBlocks.
std::vector<block> stored_blocks(const bytes& file, bool* unknown_segment = nullptr) {
  size_t at = 0;
  // Reads an EBML variable-length integer at `at` and moves past it; the leading zero bits of the
  // first byte give the length. IDs keep the marker bit, while sizes and track numbers drop it:
  // the bytes 0x40 0x02 are a size of two bytes with the value 2. `file.at` throws on a truncated
  // file, which fails the test instead of reading past the end.
  auto vint = [&](bool keep_marker, bool* all_ones = nullptr) {
    const uint8_t first = file.at(at);
    int length = 1;
    while (length <= 8 && !(first & (0x80 >> (length - 1)))) ++length;
    uint64_t v = keep_marker ? first : first & (0xFF >> length);
    bool ones = (first | (0xFF << (8 - length))) == 0xFF;
    for (int i = 1; i < length; ++i) {
      v = v << 8 | file.at(at + size_t(i));
      ones = ones && file.at(at + size_t(i)) == 0xFF;
    }
    at += size_t(length);
    if (all_ones) *all_ones = ones;
    return v;
  };
  std::vector<block> out;
  int clusters = -1;
  uint64_t cluster_ms = 0;
  // The walk is flat. Segment and Cluster only have their headers consumed, so their children are
  // the next elements read; the other elements are skipped by their size.
  while (at < file.size()) {
    const uint64_t id = vint(true);
    bool unknown = false;
    const uint64_t size = vint(false, &unknown);
    // The segment's size is reported but not used to find its end, so the same walk serves live
    // files with an unknown size and finished ones.
    if (id == 0x18538067) {  // Segment: into it
      if (unknown_segment) *unknown_segment = unknown;
      continue;
    }
    if (id == 0x1F43B675) {  // Cluster: into it
      ++clusters;
      continue;
    }
    if (id == 0xE7) {
      cluster_ms = 0;
      // Big-endian, read without moving `at`, because the skip at the end of the loop still adds
      // the whole size.
      for (uint64_t i = 0; i < size; ++i) cluster_ms = cluster_ms << 8 | file.at(at + i);
    } else if (id == 0xA3) {
      // Reading the track number moves `at`, so the start of the payload is kept to find the
      // block's end and is put back before the common skip.
      const size_t data = at;
      const uint64_t track = vint(false);
      // A signed 16-bit offset from the cluster's timestamp: the bytes 0xFF 0xF6 mean -10, which
      // in a cluster at 40 gives 30.
      const auto relative = int16_t(file.at(at) << 8 | file.at(at + 1));
      // The three bytes after the track number are the two of the offset and one of flags; the
      // data runs from there to the end of the element. Lacing is not looked at.
      out.push_back(
          {track, uint64_t(int64_t(cluster_ms) + relative), clusters,
           bytes(file.begin() + ptrdiff_t(at + 3), file.begin() + ptrdiff_t(data + size))});
      at = data;
    }
    at += size_t(size);
  }
  return out;
}

// Makes 480 * 4 = 1920 bytes, two 16-bit channels. The index shifts every byte by 13, so block 0
// begins 0, 7, 14 and block 1 begins 13, 20, 27, and swapped blocks cannot compare equal.
bytes s16_samples(int index) {
  bytes b(size_t(audio_samples) * 4);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(i * 7 + size_t(index) * 13);
  return b;
}

// What was pushed, in push order, kept so that the tests can compare it with what they read from
// the file.
struct muxed {
  std::vector<bytes> frames;
  std::vector<bytes> sound;
};

// Three frames at 25 fps and 12 blocks of 10 ms of stereo sound, pushed through zokmux from
// two threads (a pad holds one buffer until the muxer takes it); the file as the harness
// received it.
bytes mux_in_harness(muxed& in) {
  GstHarness* video = gst_harness_new_with_padnames("zokmux", "video", "src");
  // A second harness on the same muxer that feeds a requested audio pad. It has no source side, so
  // all output is pulled from `video`.
  GstHarness* audio = gst_harness_new_with_element(video->element, "audio_%u", nullptr);
  gst_harness_set_src_caps_str(video,
                               "video/x-zok,width=176,height=144,framerate=25/1,"
                               "interlace-mode=progressive,pixel-aspect-ratio=12/11");
  gst_harness_set_src_caps_str(audio,
                               "audio/x-raw,format=S16LE,layout=interleaved,rate=48000,channels=2");
  // Filled completely before the thread starts, which then only reads it; growing the vector
  // during the pushes would be a data race.
  for (int i = 0; i < 12; ++i) in.sound.push_back(s16_samples(i));
  std::thread sound([&] {
    for (int i = 0; i < 12; ++i)
      EXPECT_EQ(gst_harness_push(audio, wrap(in.sound[size_t(i)],
                                             GstClockTime(i) * GST_SECOND / 100, GST_SECOND / 100)),
                GST_FLOW_OK);
    EXPECT_TRUE(gst_harness_push_event(audio, gst_event_new_eos()));
  });
  for (int i = 0; i < 3; ++i) {
    const bytes picture = make_picture(width, height, ZOK_LAYOUT_YUY2, 40 + i);
    in.frames.push_back(library_encode(picture, width, height, ZOK_LAYOUT_YUY2, 12000));
    EXPECT_EQ(gst_harness_push(video, wrap(in.frames.back(), i * frame_time, frame_time)),
              GST_FLOW_OK);
  }
  EXPECT_TRUE(gst_harness_push_event(video, gst_event_new_eos()));
  // Both inputs have delivered their EOS after this, and no push is still running when the output
  // is collected and the harnesses go.
  sound.join();
  // Wait for EOS to come through: every byte is out by then.
  for (;;) {
    // Returns null after the harness's own timeout, so a muxer that sends no EOS ends the loop
    // instead of hanging the test.
    GstEvent* e = gst_harness_pull_event(video);
    if (e == nullptr) break;
    const bool eos = GST_EVENT_TYPE(e) == GST_EVENT_EOS;
    gst_event_unref(e);
    if (eos) break;
  }
  bytes file;
  std::vector<GstBuffer*> buffers = pull_all(video);
  for (GstBuffer* b : buffers) {
    // Each buffer must continue where the previous one ended, starting from 0. A sink that cannot
    // seek could not follow a jump back.
    EXPECT_EQ(GST_BUFFER_OFFSET(b), file.size());
    const bytes part = contents(b);
    file.insert(file.end(), part.begin(), part.end());
  }
  unref_all(buffers);
  // The audio harness borrowed the element that the video harness created, so it goes first.
  gst_harness_teardown(audio);
  gst_harness_teardown(video);
  return file;
}

// Returns the path of a new file that the caller must unlink.
std::string write_temporary(const bytes& file) {
  gchar* path = nullptr;
  const int fd = g_file_open_tmp("zokmux-XXXXXX.mkv", &path, nullptr);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
  close(fd);
  std::string out = path;
  g_free(path);
  return out;
}

TEST(ZokMux, FramesSoundAndTimestampsInALiveFileOnASinkThatCannotSeek) {
  muxed in;
  const bytes file = mux_in_harness(in);
  ASSERT_FALSE(file.empty());
  // Starts as the opposite of what is expected, so a file in which no segment is found fails as
  // well.
  bool unknown = false;
  const std::vector<block> blocks = stored_blocks(file, &unknown);
  EXPECT_TRUE(unknown) << "the segment of a live file has an unknown size";
  // Each frame begins a cluster, which takes the sound from its time up to the next frame's
  // (the frame first where both start together); the blocks hold what was pushed.
  std::vector<block> expected;
  // Frame 0 takes sound blocks 0 to 3 (0 to 30 ms), frame 1 blocks 4 to 7, and frame 2 blocks 8 to
  // 11. Video is track 1 and sound is track 2.
  for (int f = 0; f < 3; ++f) {
    expected.push_back({1, uint64_t(f) * 40, f, in.frames[size_t(f)]});
    for (int a = f * 4; a < (f == 2 ? 12 : f * 4 + 4); ++a)
      expected.push_back({2, uint64_t(a) * 10, f, in.sound[size_t(a)]});
  }
  EXPECT_EQ(blocks.size(), expected.size());
  // Stops at the shorter list, so that after a wrong count the common blocks are still compared
  // and show where the two part.
  for (size_t i = 0; i < std::min(blocks.size(), expected.size()); ++i) {
    EXPECT_EQ(std::tie(blocks[i].track, blocks[i].ms, blocks[i].cluster),
              std::tie(expected[i].track, expected[i].ms, expected[i].cluster))
        << "block " << i;
    EXPECT_EQ(blocks[i].data, expected[i].data) << "block " << i;
  }

  // The tool reads the frames back, with the rate and shape of the caps.
  const std::string path = write_temporary(file);
  {
    // The inner scope destroys the reader and its input before the file is unlinked.
    zok_tool::input_file input(path);
    zok_tool::matroska_reader reader(input);
    std::vector<uint8_t> frame;
    zok::frame_info info;
    for (const bytes& f : in.frames) {
      ASSERT_TRUE(reader.next(frame, info));
      EXPECT_EQ(frame, f);
    }
    EXPECT_FALSE(reader.next(frame, info));
    EXPECT_EQ(reader.default_duration_ns(), 40000000u);
    ASSERT_TRUE(reader.description().aspect.has_value());
    EXPECT_EQ(reader.description().aspect->numerator, 12);
    EXPECT_EQ(reader.description().interlace, 'p');
    EXPECT_EQ(reader.cue_points(), 0);
  }
  g_unlink(path.c_str());
}

TEST(ZokMux, FileSinkGetsAFinishedFileWithCuesAndDuration) {
  gchar* dir = g_dir_make_tmp("zokmux-XXXXXX", nullptr);
  const std::string path = std::string(dir) + "/out.mkv";
  const std::string launch =
      "videotestsrc num-buffers=5 ! video/x-raw,format=YUY2,width=176,height=144,"
      "framerate=25/1 ! zokenc ! m.video zokmux name=m ! filesink location=" +
      path +
      " audiotestsrc num-buffers=10 samplesperbuffer=480 ! "
      "audio/x-raw,format=S24LE,rate=48000,channels=1 ! m.audio_0";
  GError* error = nullptr;
  GstElement* pipeline = gst_parse_launch(launch.c_str(), &error);
  ASSERT_NE(pipeline, nullptr) << (error ? error->message : "");
  gst_element_set_state(pipeline, GST_STATE_PLAYING);
  GstBus* bus = gst_element_get_bus(pipeline);
  // Waits at most 10 seconds. An error message ends the wait too and then fails the type check
  // below; a timeout gives null.
  GstMessage* m = gst_bus_timed_pop_filtered(bus, 10 * GST_SECOND,
                                             GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GST_MESSAGE_TYPE(m), GST_MESSAGE_EOS);
  gst_message_unref(m);
  gst_object_unref(bus);
  // Stopping the pipeline makes filesink close the file, so this has to come before the file is
  // read.
  gst_element_set_state(pipeline, GST_STATE_NULL);
  gst_object_unref(pipeline);
  {
    zok_tool::input_file input(path);
    zok_tool::matroska_reader reader(input);
    EXPECT_EQ(reader.cue_points(), 5);
    EXPECT_TRUE(reader.check_index().empty());
    std::vector<uint8_t> frame;
    zok::frame_info info;
    int frames = 0;
    while (reader.next(frame, info)) ++frames;
    EXPECT_EQ(frames, 5);
    EXPECT_EQ(reader.clusters_unchecked(), 0);
  }
  bytes file;
  {
    gchar* data = nullptr;
    gsize size = 0;
    ASSERT_TRUE(g_file_get_contents(path.c_str(), &data, &size, nullptr));
    file.assign(data, data + size);
    g_free(data);
  }
  // Starts true so that a missing segment fails the check, the reverse of the live test.
  bool unknown = true;
  const std::vector<block> blocks = stored_blocks(file, &unknown);
  EXPECT_FALSE(unknown) << "a finished file's segment has its size";
  int sound = 0;
  // Adds one for each block of track 2: ten audio buffers must give ten blocks.
  for (const block& b : blocks) sound += b.track == 2;
  EXPECT_EQ(sound, 10);
  g_unlink(path.c_str());
  // Removes only an empty directory, hence the unlink first.
  g_rmdir(dir);
  g_free(dir);
}

TEST(ZokMux, PadNames) {
  GstElement* mux = gst_element_factory_make("zokmux", nullptr);
  GstPad* first = gst_element_request_pad_simple(mux, "video");
  ASSERT_NE(first, nullptr);
  GstPad* a0 = gst_element_request_pad_simple(mux, "audio_%u");
  GstPad* a1 = gst_element_request_pad_simple(mux, "audio_%u");
  ASSERT_NE(a0, nullptr);
  ASSERT_NE(a1, nullptr);
  EXPECT_STREQ(GST_PAD_NAME(a0), "audio_0");
  EXPECT_STREQ(GST_PAD_NAME(a1), "audio_1");
  // Requesting a pad returns a reference, so each pad is both released from the muxer and
  // unreferenced, while the muxer still exists.
  for (GstPad* p : {first, a0, a1}) {
    gst_element_release_request_pad(mux, p);
    gst_object_unref(p);
  }
  gst_object_unref(mux);
}

}  // namespace
}  // namespace zok::gst::test
