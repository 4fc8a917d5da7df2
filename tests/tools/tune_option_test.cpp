// SPDX-License-Identifier: BSD-2-Clause
// zok encode --tune: quality gives the library's tuned frames, for PNG and for Y4M planes (the
// tool's two ways into the codec); default gives the frames without the option; any other
// value is a usage error.
#include <gtest/gtest.h>

#include "tool_support.h"
#include "zok_tune.hpp"

namespace zok::tool_test {
namespace {

// Two of the tests encode the same picture twice, once through the command line and once
// in-process through the library, and require the two frames to be equal byte for byte. Picture,
// size and capacity therefore have to agree on both sides of a comparison. The third test passes a
// bad option value and checks the exit code and the message.
class tool_tune : public tool_test {};

// The library is told the capacity only through the size of the buffer, so the buffer starts at
// full capacity and is cut to the returned length afterwards.
std::vector<uint8_t> library_tuned(const std::vector<uint8_t>& pixels, int32_t layout,
                                   int32_t width, int32_t height, int32_t capacity) {
  std::vector<uint8_t> frame(static_cast<size_t>(capacity));
  const auto in = zok::top_down(std::span<const uint8_t>(pixels),
                                width * zok::layout_bytes_per_pixel(layout), layout);
  const zok::result<int32_t> r = zok::encode(in, width, height, frame, zok::tune::quality);
  EXPECT_TRUE(r) << zok::message(r.err);
  frame.resize(size_t(r.value));
  return frame;
}

TEST_F(tool_tune, quality_gives_the_tuned_frames) {
  constexpr int32_t w = 352, h = 288, capacity = 12000;
  const std::vector<uint8_t> rgb = test_rgb(w, h, 5);
  ASSERT_TRUE(write_png(path("in.png"), w, h, PNG_FORMAT_RGB, rgb));
  // The PNG holds RGB while the library is given a BGR layout, hence the swap.
  const std::vector<uint8_t> expected =
      library_tuned(swap_rb(rgb), ZOK_LAYOUT_BGR_601_FULL, w, h, capacity);
  run_result r =
      run({"encode", "in.png", "-o", "t.zok", "--capacity", "12000", "--tune", "quality"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("t.zok")), expected);
  EXPECT_LE(expected.size(), size_t(capacity));

  r = run({"encode", "in.png", "-o", "d.zok", "--capacity", "12000", "--tune", "default"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("d.zok")),
            library_encode(swap_rb(rgb), ZOK_LAYOUT_BGR_601_FULL, w, h, capacity));
  // Without this check the test would also pass if both tunings gave the same frame.
  EXPECT_NE(read_bytes(path("d.zok")), expected);
}

TEST_F(tool_tune, quality_reaches_the_planar_path) {
  constexpr int32_t w = 352, h = 288;
  const planes frame = test_planes(w, h, 8, 9);
  // The size in this header repeats w and h by hand, so they must change together.
  std::string y4m = "YUV4MPEG2 W352 H288 F25:1 Ip A1:1 C422\n";
  y4m += "FRAME\n";
  const std::vector<uint8_t> bytes = y4m_frame_bytes(frame, false);
  y4m.append(bytes.begin(), bytes.end());
  write_bytes(path("in.y4m"), y4m);
  const run_result r =
      run({"encode", "in.y4m", "-o", "t.zok", "--capacity", "15000", "--tune", "quality"});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("t.zok")),
            library_tuned(pack(frame, false), ZOK_LAYOUT_YUY2, w, h, 15000));
}

TEST_F(tool_tune, other_values_are_refused) {
  // The input is a valid picture, which leaves the option's value as the reason for the refusal.
  ASSERT_TRUE(write_png(path("in.png"), 160, 120, PNG_FORMAT_RGB, test_rgb(160, 120, 1)));
  const run_result r = run({"encode", "in.png", "-o", "t.zok", "--tune", "fast"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("--tune takes default or quality"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace zok::tool_test
