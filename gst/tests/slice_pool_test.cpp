// SPDX-License-Identifier: BSD-2-Clause
// The decoder's thread pool: every job of every round runs once, on rounds of different sizes,
// and four slice-range decodes through it give the one-call picture. Named Threads.* so that
// the thread-checker build runs it.
#include "slice_pool.h"

#include <atomic>

#include "gst_test_support.h"

namespace zok::gst::test {
namespace {

TEST(Threads, SlicePoolRunsEveryJobOncePerRound) {
  slice_pool pool(3);
  for (int round = 0; round < 500; ++round) {
    const int n = 1 + round % 4;
    std::atomic<int> runs[4] = {};
    pool.run(n, [&](int i) { runs[i].fetch_add(1); });
    for (int i = 0; i < 4; ++i) ASSERT_EQ(runs[i].load(), i < n ? 1 : 0) << round;
  }
}

TEST(Threads, SlicePoolDecodesTheSliceRangesOfOneFrame) {
  const int w = 1920, h = 1080;
  const bytes frame =
      library_encode(make_picture(w, h, ZOK_LAYOUT_YUY2, 5), w, h, ZOK_LAYOUT_YUY2, w * h / 4);
  const bytes expected = library_decode(frame, 0, ZOK_LAYOUT_YUY2);
  slice_pool pool(3);
  const int ranges[4] = {ZOK_SLICES_FIRST_QUARTER, ZOK_SLICES_SECOND_QUARTER,
                         ZOK_SLICES_THIRD_QUARTER, ZOK_SLICES_FOURTH_QUARTER};
  for (int round = 0; round < 4; ++round) {
    bytes picture(expected.size(), 0xEE);
    pool.run(4, [&](int i) {
      zok::decode(frame, zok::top_down(std::span<uint8_t>(picture), w * 2, ZOK_LAYOUT_YUY2),
                  ZOK_DECODE_SLICES(ranges[i]));
    });
    EXPECT_TRUE(picture == expected);
  }
}

}  // namespace
}  // namespace zok::gst::test
