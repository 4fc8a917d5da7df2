// SPDX-License-Identifier: BSD-2-Clause
// Decoding the frames of an independent implementation: every `decode` entry of the vector
// manifest by MD5 of the tightly packed picture, and one picture in full, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "api/kernels.h"
#include "common/kernel_level.h"
#include "common/manifest.h"
#include "common/md5.h"
#include "zok.h"

namespace zok::test {
namespace {

const std::string vectors_dir = ZOK_VECTORS_DIR;

bool read_manifest(json& manifest) { return zok::test::read_manifest(vectors_dir, manifest); }

struct decode_entry {
  std::string frame;
  std::string mode;
  uint32_t flags;
  uint32_t pixel_layout;
  int32_t width, height, stride, bytes_per_pixel;
  std::string md5;
};

std::vector<decode_entry> decode_entries(const json& manifest) {
  std::vector<decode_entry> out;
  for (const json& e : json_array(manifest, "decode")) {
    out.push_back({json_string(e, "frame"), json_string(e, "mode"),
                   uint32_t(json_integer(e, "flags")), uint32_t(json_integer(e, "pixel_layout")),
                   int32_t(json_integer(e, "width")), int32_t(json_integer(e, "height")),
                   int32_t(json_integer(e, "stride")), int32_t(json_integer(e, "bytes_per_pixel")),
                   json_string(e, "md5")});
  }
  return out;
}

std::vector<uint8_t> decode_packed(const std::vector<uint8_t>& frame, const decode_entry& e) {
  std::vector<uint8_t> picture(size_t(e.stride) * size_t(e.height), 0);
  zok_decode_param p{};
  p.flags = e.flags;
  p.picture = picture.data();
  p.stride = e.stride;
  p.bytes_per_pixel = e.bytes_per_pixel;
  p.pixel_layout = e.pixel_layout;
  p.frame = frame.data();
  zok_decode(&p);
  return picture;
}

TEST(DecodeVectors, Md5OfKnownInputs) {
  const std::string abc = "abc";
  EXPECT_EQ(md5_hex(nullptr, 0), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(md5_hex(reinterpret_cast<const uint8_t*>(abc.data()), 3),
            "900150983cd24fb0d6963f7d28e17f72");
  const std::string long_text(1000, 'a');  // crosses several 64-byte blocks
  EXPECT_EQ(md5_hex(reinterpret_cast<const uint8_t*>(long_text.data()), long_text.size()),
            "cabe45dcc9ae5b66ba86600cca6b8ba8");
}

// Every decode entry: the query agrees with the entry's size, and the picture with its MD5.
TEST(DecodeVectors, EveryDecodeEntry) {
  json manifest;
  if (!read_manifest(manifest)) GTEST_SKIP() << "no vector manifest in " << vectors_dir;
  const std::vector<decode_entry> entries = decode_entries(manifest);
  ASSERT_FALSE(entries.empty());
  std::string loaded_name;
  std::vector<uint8_t> frame;
  for (const decode_entry& e : entries) {
    SCOPED_TRACE(e.frame + " " + e.mode + " layout " + std::to_string(e.pixel_layout));
    if (e.frame != loaded_name) {
      ASSERT_TRUE(read_file(vectors_dir + "/" + e.frame, frame));
      loaded_name = e.frame;
    }
    zok_decode_param q{};
    q.flags = e.flags | ZOK_DECODE_QUERY;
    q.frame = frame.data();
    zok_decode(&q);
    EXPECT_EQ(q.width, e.width);
    EXPECT_EQ(q.height, e.height);
    EXPECT_EQ(q.byte_count, int32_t(frame.size()));
    const std::vector<uint8_t> picture = decode_packed(frame, e);
    EXPECT_EQ(md5_hex(picture.data(), picture.size()), e.md5);
  }
}

// Decoding gives the same picture with every kernel row.
TEST(DecodeVectors, EveryKernelRowDecodesAlike) {
  json manifest;
  if (!read_manifest(manifest)) GTEST_SKIP() << "no vector manifest in " << vectors_dir;
  for (const decode_entry& e : decode_entries(manifest)) {
    // The small frames, at every size and layout; the large ones are covered at the live row.
    if (e.width * e.height > 352 * 288) continue;
    SCOPED_TRACE(e.frame + " " + e.mode + " layout " + std::to_string(e.pixel_layout));
    std::vector<uint8_t> frame;
    ASSERT_TRUE(read_file(vectors_dir + "/" + e.frame, frame));
    for (int row : rows_here()) {
      SCOPED_TRACE(::testing::Message() << "kernel row " << row);
      const kernel_slots_scope level(row);
      const std::vector<uint8_t> picture = decode_packed(frame, e);
      EXPECT_EQ(md5_hex(picture.data(), picture.size()), e.md5);
    }
  }
}

// The one picture published in full: the first differing byte names its macroblock.
TEST(DecodeVectors, FullPictureByteForByte) {
  std::vector<uint8_t> frame, want;
  if (!read_file(vectors_dir + "/chelsea-160x120-yuy2-min.zok", frame) ||
      !read_file(vectors_dir + "/chelsea-160x120-yuy2-min.decoded.yuy2", want)) {
    GTEST_SKIP() << "no vectors in " << vectors_dir;
  }
  const decode_entry e{"", "full", 0, ZOK_LAYOUT_YUY2, 160, 120, 320, 2, ""};
  ASSERT_EQ(want.size(), size_t(320 * 120));
  const std::vector<uint8_t> got = decode_packed(frame, e);
  for (size_t i = 0; i < want.size(); ++i) {
    if (got[i] != want[i]) {
      const size_t x = (i % 320) / 2, y = i / 320;
      FAIL() << "first difference at byte " << i << " (pixel " << x << ", line " << y
             << ", macroblock column " << x / 16 << " row " << y / 16 << "): want " << int(want[i])
             << ", got " << int(got[i]);
    }
  }
}

}  // namespace
}  // namespace zok::test
