// SPDX-License-Identifier: BSD-2-Clause
// Every encode entry of the conformance manifest, bit for bit, on every kernel row this
// processor runs that has the arithmetic of the level that made the frame (at level 2 the
// SSE2, AVX2 and portable rows).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "api/kernels.h"
#include "common/kernel_level.h"
#include "common/manifest.h"
#include "format/arith.h"
#include "format/format_table.h"
#include "zok.h"

namespace zok {
namespace {

// Where two frames first differ, in terms of the expected frame's slices.
std::string describe_difference(const std::vector<uint8_t>& want, const std::vector<uint8_t>& got,
                                size_t length) {
  // The scan stops at length, which the caller limits to the shorter of the two frames, so neither
  // vector is read past its end. When all compared bytes agree, first equals length and the text
  // names the place where the output stopped.
  size_t first = 0;
  while (first < length && want[first] == got[first]) ++first;
  std::string where = "first differing byte " + std::to_string(first);
  // The format is taken from byte 3 of the expected frame, so a damaged header in the output
  // cannot mislead the lookup.
  const format_info& f = format_by_id(want[3]);
  if (first < size_t(f.header_size)) return where + " (header or slice table)";
  for (int s = 0; s < f.slice_count; ++s) {
    // Entries are three bytes each from byte 4, and a slice ends where the next one starts: slice
    // 2 reads its start at byte 10 and its end at byte 13.
    const uint32_t start = load_be24(want.data() + 4 + 3 * s);
    const uint32_t end = load_be24(want.data() + 7 + 3 * s);
    if (first >= start && first < end) {
      where += " in slice " + std::to_string(s) + " (groups " +
               std::to_string(slice_first_group(f, s)) + ".." +
               std::to_string(slice_first_group(f, s + 1) - 1) + "), byte " +
               std::to_string(first - start) + " of " + std::to_string(end - start);
      break;
    }
  }
  return where;
}

TEST(EncodeVectors, EveryEntryMatchesBitForBit) {
  const std::string folder = ZOK_VECTORS_DIR;
  test::json manifest;
  if (!test::read_manifest(folder, manifest)) GTEST_SKIP() << "no vectors in " << folder;
  const test::json& entries = test::json_array(manifest, "encode");
  ASSERT_FALSE(entries.empty());

  int checked = 0;
  for (const test::json& e : entries) {
    const std::string frame_name = test::json_string(e, "frame");
    SCOPED_TRACE(frame_name);
    const int cpu_level = int(test::json_integer(e, "cpu_level", 2));
    ASSERT_TRUE(cpu_level >= 0 && cpu_level < cpu_level_count) << "cpu_level " << cpu_level;
    const std::vector<int> rows = test::rows_for_level(cpu_level);
    // Such an entry does not add to checked, so a run in which all entries are passed over fails
    // at the end instead of passing.
    if (rows.empty()) {
      std::printf("%s: this processor cannot run level %d, not checked\n", frame_name.c_str(),
                  cpu_level);
      continue;
    }
    std::vector<uint8_t> picture, want;
    ASSERT_TRUE(test::read_file(folder + "/" + test::json_string(e, "picture"), picture));
    ASSERT_TRUE(test::read_file(folder + "/" + frame_name, want));
    const int32_t width = int32_t(test::json_integer(e, "width"));
    const int32_t height = int32_t(test::json_integer(e, "height"));
    const int32_t stride = int32_t(test::json_integer(e, "stride"));
    // The encoder gets only a pointer and a stride, so the size is checked here. A negative stride
    // would turn into a huge size_t and fail too.
    ASSERT_GE(picture.size(), size_t(stride) * size_t(height));
    const int32_t capacity = int32_t(test::json_integer(e, "capacity"));
    // Each frame zeroed, so the padding byte that the encoder leaves alone reads 0 as in the
    // files; the canary after it catches a write past capacity.
    for (const int row : rows) {
      SCOPED_TRACE(::testing::Message() << "row " << kernel_row_names[row]);
      // A new buffer for each row keeps one row's output from standing in for another's. With
      // capacity 1000 the canary fills bytes 1000 to 1063.
      std::vector<uint8_t> frame(size_t(capacity) + 64, 0);
      std::memset(frame.data() + capacity, 0xA5, 64);
      zok_encode_param p{};
      p.flags = uint32_t(test::json_integer(e, "flags"));
      p.picture = picture.data();
      p.stride = stride;
      p.bytes_per_pixel = int32_t(test::json_integer(e, "bytes_per_pixel"));
      p.pixel_layout = uintptr_t(test::json_integer(e, "pixel_layout"));
      p.destination = frame.data();
      p.capacity = capacity;
      p.width = width;
      p.height = height;
      p.quality = int32_t(test::json_integer(e, "quality"));
      int32_t length = 0;
      {
        const test::kernel_slots_scope scope(row);
        // Without this, a row that did not take effect would be reported under the wrong name.
        ASSERT_EQ(selected_kernel_row(), row);
        length = zok_encode(&p);
      }
      // A wrong length does not end the test, so the comparison below can still tell where the
      // frames part.
      EXPECT_EQ(length, test::json_integer(e, "frame_bytes"));
      ASSERT_EQ(want.size(), size_t(test::json_integer(e, "frame_bytes")));
      for (int i = 0; i < 64; ++i) ASSERT_EQ(frame[size_t(capacity) + i], 0xA5) << "past capacity";
      // A length of zero or less compares nothing. With 5000 bytes wanted, a length of 4800
      // compares 4800 and fails even if they all match, while 5200 compares 5000 and only the
      // length check above catches it.
      const size_t compared = std::min(want.size(), size_t(length > 0 ? length : 0));
      const bool same =
          compared == want.size() && std::equal(want.begin(), want.end(), frame.begin());
      EXPECT_TRUE(same) << describe_difference(want, frame, compared);
    }
    ++checked;
  }
  EXPECT_GT(checked, 0) << "no entry could be checked on this processor";
}

}  // namespace
}  // namespace zok
