// SPDX-License-Identifier: BSD-2-Clause
// Eighth-size decoding through the built-in writers, which store the thumbnail pixels straight
// into the picture, against the same writers called as a caller's function, whose pixels go
// through the scratch rows: the same bytes, and nothing stored outside the picture.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "common/manifest.h"
#include "pixel/pixel_kernels.h"
#include "zok.h"

namespace zok::test {
namespace {

constexpr int guard_bytes = 64;

// The picture of an eighth-size decode with guard bytes after it, all preset to 0xC3.
std::vector<uint8_t> decode_eighth(const std::vector<uint8_t>& frame, uint32_t flags,
                                   uintptr_t pixel_layout, int32_t bytes_per_pixel, int32_t width,
                                   int32_t height) {
  std::vector<uint8_t> picture(size_t(width * height * bytes_per_pixel + guard_bytes), 0xC3);
  zok_decode_param param{};
  param.flags = flags;
  param.picture = picture.data();
  param.stride = width * bytes_per_pixel;
  param.bytes_per_pixel = bytes_per_pixel;
  param.pixel_layout = pixel_layout;
  param.frame = frame.data();
  zok_decode(&param);
  return picture;
}

TEST(EighthSize, BuiltInWritersStoreWhatTheyStoreAsACallersFunction) {
  const std::string folder = ZOK_VECTORS_DIR;
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no vectors in " << folder;
  int frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".zok") continue;
    std::vector<uint8_t> frame;
    ASSERT_TRUE(read_file(entry.path().string(), frame));
    SCOPED_TRACE(entry.path().filename().string());
    for (const uint32_t flags :
         {uint32_t(ZOK_DECODE_EIGHTH_A),
          uint32_t(ZOK_DECODE_EIGHTH_B) | ZOK_DECODE_SLICES(ZOK_SLICES_SECOND_HALF)}) {
      zok_decode_param query{};
      query.flags = flags | ZOK_DECODE_QUERY;
      query.frame = frame.data();
      zok_decode(&query);
      for (int layout = 0; layout < ZOK_LAYOUT_COUNT; ++layout) {
        SCOPED_TRACE(::testing::Message()
                     << "layout " << layout << ", flags 0x" << std::hex << flags);
        const int32_t bytes_per_pixel = pixel_layouts[layout].bytes_per_pixel;
        const zok_pixel_writer cell = pixel_writer_slots[layout];
        const std::vector<uint8_t> want =
            decode_eighth(frame, flags, reinterpret_cast<uintptr_t>(&cell), bytes_per_pixel,
                          query.width, query.height);
        const std::vector<uint8_t> got = decode_eighth(frame, flags, uintptr_t(layout),
                                                       bytes_per_pixel, query.width, query.height);
        ASSERT_EQ(want, got);
        // The guard bytes are untouched, and the decode stored something.
        EXPECT_EQ(std::vector<uint8_t>(got.end() - guard_bytes, got.end()),
                  std::vector<uint8_t>(guard_bytes, 0xC3));
        EXPECT_NE(std::vector<uint8_t>(got.begin(), got.end() - guard_bytes),
                  std::vector<uint8_t>(got.size() - guard_bytes, 0xC3));
      }
    }
    ++frames;
  }
  EXPECT_GT(frames, 0);
}

}  // namespace
}  // namespace zok::test
