// SPDX-License-Identifier: BSD-2-Clause
// Encodes on a small thread stack, with every kernel row this processor runs: a 128 KB stack
// (a default thread on some C libraries) of which a host's own frames already take 24 KB. A
// call that needs more runs into the guard page below the stack and ends the program. The
// stack below the host's frames is painted first, so the depth each row reaches is measured
// too and held to the figure zok.h publishes.
#include <gtest/gtest.h>
#include <pthread.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/kernel_level.h"
#include "zok.h"

namespace zok::test {
namespace {

constexpr size_t thread_stack = 128 * 1024;
constexpr size_t host_frames = 24 * 1024;
constexpr uint8_t paint = 0xC3;

struct run_result {
  int32_t lengths[3] = {};  // YUY2, BGRx, 10-bit
  size_t deepest = 0;       // bytes below the host's frames that any of them touched
  bool stack_known = false;
};

struct job {
  int row = 0;
  const std::vector<uint8_t>* picture = nullptr;
  run_result result;
};

int32_t encode(const std::vector<uint8_t>& picture, int layout, int bytes_per_pixel,
               std::vector<uint8_t>& frame) {
  zok_encode_param p{};
  p.picture = picture.data();
  p.stride = 720 * bytes_per_pixel;
  p.bytes_per_pixel = bytes_per_pixel;
  p.pixel_layout = uintptr_t(layout);
  p.destination = frame.data();
  p.capacity = int32_t(frame.size());
  p.width = 720;
  p.height = 480;
  p.quality = 4;
  return zok_encode(&p);
}

// Runs the encodes below a frame of `host_frames` bytes, as a host's call chain would.
[[gnu::noinline]] void encode_below_host_frames(job& j) {
  volatile uint8_t host[host_frames];
  host[0] = 1;
  host[host_frames - 1] = 1;
  // The stack that is left, painted but for a margin over the guard page and this frame.
  pthread_attr_t attr;
  void* low = nullptr;
  size_t size = 0;
  uint8_t* paint_low = nullptr;
  if (pthread_getattr_np(pthread_self(), &attr) == 0) {
    if (pthread_attr_getstack(&attr, &low, &size) == 0) paint_low = static_cast<uint8_t*>(low);
    pthread_attr_destroy(&attr);
  }
  uint8_t* const here = static_cast<uint8_t*>(__builtin_frame_address(0));
  uint8_t* const top = here - sizeof host - 1024;
  if (paint_low != nullptr && paint_low + 1024 < top) {
    std::memset(paint_low + 512, paint, size_t(top - (paint_low + 512)));
    asm volatile("" : : "r"(paint_low) : "memory");
    j.result.stack_known = true;
  }

  const kernel_slots_scope scope(j.row);
  std::vector<uint8_t> frame(720 * 480 * 4);
  j.result.lengths[0] = encode(*j.picture, ZOK_LAYOUT_YUY2, 2, frame);
  j.result.lengths[1] = encode(*j.picture, ZOK_LAYOUT_BGRX_601_STUDIO, 4, frame);
  j.result.lengths[2] = encode(*j.picture, ZOK_LAYOUT_YUV422_10BIT, 4, frame);
  if (j.result.stack_known) {
    const uint8_t* p = paint_low + 512;
    while (p < top && *p == paint) ++p;
    j.result.deepest = size_t(here - sizeof host - p);
  }
  host[0] = 2;
}

void* run_job(void* argument) {
  encode_below_host_frames(*static_cast<job*>(argument));
  return nullptr;
}

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZOK_SANITIZED 1
#endif
#endif
#if defined(ZOK_SANITIZED) || defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || \
    !defined(__OPTIMIZE__)
constexpr bool measured_build = false;  // sanitizers and unoptimised code keep larger frames
#else
constexpr bool measured_build = true;
#endif

TEST(SmallStack, EncodesAtEveryLevelFitIn128KbWith24KbInUse) {
  if (!measured_build) GTEST_SKIP() << "frames of sanitized or unoptimised builds differ";
  // A noisy 720x480 picture, read as YUY2 or as 4-byte pixels: noise fills the groups' lists.
  std::vector<uint8_t> picture(720 * 480 * 4);
  uint32_t state = 12345;
  for (uint8_t& b : picture) {
    state = state * 1664525u + 1013904223u;
    b = uint8_t(state >> 24);
  }
  const std::vector<int> rows = rows_here();
  ASSERT_FALSE(rows.empty());
  for (const int row : rows) {
    SCOPED_TRACE(::testing::Message() << "kernel row " << row);
    job j;
    j.row = row;
    j.picture = &picture;
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, thread_stack), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_job, &j), 0);
    pthread_attr_destroy(&attr);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    for (const int32_t length : j.result.lengths) EXPECT_GT(length, 0);
    if (j.result.stack_known) {
      std::printf("kernel row %d: encodes touch %zu bytes of stack\n", row, j.result.deepest);
      EXPECT_LE(j.result.deepest, size_t(ZOK_ENCODE_STACK_BYTES) + 4096)
          << "the encodes, their vector and the scope's frames";
    }
  }
}

}  // namespace
}  // namespace zok::test
