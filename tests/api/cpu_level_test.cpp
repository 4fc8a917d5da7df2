// SPDX-License-Identifier: BSD-2-Clause
// Processor level detection and the kernel tables filled at load time.
#include <gtest/gtest.h>

#include <cstdlib>

#include "api/kernels.h"

namespace zok {
namespace {

// Emulated runs name the level their processor model must give.
TEST(CpuLevel, DetectionMatchesTheProcessor) {
  const int level = detect_cpu_level();
  if (const char* expected = std::getenv("ZOK_EXPECT_CPU_LEVEL")) {
    EXPECT_EQ(level, std::atoi(expected));
  } else {
#if defined(__x86_64__)
    EXPECT_EQ(level, 2);  // every x86-64 processor has SSE2
#else
    EXPECT_GE(level, -1);
    EXPECT_LE(level, 2);
#endif
  }
}

TEST(CpuLevel, LoadTimeSelectionUsedTheDetectedLevel) {
  const int level = detect_cpu_level();
  const int expected_row = kernel_row_for_level(level);
  EXPECT_EQ(selected_kernel_row(), expected_row);
}

}  // namespace
}  // namespace zok
