// SPDX-License-Identifier: BSD-2-Clause
// The pixel kernel rows against the arithmetic each processor level must give (the variants
// against their plain twins are in the equivalence test).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/kernels.h"
#include "common/kernel_level.h"
#include "common/rng.h"
#include "pixel/pixel_kernels.h"
#include "pixel/pixel_reference.h"
#include "pixel/readers.h"
#include "pixel/writers.h"
#include "zok.h"
#include "zok.hpp"

namespace zok {
namespace {

using test::layout_info;
using test::layouts;
using test::test_seed;

// The built-in layouts' pixel sizes are the public layer's.
static_assert([] {
  for (int l = 0; l < ZOK_LAYOUT_COUNT; ++l)
    if (pixel_layouts[l].bytes_per_pixel != layout_bytes_per_pixel(l)) return false;
  return true;
}());

// Sample values with a meaning in some recipe: both ends, the neutral value, and the limits of
// the level-shifted range.
constexpr uint8_t edge_values[] = {0,   1,   2,   15,  16,  17,  127, 128,
                                   129, 234, 235, 236, 253, 254, 255};

uint8_t sample(test::rng& gen, int kind) {
  switch (kind % 3) {
    case 0: return gen.byte();
    case 1: return edge_values[gen.uniform(0, int(sizeof edge_values) - 1)];
    default: return gen.byte() & 1 ? 255 : 0;
  }
}

// Runs one writer on a sample area of exactly rows rows (so a read beyond them is out of
// bounds) into a canary-filled picture and returns the whole picture buffer.
std::vector<uint8_t> run_writer(zok_pixel_writer writer, const layout_info& l,
                                const std::vector<uint8_t>& area, int width, int rows,
                                int direction, uint8_t canary) {
  const int pitch = 16 * l.bytes_per_pixel + 3;
  std::vector<uint8_t> picture(size_t(16 + 16 * pitch + 16), canary);
  const size_t top = direction > 0 ? 16 : 16 + size_t(rows - 1) * pitch;
  writer(picture.data() + top, direction * pitch, area.data(), width, rows);
  return picture;
}

// What each kernel row must give, whatever it holds: the writers one set of bytes at every
// level; the RGB readers the per-product chroma in rows 0 and 1 and the whole-sum chroma in
// rows 2 and 3.
TEST(PixelKernelRows, GiveTheirLevelsArithmetic) {
  test::rng gen(test_seed());
  for (int row : test::rows_here()) {
    for (const layout_info& l : layouts) {
      SCOPED_TRACE(::testing::Message()
                   << "kernel row " << row << ", " << l.name << ", seed " << test_seed());
      for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> area(16 * 32);
        for (auto& b : area) b = sample(gen, i);
        for (int width : {16, 8}) {
          ASSERT_EQ(
              run_writer(pixel_writer_rows[row][l.layout], l, area, width, 16, 1, 0x5A),
              run_writer(pixel_writer_rows[portable_row][l.layout], l, area, width, 16, 1, 0x5A));
        }
        std::vector<uint8_t> picture(size_t(16) * 16 * l.bytes_per_pixel);
        for (auto& b : picture) b = sample(gen, i);
        alignas(16) int16_t want[16 * 32], got[16 * 32];
        pixel_reader_rows[row][l.layout](picture.data(), 16 * l.bytes_per_pixel, got, 16, 16);
        test::reference_read(l, picture.data(), 16 * l.bytes_per_pixel, 16,
                             row < 2 && l.kind == test::layout_kind::rgb, want);
        ASSERT_EQ(std::memcmp(got, want, sizeof want), 0) << "case " << i;
      }
    }
  }
}

}  // namespace
}  // namespace zok
