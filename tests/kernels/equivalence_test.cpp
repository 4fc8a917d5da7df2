// SPDX-License-Identifier: BSD-2-Clause
// Every kernel variant against the plain kernel of its arithmetic, over the edge cases of its
// kind and random inputs; ZOK_KERNEL_CASES sets the number of random inputs per variant (the
// kernel_equivalence_full target runs a million).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/kernel_harness.h"
#include "encoder/measure.h"

namespace zok::test {
namespace {

std::vector<kernel_variant> variants_with_a_reference() {
  std::vector<kernel_variant> out;
  for (const kernel_variant& v : kernel_variants())
    if (!v.is_reference()) out.push_back(v);
  return out;
}

class KernelEquivalence : public ::testing::TestWithParam<kernel_variant> {};
// Off x86 the library has the plain kernels only: no variant, so no instance.
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KernelEquivalence);

TEST_P(KernelEquivalence, MatchesItsReference) {
  const kernel_variant& v = GetParam();
  if (!kernel_row_runs_here(v.row))
    GTEST_SKIP() << "this processor lacks the instructions of " << v.name();
  const bool pixel = std::holds_alternative<zok_pixel_writer>(v.fn) ||
                     std::holds_alternative<zok_pixel_reader>(v.fn);
  const int64_t cases = kernel_cases(pixel ? 3000 : 20000);
  const std::string failure = check_variant(v, cases, test_seed());
  EXPECT_EQ(failure, "");
}

INSTANTIATE_TEST_SUITE_P(Variants, KernelEquivalence,
                         ::testing::ValuesIn(variants_with_a_reference()),
                         [](const ::testing::TestParamInfo<kernel_variant>& info) {
                           std::string name = info.param.name();
                           for (char& c : name)
                             if (c == '/') c = '_';
                           return name;
                         });

// The generated inputs reach both answers of the red test often, so its comparison means
// something.
TEST(KernelEquivalenceInputs, ReachBothRedTestResults) {
  rng gen(test_seed());
  alignas(16) mb_input in;
  int reds = 0;
  for (int i = 0; i < 900; ++i) {
    fill_input(gen, i % input_kind_count, in);
    reds += plain::chroma_red_test(&in.values[0][16], 32) +
            plain::chroma_red_test(&in.values[1][16], 64);
  }
  EXPECT_GT(reds, 100);
  EXPECT_LT(reds, 1700);
}

}  // namespace
}  // namespace zok::test
