// SPDX-License-Identifier: BSD-2-Clause
// The stack one call touches, measured on a painted stack: the stack below the measuring
// frame is filled with a pattern, the call runs, and the lowest byte that no longer holds the
// pattern marks its depth. Two patterns are used, so a byte that happens to be written with
// the pattern's value cannot hide.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "calls.h"

namespace zok::test {
namespace {

constexpr size_t painted = 512 * 1024;  // far more than any call needs
constexpr size_t margin = 256;          // left unpainted for the painter's own frame

[[gnu::noinline]] void paint(uint8_t* low, size_t bytes, uint8_t pattern) {
  std::memset(low, pattern, bytes);
  asm volatile("" : : "r"(low) : "memory");
}

// The frame of the call's caller: the call's depth is counted from here, so it includes this
// small frame and the return address (an upper bound by a few words).
uint8_t* volatile call_base;

template <typename Body>
[[gnu::noinline]] void call_from_base(Body& body) {
  call_base = static_cast<uint8_t*>(__builtin_frame_address(0));
  body();
  asm volatile("" : : : "memory");
}

// Bytes of stack that `body` touches, on a fresh thread stack.
template <typename Body>
size_t stack_used(Body&& body) {
  size_t deepest = 0;
  std::thread worker([&] {
    for (uint8_t pattern : {uint8_t{0xA5}, uint8_t{0x5A}}) {
      volatile uint8_t anchor = 0;
      uint8_t* const top = const_cast<uint8_t*>(&anchor);
      uint8_t* const low = top - painted;
      paint(low, painted - margin, pattern);
      call_from_base(body);
      const uint8_t* p = low;
      while (p < call_base && *p == pattern) ++p;
      const size_t depth = size_t(call_base - p);
      if (depth > deepest) deepest = depth;
    }
  });
  worker.join();
  return deepest;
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

TEST(Stack, TheProbeSeesALargeFrame) {
  const size_t used = stack_used([] {
    volatile uint8_t big[20000];
    big[0] = 1;
    big[19999] = 2;
  });
  EXPECT_GE(used, 20000u);
  EXPECT_LT(used, 20000u + (measured_build ? 256 : 2048));  // sanitizers add red zones
}

// Every kind of call stays within the stack that zok.h promises (in optimised builds without
// sanitizers, whose frames are what callers run). The figures are printed and recorded as
// test properties; the design aims at about 2 KB for a decode and 80 KB for an encode.
TEST(Stack, EveryCallStaysWithinThePublishedBound) {
  if (!measured_build) GTEST_SKIP() << "frames of sanitized or unoptimised builds differ";
  const picture_under_test p = make_picture(1920, 1080);
  ASSERT_GT(p.frame.size(), 0u);
  size_t most_decode = 0, most_encode = 0;
  for (const call_case& c : call_cases()) {
    SCOPED_TRACE(c.name);
    call_buffers b;
    prepare(p, c, b);
    const size_t used = stack_used([&] { run(c, b); });
    std::printf("%-40s %7zu bytes of stack\n", c.name.c_str(), used);
    size_t& most = c.encode ? most_encode : most_decode;
    if (used > most) most = used;
    EXPECT_LE(used, size_t(c.encode ? ZOK_ENCODE_STACK_BYTES : ZOK_DECODE_STACK_BYTES));
  }
  ::testing::Test::RecordProperty("decode_stack_bytes", int(most_decode));
  ::testing::Test::RecordProperty("encode_stack_bytes", int(most_encode));
}

}  // namespace
}  // namespace zok::test
