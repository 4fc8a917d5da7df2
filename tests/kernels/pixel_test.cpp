// Pixel writer and reader variants against their plain twins, and the kernel rows against the
// arithmetic each processor level must give.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "api/kernels.h"
#include "common/kernel_level.h"
#include "common/rng.h"
#include "pixel/pixel_reference.h"
#include "pixel/readers.h"
#include "pixel/writers.h"
#include "zok.h"

namespace zok {
namespace {

using test::layout_info;
using test::layouts;
using test::test_seed;

constexpr zok_pixel_writer plain_writers[10] = {
    plain::write_yuy2,           plain::write_bgrx_601_studio, plain::write_bgr_601_studio,
    plain::write_bgrx_601_full,  plain::write_bgr_601_full,    plain::write_bgrx_709_studio,
    plain::write_bgr_709_studio, plain::write_bgrx_709_full,   plain::write_bgr_709_full,
    plain::write_yuv422_10bit};
constexpr zok_pixel_reader plain_readers[10] = {
    plain::read_yuy2,           plain::read_bgrx_601_studio, plain::read_bgr_601_studio,
    plain::read_bgrx_601_full,  plain::read_bgr_601_full,    plain::read_bgrx_709_studio,
    plain::read_bgr_709_studio, plain::read_bgrx_709_full,   plain::read_bgr_709_full,
    plain::read_yuv422_10bit};

// Sample values with a meaning in some recipe: both ends, the neutral value, and the limits of
// the level-shifted range.
constexpr uint8_t edge_values[] = {0, 1, 2, 15, 16, 17, 127, 128, 129, 234, 235, 236, 253, 254, 255};

uint8_t sample(test::rng& gen, int kind) {
  switch (kind % 3) {
    case 0:
      return gen.byte();
    case 1:
      return edge_values[gen.uniform(0, int(sizeof edge_values) - 1)];
    default:
      return gen.byte() & 1 ? 255 : 0;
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

#if ZOK_HAVE_X86_SIMD

constexpr zok_pixel_writer sse2_writers[10] = {
    sse2::write_yuy2,           sse2::write_bgrx_601_studio, sse2::write_bgr_601_studio,
    sse2::write_bgrx_601_full,  sse2::write_bgr_601_full,    sse2::write_bgrx_709_studio,
    sse2::write_bgr_709_studio, sse2::write_bgrx_709_full,   sse2::write_bgr_709_full,
    sse2::write_yuv422_10bit};
constexpr zok_pixel_reader sse2_readers[10] = {
    sse2::read_yuy2,           sse2::read_bgrx_601_studio, sse2::read_bgr_601_studio,
    sse2::read_bgrx_601_full,  sse2::read_bgr_601_full,    sse2::read_bgrx_709_studio,
    sse2::read_bgr_709_studio, sse2::read_bgrx_709_full,   sse2::read_bgr_709_full,
    sse2::read_yuv422_10bit};

// Random, edge-value and extreme sample areas, every layout, every even width (the decoder
// uses 16 and 8), every row count and both stride signs; the whole canary-filled picture is
// compared.
TEST(PixelWriterSse2, MatchesPlain) {
  if (detect_cpu_level() < 2) GTEST_SKIP() << "the processor has no SSE2";
  test::rng gen(test_seed());
  int case_number = 0;
  for (const layout_info& l : layouts) {
    for (int width = 2; width <= 16; width += 2) {
      for (int rows = 1; rows <= 16; ++rows) {
        for (int direction : {1, -1}) {
          for (int kind = 0; kind < 3; ++kind, ++case_number) {
            std::vector<uint8_t> area(size_t(rows) * 32);
            for (auto& b : area) b = sample(gen, kind);
            const uint8_t canary = uint8_t(gen.byte() | 1);
            const auto want = run_writer(plain_writers[l.layout], l, area, width, rows, direction, canary);
            const auto got = run_writer(sse2_writers[l.layout], l, area, width, rows, direction, canary);
            ASSERT_EQ(got, want) << l.name << " width " << width << " rows " << rows << " stride sign "
                                 << direction << " kind " << kind << ": case " << case_number
                                 << ", seed " << test_seed();
          }
        }
      }
    }
  }
}

// Every (Cb, Cr) combination, 128 per sample area (eight per row), with random luma.
TEST(PixelWriterSse2, EveryChromaPairMatchesPlain) {
  if (detect_cpu_level() < 2) GTEST_SKIP() << "the processor has no SSE2";
  test::rng gen(test_seed());
  for (const layout_info& l : layouts) {
    std::vector<uint8_t> area(16 * 32);
    for (int first = 0; first < 65536; first += 128) {
      for (int r = 0; r < 16; ++r) {
        for (int x = 0; x < 16; ++x) area[size_t(32 * r + x)] = gen.byte();
        for (int k = 0; k < 8; ++k) {
          const int pair = first + 8 * r + k;
          area[size_t(32 * r + 16 + k)] = uint8_t(pair >> 8);  // Cr
          area[size_t(32 * r + 24 + k)] = uint8_t(pair);       // Cb
        }
      }
      for (int width : {16, 8}) {
        const auto want = run_writer(plain_writers[l.layout], l, area, width, 16, 1, 0xA5);
        const auto got = run_writer(sse2_writers[l.layout], l, area, width, 16, 1, 0xA5);
        ASSERT_EQ(got, want) << l.name << " width " << width << ", chroma pairs from " << first
                             << ", seed " << test_seed();
      }
    }
  }
}

// Random, edge-value and extreme pictures, every layout, every row count, both stride signs
// and sixteen source alignments; the source holds exactly the bytes a reader may read and the
// whole canary-filled mb_input is compared.
TEST(PixelReaderSse2, MatchesPlain) {
  if (detect_cpu_level() < 2) GTEST_SKIP() << "the processor has no SSE2";
  test::rng gen(test_seed());
  int case_number = 0;
  for (const layout_info& l : layouts) {
    const int row_bytes = 16 * l.bytes_per_pixel;
    for (int rows = 1; rows <= 16; ++rows) {
      for (int direction : {1, -1}) {
        for (int offset = 0; offset < 16; ++offset, ++case_number) {
          const int kind = case_number % 3;
          const int32_t pitch = row_bytes + offset % 5;  // strides that break alignment too
          std::vector<uint8_t> buffer(size_t(offset) + size_t(rows - 1) * pitch + row_bytes);
          for (auto& b : buffer) b = sample(gen, kind);
          if (l.kind == test::layout_kind::ten_bit && kind == 1) {
            // Words near the 10-bit limits and beyond them.
            for (size_t i = offset; i + 1 < buffer.size(); i += 2) {
              const uint16_t w = uint16_t(gen.uniform(0, 7) < 4 ? gen.uniform(1000, 1030)
                                                                : gen.uniform(65500, 65535));
              buffer[i] = uint8_t(w & 0xFF);
              buffer[i + 1] = uint8_t(w >> 8);
            }
          }
          const uint8_t* top = buffer.data() + offset + (direction > 0 ? 0 : size_t(rows - 1) * pitch);
          alignas(16) int16_t want[16 * 32], got[16 * 32];
          const int16_t canary = int16_t(gen.uniform(-32768, 32767));
          for (int i = 0; i < 16 * 32; ++i) want[i] = got[i] = canary;
          plain_readers[l.layout](top, direction * pitch, want, 16, rows);
          sse2_readers[l.layout](top, direction * pitch, got, 16, rows);
          ASSERT_EQ(std::memcmp(got, want, sizeof want), 0)
              << l.name << " rows " << rows << " stride sign " << direction << " offset " << offset
              << " kind " << kind << ": case " << case_number << ", seed " << test_seed();
        }
      }
    }
  }
}

#endif  // ZOK_HAVE_X86_SIMD

// What each kernel row must give, whatever it holds: the writers one set of bytes at every
// level; the RGB readers the per-product chroma in rows 0 and 1 and the whole-sum chroma in
// rows 2 and 3.
TEST(PixelKernelRows, GiveTheirLevelsArithmetic) {
  test::rng gen(test_seed());
  for (int row : test::rows_here()) {
    for (const layout_info& l : layouts) {
      SCOPED_TRACE(::testing::Message() << "kernel row " << row << ", " << l.name << ", seed " << test_seed());
      for (int i = 0; i < 20; ++i) {
        std::vector<uint8_t> area(16 * 32);
        for (auto& b : area) b = sample(gen, i);
        for (int width : {16, 8}) {
          ASSERT_EQ(run_writer(pixel_writer_rows[row][l.layout], l, area, width, 16, 1, 0x5A),
                    run_writer(plain_writers[l.layout], l, area, width, 16, 1, 0x5A));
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
