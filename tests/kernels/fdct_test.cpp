// The SSE2 forward transforms and measuring kernels against their plain twins.
#include <gtest/gtest.h>

#if ZOK_HAVE_X86_SIMD

#include <cstring>

#include "api/kernels.h"
#include "common/rng.h"
#include "encoder/fdct.h"
#include "encoder/measure.h"
#include "encoder/records.h"
#include "format/arith.h"

namespace zok {
namespace {

// Generates macroblock inputs in nine patterns and runs each through a plain kernel and its SSE2
// twin, which must agree exactly. The transform test walks a table of kernel pairs, compares the
// returned activities and the whole output areas, and so also catches writes outside the block.
// The two measuring tests compare return values only. Each test draws from one generator seeded at
// its start, so a failing case is replayed by running from case 0 with the printed seed.
constexpr int input_kind_count = 9;
// Indexed by the kind that fill_input switches on, so the order here must follow its cases; the
// last name belongs to the default branch.
const char* const input_kind_names[input_kind_count] = {"random",      "extremes",  "checkerboard",
                                                        "ramp across", "ramp down", "stripes",
                                                        "flat",        "sparse",    "near red"};

// Fills a whole mb_input with samples within -127..126 of one kind.
void fill_input(test::rng& gen, int kind, mb_input& in) {
  // These five values are drawn whatever the kind, so adding or moving a draw changes every later
  // input for a given seed.
  const int16_t flat = int16_t(gen.uniform(-127, 126));
  const int slope = gen.uniform(-16, 16), offset = gen.uniform(-127, 126);
  const int16_t low = int16_t(gen.uniform(-127, 0)), high = int16_t(gen.uniform(0, 126));
  std::memset(&in, 0, sizeof in);
  for (int r = 0; r < 16; ++r) {
    for (int c = 0; c < 32; ++c) {
      int v = 0;
      switch (kind) {
        case 0:
          v = gen.uniform(-127, 126);
          break;
        case 1:
          v = gen.next() & 1 ? 126 : -127;
          break;
        case 2:
          v = (r + c) & 1 ? 126 : -127;
          break;
        case 3:
          // The ramp restarts every 8 columns, so each block across gets the same one. It can
          // leave the sample range: offset 126 and slope 16 give 238 at column 7, which is why
          // clamp_s is applied below.
          v = offset + slope * (c % 8);
          break;
        case 4:
          v = offset + slope * (r % 8);
          break;
        case 5:
          // Alternate rows differ but each field is flat, the strongest contrast between frame and
          // field reading.
          v = r & 1 ? high : low;
          break;
        case 6:
          v = flat;
          break;
        case 7:
          v = gen.uniform(0, 15) == 0 ? gen.uniform(-127, 126) : 0;
          break;
        default:  // pairs near the red boundary, luma random
          v = c < 16 ? gen.uniform(-127, 126) : c < 24 ? gen.uniform(-20, 60) : gen.uniform(-40, 0);
          break;
      }
      in.values[r][c] = clamp_s(v);
    }
  }
}

using fdct_fn = int32_t (*)(const int16_t*, int16_t*);
struct fdct_pair {
  const char* name;
  fdct_fn plain, sse2;
  bool field;
  int first_value;  // luma 0 or 8; chroma 16 or 24
};
const fdct_pair fdct_pairs[] = {
    {"luma frame", plain::fdct_luma_frame, sse2::fdct_luma_frame, false, 0},
    {"luma field", plain::fdct_luma_field, sse2::fdct_luma_field, true, 0},
    {"chroma frame", plain::fdct_chroma_frame, sse2::fdct_chroma_frame, false, 16},
    {"chroma field", plain::fdct_chroma_field, sse2::fdct_chroma_field, true, 16},
};

// An aligned 64-value output between canaries.
struct output_area {
  // The kernel writes the middle 64 values; the 64 on either side are guards. Each row is 128
  // bytes, so the middle one keeps the 16-byte alignment.
  alignas(16) int16_t values[3][64];
  explicit output_area(uint8_t canary) { std::memset(values, canary, sizeof values); }
  int16_t* block() { return values[1]; }
  bool operator==(const output_area& o) const {
    return std::memcmp(values, o.values, sizeof values) == 0;
  }
};

TEST(FdctSse2, MatchesPlain) {
  // Executing SSE2 code on a processor without it would crash the test, so this check must come
  // before any sse2 call.
  if (detect_cpu_level() < 2) GTEST_SKIP() << "the processor has no SSE2";
  test::rng gen(test::test_seed());
  for (int n = 0; n < 4000; ++n) {
    const int kind = n % input_kind_count;
    alignas(16) mb_input in;
    fill_input(gen, kind, in);
    for (const auto& p : fdct_pairs) {
      for (int b = 0; b < 4; ++b) {  // the four sources a kernel of this kind reads
        // Field blocks start on row 0 or 1, frame blocks on row 0 or 8. Block 3 of a chroma field
        // pair starts at row 1, value 24; block 3 of a luma frame pair at row 8, value 8.
        const int row = p.field ? b / 2 : 8 * (b / 2);
        const int16_t* source = &in.values[row][p.first_value + 8 * (b % 2)];
        // Both areas need the same canary, since values neither kernel touches are compared too.
        output_area want(0xA5), got(0xA5);
        const int32_t want_activity = p.plain(source, want.block());
        const int32_t got_activity = p.sse2(source, got.block());
        ASSERT_TRUE(want == got) << p.name << ", block " << b << ", " << input_kind_names[kind]
                                 << ", case " << n << ", seed " << test::test_seed();
        ASSERT_EQ(want_activity, got_activity)
            << p.name << ", block " << b << ", case " << n << ", seed " << test::test_seed();
      }
    }
  }
}

TEST(FieldMeasureSse2, MatchesPlain) {
  if (detect_cpu_level() < 2) GTEST_SKIP() << "the processor has no SSE2";
  test::rng gen(test::test_seed());
  for (int n = 0; n < 4000; ++n) {
    const int kind = n % input_kind_count;
    alignas(16) mb_input in;
    fill_input(gen, kind, in);
    ASSERT_EQ(plain::field_measure(&in.values[0][0]), sse2::field_measure(&in.values[0][0]))
        << input_kind_names[kind] << ", case " << n << ", seed " << test::test_seed();
  }
}

TEST(ChromaRedTestSse2, MatchesPlain) {
  if (detect_cpu_level() < 2) GTEST_SKIP() << "the processor has no SSE2";
  test::rng gen(test::test_seed());
  int reds = 0;
  for (int n = 0; n < 4000; ++n) {
    const int kind = n % input_kind_count;
    alignas(16) mb_input in;
    fill_input(gen, kind, in);
    // As there are nine kinds, this replaces the chroma of kinds 0, 3 and 6 each time; the other
    // six keep theirs.
    if (n % 3 == 0) {  // one red pair on a neutral block, anywhere
      for (int r = 0; r < 16; ++r)
        for (int c = 16; c < 32; ++c) in.values[r][c] = 0;
      // The pair is the same column k of the two 8-wide chroma halves, values 16 + k and 24 + k.
      const int r = gen.uniform(0, 15), k = gen.uniform(0, 7);
      in.values[r][16 + k] = int16_t(gen.uniform(20, 126));
      in.values[r][24 + k] = int16_t(gen.uniform(-20, -6));
    }
    struct place {
      int row;
      int32_t pitch;
    };
    // Pitch counts values, 32 to a row, so 64 steps over every other row. A pair in row 5 can be
    // met from row 0 at pitch 32 and from row 1 at pitch 64, but not from the other two places.
    for (const place s : {place{0, 32}, place{8, 32}, place{0, 64}, place{1, 64}}) {
      const int16_t* source = &in.values[s.row][16];
      const int32_t want = plain::chroma_red_test(source, s.pitch);
      reds += want;
      ASSERT_EQ(want, sse2::chroma_red_test(source, s.pitch))
          << input_kind_names[kind] << ", row " << s.row << ", pitch " << s.pitch << ", case " << n
          << ", seed " << test::test_seed();
    }
  }
  // Out of 16000 calls, four places for each of 4000 cases.
  EXPECT_GT(reds, 1000);  // the inputs reach both results often
  EXPECT_LT(reds, 15000);
}

}  // namespace
}  // namespace zok

#endif
