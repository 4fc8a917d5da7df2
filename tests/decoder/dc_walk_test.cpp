// SPDX-License-Identifier: BSD-2-Clause
// The eighth-size walk against the coefficient decoder: the same field_dct and DC values,
// macroblock for macroblock, on coded, truncated, damaged and random slices and on the slices
// of the conformance frames, without a read at or past a slice's end.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/guarded_buffer.h"
#include "common/kernel_harness.h"
#include "common/manifest.h"
#include "common/rng.h"
#include "decoder/dc_walk.h"
#include "decoder/decode_mb_coefficients.h"
#include "decoder/mb_work.h"
#include "format/arith.h"
#include "format/format_table.h"

namespace zok::test {
namespace {

// Walks the slice both ways until the coefficient decoder has used it up and two more
// macroblocks have followed (or `macroblocks` have been compared, when that is given); returns
// the first difference, or "" with `compared` set.
std::string compare_walk(const std::vector<uint8_t>& slice, int64_t& compared,
                         int64_t macroblocks = -1) {
#ifdef ZOK_TEST_HAVE_GUARD_PAGES
  const guarded_buffer buffer(slice);
  if (!buffer.ok()) return "no guarded buffer";
  const uint8_t* const begin = buffer.data();
  const uint8_t* const end = buffer.end();
#else
  const uint8_t* const begin = slice.data();
  const uint8_t* const end = slice.data() + slice.size();
#endif
  mb_work work;
  work.reader = bit_reader{0, 0, begin, end};
  dc_walk walk(begin, end);
  int after_end = 0;
  compared = 0;
  while (macroblocks < 0 ? after_end < 2 && compared < 4096 : compared < macroblocks) {
    const int want_field = plain::decode_mb_coefficients(&work);
    int32_t dc[8];
    const int got_field = walk.next(dc);
    std::ostringstream out;
    if (want_field != got_field) out << " field_dct " << want_field << "/" << got_field;
    for (int k = 0; k < 8; ++k)
      if (work.blocks[k][0] != dc[k] * 64)
        out << " block " << k << " DC " << work.blocks[k][0] / 64 << "/" << dc[k];
    if (!out.str().empty()) {
      return "macroblock " + std::to_string(compared) + " of a " + std::to_string(slice.size()) +
             "-byte slice:" + out.str();
    }
    ++compared;
    if (work.reader.word >= end && work.reader.bit_count <= 0) ++after_end;
  }
  return "";
}

TEST(DcWalk, MatchesTheCoefficientDecoderOnEveryKindOfSlice) {
  rng gen(0x0D0C);
  for (int kind = 0; kind < slice_kind_count; ++kind) {
    SCOPED_TRACE(slice_kind_name(slice_kind(kind)));
    int64_t total = 0;
    for (int i = 0; i < 150; ++i) {
      std::vector<uint8_t> slice = make_slice(gen, slice_kind(kind));
      if (i % 4 == 0) {
        // Long enough that most macroblocks take the untested reads far from the end.
        for (int more = 0; more < 6; ++more) {
          const std::vector<uint8_t> tail = make_slice(gen, slice_kind(kind));
          slice.insert(slice.end(), tail.begin(), tail.end());
        }
      }
      int64_t compared = 0;
      const std::string why = compare_walk(slice, compared);
      ASSERT_EQ(why, "");
      total += compared;
    }
    EXPECT_GT(total, 150);
  }
}

// Slices walked two at a time give, slice by slice, the macroblocks the coefficient decoder
// reads from each, in order, whatever the slices' lengths and macroblock counts.
struct recorded {
  std::vector<std::vector<int32_t>> macroblocks[max_slice_count];  // field_dct, then the DCs
};
void record(void* context, int slice, int field_dct, const int32_t* dc) {
  std::vector<int32_t> mb{field_dct};
  mb.insert(mb.end(), dc, dc + 8);
  static_cast<recorded*>(context)->macroblocks[slice].push_back(mb);
}

std::vector<std::vector<int32_t>> reference_macroblocks(const std::vector<uint8_t>& slice,
                                                        int64_t count) {
  mb_work work;
  work.reader = bit_reader{0, 0, slice.data(), slice.data() + slice.size()};
  std::vector<std::vector<int32_t>> out;
  for (int64_t i = 0; i < count; ++i) {
    std::vector<int32_t> mb{plain::decode_mb_coefficients(&work)};
    for (int k = 0; k < 8; ++k) mb.push_back(work.blocks[k][0] / 64);
    out.push_back(mb);
  }
  return out;
}

TEST(DcWalk, SlicesTwoAtATimeMatchTheCoefficientDecoder) {
  rng gen(0x2A2B);
  for (int i = 0; i < 100; ++i) {
    const int count = gen.uniform(0, 5) == 0 ? gen.uniform(0, 2) : gen.uniform(3, max_slice_count);
    std::vector<std::vector<uint8_t>> bytes(static_cast<size_t>(count));
    std::vector<int64_t> counts(static_cast<size_t>(count));
    for (int j = 0; j < count; ++j) {
      const slice_kind kind = slice_kind(gen.uniform(0, slice_kind_count - 1));
      bytes[j] = make_slice(gen, kind);
      const int more = gen.uniform(0, 6);
      for (int m = 0; m < more; ++m) {
        const std::vector<uint8_t> tail = make_slice(gen, kind);
        bytes[j].insert(bytes[j].end(), tail.begin(), tail.end());
      }
      counts[j] = gen.uniform(0, 3) == 0 ? gen.uniform(0, 8) : gen.uniform(0, 400);
    }
#ifdef ZOK_TEST_HAVE_GUARD_PAGES
    std::vector<std::unique_ptr<guarded_buffer>> guarded;
    for (const auto& b : bytes) {
      guarded.push_back(std::make_unique<guarded_buffer>(b));
      ASSERT_TRUE(guarded.back()->ok());
    }
#endif
    dc_walk_slice slices[max_slice_count];
    for (int j = 0; j < count; ++j) {
#ifdef ZOK_TEST_HAVE_GUARD_PAGES
      slices[j] = {dc_walk(guarded[j]->data(), guarded[j]->end()), counts[j]};
#else
      slices[j] = {dc_walk(bytes[j].data(), bytes[j].data() + bytes[j].size()), counts[j]};
#endif
    }
    recorded got;
    dc_walk::walk_all(slices, count, record, &got);
    for (int j = 0; j < count; ++j) {
      SCOPED_TRACE(::testing::Message() << "case " << i << ", slice " << j << " of " << count
                                        << ", " << bytes[j].size() << " bytes");
      EXPECT_EQ(slices[j].left, 0);
      ASSERT_EQ(got.macroblocks[j], reference_macroblocks(bytes[j], counts[j]));
    }
  }
}

// The slices of real frames: long runs of codes of every length, ending where the encoder
// ended them.
TEST(DcWalk, MatchesTheCoefficientDecoderOnTheConformanceFrames) {
  const std::string folder = ZOK_VECTORS_DIR;
  if (!std::filesystem::is_directory(folder)) GTEST_SKIP() << "no vectors in " << folder;
  int frames = 0;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    if (entry.path().extension() != ".zok") continue;
    std::vector<uint8_t> frame;
    ASSERT_TRUE(read_file(entry.path().string(), frame));
    if (frame.size() < 8) continue;
    SCOPED_TRACE(entry.path().filename().string());
    const format_info& f = format_by_id(frame[3]);
    if (frame.size() < size_t(f.header_size)) continue;
    for (int32_t s = 0; s < f.slice_count; ++s) {
      const uint32_t begin = load_be24(frame.data() + 4 + 3 * s);
      const uint32_t end = load_be24(frame.data() + 7 + 3 * s);
      if (begin > end || end > frame.size()) continue;
      const std::vector<uint8_t> slice(frame.begin() + begin, frame.begin() + end);
      const int64_t macroblocks =
          int64_t(slice_first_group(f, s + 1) - slice_first_group(f, s)) * f.group_size;
      int64_t compared = 0;
      ASSERT_EQ(compare_walk(slice, compared, macroblocks), "") << "slice " << s;
    }
    ++frames;
  }
  EXPECT_GT(frames, 0);
}

}  // namespace
}  // namespace zok::test
