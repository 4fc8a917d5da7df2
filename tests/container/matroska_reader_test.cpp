// SPDX-License-Identifier: BSD-2-Clause
// The Matroska reader and writer of the tool, called directly: seeking by the Cues reads only
// the clusters that hold the frames asked for, and a pipe (no seeking) reads the same frames.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <thread>

#include "common/rng.h"
#include "matroska_io.h"
#include "zok.hpp"

namespace zok_tool {
namespace {

namespace fs = std::filesystem;

// Small frames of distinct pictures: 160x120 at the minimum capacity.
std::vector<std::vector<uint8_t>> make_frames(int count) {
  std::vector<std::vector<uint8_t>> frames;
  zok::test::rng r(7);
  std::vector<uint8_t> yuy2(160 * 120 * 2);
  const zok::format& f = *zok::find_format(160, 120);
  for (int i = 0; i < count; ++i) {
    for (auto& b : yuy2) b = uint8_t(r.uniform(16, 235));
    std::vector<uint8_t> frame(size_t(zok::minimum_capacity(f)) * 2);
    const auto in = zok::top_down(std::span<const uint8_t>(yuy2), 320, ZOK_LAYOUT_YUY2);
    const auto e = zok::encode(in, 160, 120, frame, 4, 0);
    EXPECT_TRUE(e);
    frame.resize(size_t(e.value));
    frames.push_back(std::move(frame));
  }
  return frames;
}

class matroska_container : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "zok-mkv-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(matroska_container, frames_option_reads_only_the_clusters_it_needs) {
  const auto frames = make_frames(300);
  const std::string name = (dir_ / "long.mkv").string();
  sequence_description d;
  d.frame_rate = rational{30000, 1001};
  {
    matroska_writer w(name, d);
    for (const auto& f : frames) w.write_frame(f);
    w.commit();
  }
  struct seek_case {
    int64_t first, count;
  };
  for (const seek_case c :
       {seek_case{250, 3}, seek_case{1, 2}, seek_case{299, 1}, seek_case{120, 40}}) {
    SCOPED_TRACE(c.first);
    input_file in(name);
    matroska_reader reader(in);
    ASSERT_TRUE(reader.skip_to(c.first));
    std::vector<uint8_t> frame;
    zok::frame_info info{};
    for (int64_t i = 0; i < c.count; ++i) {
      ASSERT_TRUE(reader.next(frame, info));
      EXPECT_EQ(reader.frames_read(), c.first + i + 1);
      EXPECT_EQ(frame, frames[size_t(c.first + i)]) << i;
    }
    EXPECT_EQ(reader.clusters_read(), c.count);
    EXPECT_EQ(reader.cue_points(), 300);
  }
  // Seeking on from a frame already read, then past the end.
  input_file in(name);
  matroska_reader reader(in);
  std::vector<uint8_t> frame;
  zok::frame_info info{};
  ASSERT_TRUE(reader.skip_to(10));
  ASSERT_TRUE(reader.next(frame, info));
  ASSERT_TRUE(reader.skip_to(200));
  ASSERT_TRUE(reader.next(frame, info));
  EXPECT_EQ(frame, frames[200]);
  EXPECT_EQ(reader.clusters_read(), 2);
  EXPECT_FALSE(reader.skip_to(301));
}

// The frame rate comes back exactly (from its tag, and from the default duration in whole
// nanoseconds alone), and so do interlacing, aspect, matrix, range and settings.
TEST_F(matroska_container, stream_properties_come_back_exactly) {
  const auto frames = make_frames(1);
  const std::string name = (dir_ / "rate.mkv").string();
  const rational rates[] = {{24000, 1001},  {24, 1}, {25, 1},       {30000, 1001}, {30, 1},
                            {48, 1},        {50, 1}, {60000, 1001}, {60, 1},       {120, 1},
                            {120000, 1001}, {15, 2}, {1, 5},        {2997, 100},   {12345, 1000}};
  for (const rational& rate : rates) {
    SCOPED_TRACE(std::to_string(rate.numerator) + "/" + std::to_string(rate.denominator));
    sequence_description d;
    d.frame_rate = rate;
    d.interlace = rate.numerator % 2 ? 't' : 'b';
    d.aspect = rational{rate.denominator == 1 ? 16 : 10, rate.denominator == 1 ? 15 : 11};
    d.matrix = rate.denominator == 1 ? colour_matrix::bt601 : colour_matrix::bt709;
    d.range = rate.denominator == 1 ? rgb_range::studio : rgb_range::full;
    d.encoder_settings = "capacity=1234 quality=7";
    {
      matroska_writer w(name, d);
      w.write_frame(frames[0]);
      w.commit();
    }
    input_file in(name);
    matroska_reader reader(in);
    const sequence_description& back = reader.description();
    ASSERT_TRUE(back.frame_rate);
    EXPECT_EQ(back.frame_rate->numerator, rate.numerator);
    EXPECT_EQ(back.frame_rate->denominator, rate.denominator);
    EXPECT_EQ(back.interlace, d.interlace);
    ASSERT_TRUE(back.aspect);
    EXPECT_EQ(back.aspect->numerator, d.aspect->numerator);
    EXPECT_EQ(back.aspect->denominator, d.aspect->denominator);
    EXPECT_EQ(back.matrix, d.matrix);
    EXPECT_EQ(back.range, d.range);
    EXPECT_EQ(back.encoder_settings, d.encoder_settings);
    // Without the tag (a tool that drops tags), from the duration alone.
    const rational from_duration = rate_from_duration(reader.default_duration_ns());
    EXPECT_EQ(from_duration.numerator * rate.denominator,
              rate.numerator * from_duration.denominator)
        << from_duration.numerator << "/" << from_duration.denominator;
  }
}

TEST_F(matroska_container, a_pipe_reads_the_same_frames_without_seeking) {
  const auto frames = make_frames(20);
  const std::string name = (dir_ / "short.mkv").string();
  sequence_description d;
  d.frame_rate = rational{25, 1};
  d.interlace = 'b';
  {
    matroska_writer w(name, d);
    for (const auto& f : frames) w.write_frame(f);
    w.commit();
  }
  const std::string fifo = (dir_ / "pipe").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The reader may stop before the index at the end of the file and close the pipe while the
  // feeding thread still writes: that write fails instead of ending the test process.
  struct ignore_sigpipe {
    void (*before)(int) = std::signal(SIGPIPE, SIG_IGN);
    ~ignore_sigpipe() { std::signal(SIGPIPE, before); }
  } keep_going;
  std::FILE* writer = nullptr;
  std::thread feed([&] {
    writer = std::fopen(fifo.c_str(), "wb");
    std::ifstream file(name, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), {});
    std::fwrite(bytes.data(), 1, bytes.size(), writer);
    std::fclose(writer);
  });
  {
    input_file in(fifo);
    matroska_reader reader(in);
    EXPECT_EQ(reader.description().interlace, 'b');
    ASSERT_TRUE(reader.skip_to(5));
    std::vector<uint8_t> frame;
    zok::frame_info info{};
    for (size_t i = 5; i < 20; ++i) {
      ASSERT_TRUE(reader.next(frame, info));
      EXPECT_EQ(frame, frames[i]);
    }
    EXPECT_FALSE(reader.next(frame, info));
  }
  feed.join();
}

}  // namespace
}  // namespace zok_tool
