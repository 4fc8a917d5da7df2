// SPDX-License-Identifier: BSD-2-Clause
// Calls running at the same time: the quarter slice ranges of one frame decoded into one
// picture by four threads, and many threads encoding and decoding different frames. Each
// result must equal the single-threaded one. Run under the thread checker by the tsan preset.
#include <gtest/gtest.h>

#include <latch>
#include <thread>
#include <vector>

#include "safety/frames.h"
#include "zok.hpp"

namespace {

using zok::error;

// The flags must not hold a slice range of their own, because each thread combines them with its
// selector. The parts must be 4 or 2 to match the selectors chosen in the test.
struct split_case {
  int32_t format_id;
  int32_t layout;
  uint32_t flags;  // decode size; the slice range is added per thread
  int32_t parts;   // 4 quarters or 2 halves
};

// Decodes the frame once on a single thread, then again with one thread per slice range writing
// into the same buffer, and compares the two pictures.
TEST(Threads, SliceRangesOfOneFrameIntoOnePicture) {
  const split_case cases[] = {
      {11, ZOK_LAYOUT_YUY2, 0, 4},
      {2, ZOK_LAYOUT_BGRX_601_STUDIO, 0, 4},  // partial bottom row
      {2, ZOK_LAYOUT_YUY2, ZOK_DECODE_QUARTER, 4},
      {4, ZOK_LAYOUT_BGR_709_FULL, ZOK_DECODE_HALF_WIDTH, 4},  // 12 slices: 3 per quarter
      {16, ZOK_LAYOUT_YUV422_10BIT, ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "id " << c.format_id << " flags 0x" << std::hex << c.flags
                                      << " parts " << std::dec << c.parts);
    const zok::format& f = zok::formats[c.format_id - 1];
    const std::vector<uint8_t> source =
        zok::test::seeded_picture(f.width, f.height, ZOK_LAYOUT_YUY2, zok::test::test_seed());
    const std::vector<uint8_t> frame = zok::test::encode_picture(
        source, f.width, f.height, ZOK_LAYOUT_YUY2, size_t(zok::minimum_capacity(f)) * 3);
    ASSERT_FALSE(frame.empty());
    const std::vector<uint8_t> whole = zok::test::raw_decode(frame, c.layout, c.flags);

    const zok::picture_size size = zok::decoded_size(f, c.flags);
    const int32_t row_bytes = size.width * zok::layout_bytes_per_pixel(c.layout);
    // raw_decode starts from zeros and this buffer from 0xA5, so a byte that no thread writes
    // shows up as a difference.
    std::vector<uint8_t> shared(whole.size(), 0xA5);
    // The selectors of one kind follow each other, so adding the part number to the first one
    // gives the range for that thread.
    const int32_t first_selector = c.parts == 4 ? ZOK_SLICES_FIRST_QUARTER : ZOK_SLICES_FIRST_HALF;
    // Each thread waits here until all have arrived, so the decodes overlap instead of running one
    // after another. The count must equal the number of threads started, or they would wait
    // forever.
    std::latch start(c.parts);
    // The slots start as an error, so one that is not set cannot pass for success. Each thread
    // writes its own element, and no lock is needed.
    std::vector<error> results(size_t(c.parts), error::encode_failed);
    std::vector<std::thread> threads;
    for (int32_t part = 0; part < c.parts; ++part) {
      // The part number is captured by value because the loop goes on changing it. The rest is
      // captured by reference and must outlive the threads.
      threads.emplace_back([&, part] {
        const uint32_t flags = c.flags | ZOK_DECODE_SLICES(first_selector + part);
        start.arrive_and_wait();
        // Each thread gets the span of the whole picture. The selector in the flags is all that
        // keeps their writes apart.
        results[size_t(part)] = zok::decode(
            frame, zok::top_down(std::span<uint8_t>(shared), row_bytes, c.layout), flags);
      });
    }
    // The joins must come before the results and the picture are read, and before the captured
    // locals go out of scope.
    for (auto& t : threads) t.join();
    for (error e : results) EXPECT_EQ(e, error::none);
    EXPECT_TRUE(shared == whole);
  }
}

// The table sets the first four fields and the main thread fills in the rest. Once the worker
// threads start, a job is only read, so they can share it without a lock.
struct job {
  int32_t format_id;
  int32_t layout;
  int32_t capacity_per_macroblock;
  uint32_t decode_flags;
  std::vector<uint8_t> picture;
  std::vector<uint8_t> frame, decoded;  // the single-threaded results
};

// Computes a frame and a decoded picture for each job on one thread, then has all threads repeat
// the same work and count the results that differ.
TEST(Threads, ManyCallsAtOnceMatchSingleThreadedCalls) {
  std::vector<job> jobs = {
      {11, ZOK_LAYOUT_YUY2, 16, 0, {}, {}, {}},
      {11, ZOK_LAYOUT_BGR_601_FULL, 80, ZOK_DECODE_QUARTER, {}, {}, {}},
      {16, ZOK_LAYOUT_BGRX_709_STUDIO, 40, ZOK_DECODE_HALF_WIDTH, {}, {}, {}},
      {16, ZOK_LAYOUT_YUV422_10BIT, 20, 0, {}, {}, {}},
      {10, ZOK_LAYOUT_BGR_709_STUDIO, 30, 0, {}, {}, {}},
      {14, ZOK_LAYOUT_YUY2, 16, ZOK_DECODE_QUARTER | ZOK_DECODE_SINGLE_FIELD, {}, {}, {}},
      {15, ZOK_LAYOUT_BGRX_601_FULL, 24, ZOK_DECODE_SLICES(ZOK_SLICES_THIRD_QUARTER), {}, {}, {}},
      {11, ZOK_LAYOUT_BGR_601_STUDIO, 200, ZOK_DECODE_HALF_WIDTH, {}, {}, {}},
  };
  uint64_t seed = zok::test::test_seed();
  for (job& j : jobs) {
    const zok::format& f = zok::formats[j.format_id - 1];
    // The seed goes up by one per job, so the jobs do not share their noise.
    j.picture = zok::test::seeded_picture(f.width, f.height, j.layout, seed++);
    j.frame = zok::test::encode_picture(
        j.picture, f.width, f.height, j.layout,
        size_t(f.header_size + j.capacity_per_macroblock * f.macroblocks));
    ASSERT_FALSE(j.frame.empty());
    // One job decodes only the third quarter of the slices. What lies outside that range keeps the
    // zero fill of raw_decode in this run and in the threads, so whole pictures can still be
    // compared.
    j.decoded = zok::test::raw_decode(j.frame, j.layout, j.decode_flags);
  }

  // Every thread runs every job, each starting at a different one, a few times over.
  constexpr int thread_count = 8, rounds = 2;
  std::latch start(thread_count);
  // The threads count differences and the main thread does the checking after the joins. Each
  // thread has its own int, so the increments do not race.
  std::vector<int> mismatches(thread_count, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < thread_count; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      // With 8 jobs and 2 rounds, each thread makes 16 encodes and 16 decodes.
      for (int i = 0; i < rounds * int(jobs.size()); ++i) {
        // Thread 3 runs jobs 3 to 7, then 0 to 2, and then the same again. With as many threads as
        // jobs, the first step has a different job on each thread.
        const job& j = jobs[size_t(t + i) % jobs.size()];
        const zok::format& f = zok::formats[j.format_id - 1];
        const std::vector<uint8_t> frame = zok::test::encode_picture(
            j.picture, f.width, f.height, j.layout,
            size_t(f.header_size + j.capacity_per_macroblock * f.macroblocks));
        if (frame != j.frame) ++mismatches[size_t(t)];
        // The frame decoded here is the one this thread has just encoded, so encoder and decoder
        // run mixed across the threads.
        if (zok::test::raw_decode(frame, j.layout, j.decode_flags) != j.decoded) {
          ++mismatches[size_t(t)];
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  for (int t = 0; t < thread_count; ++t) EXPECT_EQ(mismatches[size_t(t)], 0) << "thread " << t;
}

}  // namespace
