// SPDX-License-Identifier: BSD-2-Clause
// Rate control: which record moves first, the class and drop stages, and that the lists left
// behind are exactly what was counted.
#include "encoder/rate_control.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "common/rng.h"
#include "encoder/coder.h"
#include "encoder/quantise.h"
#include "format/stream_tables.h"

namespace zok {
namespace {

using records = std::vector<mb_record>;

// Every block gets AC values in -amplitude..amplitude; class 0 makes each quant_index step
// select a coarser matrix level, so the bit count falls at every step.
records noisy_group(test::rng& gen, const std::vector<int>& quant_index, int amplitude,
                    const std::vector<int>& classes = {}) {
  records group(quant_index.size());
  for (size_t i = 0; i < group.size(); ++i) {
    mb_record& r = group[i];
    r = mb_record{};
    r.quant_index = uint8_t(quant_index[i]);
    r.field_dct = uint8_t(i & 1);
    for (int b = 0; b < 8; ++b) {
      block_record& block = r.blocks[b];
      block.block_index = uint8_t(b);
      block.block_class = classes.empty() ? 0 : uint8_t(classes[(i * 8 + b) % classes.size()]);
      block.coefficients[0] = int16_t(gen.uniform(-254, 252));
      for (int k = 1; k < 64; ++k)
        block.coefficients[k] = int16_t(gen.uniform(-amplitude, amplitude));
    }
  }
  return group;
}

int32_t bits_at(const mb_record& r, int quant_index) {
  auto copy = std::make_unique<mb_record>(r);
  return mb_ac_bits(*copy, quant_index);
}

int32_t evaluate(const records& group) {
  int32_t total = 0;
  for (const mb_record& r : group) total += bits_at(r, r.quant_index);
  return total;
}

std::vector<int> quant_indices(const records& group) {
  std::vector<int> q;
  for (const mb_record& r : group) q.push_back(r.quant_index);
  return q;
}

// Every list is the one that its record's final quant_index and its block's final class give
// (or empty, when dropped), the ac_bits agree with the lists, and writing the group produces
// exactly 125 bits per macroblock plus the counted total.
void expect_coded_as_counted(const records& group, int32_t returned_total) {
  int32_t total = 0;
  for (size_t i = 0; i < group.size(); ++i) {
    for (int b = 0; b < 8; ++b) {
      SCOPED_TRACE(::testing::Message() << "record " << i << ", block " << b);
      const block_record& kept = group[i].blocks[b];
      auto fresh = std::make_unique<block_record>(kept);
      const int32_t bits =
          quantise_block(*fresh, level_lut(matrix_level[group[i].quant_index][kept.block_class]));
      total += kept.ac_bits;
      if (kept.run_level_list[0].run() == 64) {  // possibly dropped
        EXPECT_EQ(kept.ac_bits, 0);
        continue;
      }
      EXPECT_EQ(kept.ac_bits, bits);
      for (int e = 0; e < 64; ++e) {
        ASSERT_EQ(kept.run_level_list[e].run(), fresh->run_level_list[e].run()) << "entry " << e;
        ASSERT_EQ(kept.run_level_list[e].level(), fresh->run_level_list[e].level())
            << "entry " << e;
        if (fresh->run_level_list[e].run() == 64) break;
      }
    }
  }
  EXPECT_EQ(total, returned_total);
  std::vector<uint8_t> out(group.size() * 8 * 64 * 4 + 64);
  bit_writer writer{0, 0, out.data()};
  write_group(writer, group.data(), group.data() + group.size());
  EXPECT_EQ((writer.out - out.data()) * 8 + writer.pending_bits,
            int64_t{125} * int64_t(group.size()) + returned_total);
}

void require_strictly_falling(const records& group) {
  for (size_t i = 0; i < group.size(); ++i)
    for (int q = 0; q < 15; ++q)
      ASSERT_GT(bits_at(group[i], q), bits_at(group[i], q + 1))
          << "fixture: record " << i << " must lose bits at every step, q " << q;
}

TEST(ChooseQuant, FiveRecordsMoveInStaircaseOrder) {
  test::rng gen(test::test_seed());
  const std::vector<int> start = {6, 6, 6, 7, 7};  // qsum 32: s = 4 - (36 mod 5) = 3
  const records base = noisy_group(gen, start, 250);
  require_strictly_falling(base);
  const int32_t total0 = evaluate(base);

  struct order_case {
    const char* name;
    std::vector<int> order;  // records in the order they move
    int step;                // +1 coarsen, -1 refine
  };
  const order_case cases[] = {{"tight budget", {2, 1, 0}, +1}, {"generous budget", {3, 4, 0}, -1}};
  for (const order_case& c : cases) {
    for (int moves = c.step > 0 ? 1 : 0; moves <= 3; ++moves) {
      SCOPED_TRACE(::testing::Message() << c.name << ", " << moves << " moves");
      // The budget is exactly the total after `moves` steps in the expected order; one step
      // fewer does not fit and (when refining) one more does not either.
      std::vector<int> want = start;
      int32_t budget = total0;
      for (int m = 0; m < moves; ++m) {
        const int r = c.order[m];
        budget += bits_at(base[r], want[r] + c.step) - bits_at(base[r], want[r]);
        want[r] += c.step;
      }
      records group = base;
      const int32_t total = choose_quant(group.data(), 5, 0, budget);
      EXPECT_EQ(quant_indices(group), want);
      EXPECT_EQ(total, budget);
      expect_coded_as_counted(group, total);
    }
  }
}

TEST(ChooseQuant, SingleRecord) {
  test::rng gen(test::test_seed() + 1);
  const records base = noisy_group(gen, {5}, 250);
  require_strictly_falling(base);
  struct single_case {
    const char* name;
    int32_t budget;
    int min_quant_index;
    int want;
  };
  const single_case cases[] = {
      {"exact fit stays", bits_at(base[0], 5), 0, 5},
      {"one step finer", bits_at(base[0], 4), 0, 4},
      {"generous walks down to the minimum", INT32_MAX, 0, 0},
      {"generous stops at min_quant_index", INT32_MAX, 3, 3},
      {"already at the minimum", INT32_MAX, 5, 5},
      {"one bit short coarsens", bits_at(base[0], 5) - 1, 0, 6},
      {"two steps coarser", bits_at(base[0], 7), 0, 7},
  };
  for (const single_case& c : cases) {
    SCOPED_TRACE(c.name);
    records group = base;
    const int32_t total = choose_quant(group.data(), 1, c.min_quant_index, c.budget);
    EXPECT_EQ(group[0].quant_index, c.want);
    EXPECT_LE(total, c.budget);
    expect_coded_as_counted(group, total);
  }
}

TEST(ChooseQuant, RejectedRefinementRestoresTheLists) {
  test::rng gen(test::test_seed() + 2);
  const records base = noisy_group(gen, {4, 4, 4, 4, 5, 5, 5}, 250);
  // s = 4: the trial on record 4 at quant_index 4 exceeds a budget of the current total + 1.
  records group = base;
  const int32_t budget = evaluate(base) + 1;
  ASSERT_GT(bits_at(base[4], 4) - bits_at(base[4], 5), 1);
  const int32_t total = choose_quant(group.data(), 7, 0, budget);
  EXPECT_EQ(quant_indices(group), quant_indices(base));
  EXPECT_EQ(total, budget - 1);
  expect_coded_as_counted(group, total);
}

TEST(ChooseQuant, NegativeBudgetEndsWithDcOnly) {
  test::rng gen(test::test_seed() + 3);
  for (int32_t budget : {-1, -100000, INT32_MIN}) {
    SCOPED_TRACE(budget);
    records group = noisy_group(gen, {3, 3, 4, 4}, 1500, {0, 1, 2, 3, 2});
    const int32_t total = choose_quant(group.data(), 4, 3, budget);
    EXPECT_EQ(total, 0);
    for (const mb_record& r : group) {
      EXPECT_EQ(r.quant_index, 15);
      for (const block_record& b : r.blocks) {
        EXPECT_EQ(b.block_class, 3);
        EXPECT_EQ(b.run_level_list[0].run(), 64);
        EXPECT_EQ(b.ac_bits, 0);
      }
    }
    expect_coded_as_counted(group, total);
  }
}

// At quant_index 15 with no room: blocks go to class 3 from the last block of the last record
// backwards (skipping those already there), then lose their AC in the same order.
TEST(ChooseQuant, ClassThenDropStagesWorkBackwards) {
  test::rng gen(test::test_seed() + 4);
  const std::vector<int> classes = {0, 1, 0, 3, 1, 0, 3, 0, 1};
  const records base = noisy_group(gen, {15, 15, 15}, 1500, classes);
  struct block_ref {
    int record, block;
  };
  std::vector<block_ref> backwards;
  for (int i = 2; i >= 0; --i)
    for (int b = 7; b >= 0; --b) backwards.push_back({i, b});

  // Bits of every block at its own class and at class 3, at quant_index 15.
  auto block_bits = [&](block_ref at, int block_class) {
    auto copy = std::make_unique<block_record>(base[at.record].blocks[at.block]);
    return quantise_block(*copy, level_lut(matrix_level[15][block_class]));
  };
  const int32_t total0 = evaluate(base);
  int32_t all_class3 = total0;
  for (block_ref at : backwards) {
    const int cls = base[at.record].blocks[at.block].block_class;
    if (cls == 3) continue;
    const int32_t saving = block_bits(at, cls) - block_bits(at, 3);
    ASSERT_GT(saving, 0) << "fixture: every class change must save bits";
    all_class3 -= saving;
  }

  for (int raised = 1; raised <= 24; raised += 5) {
    SCOPED_TRACE(::testing::Message() << raised << " blocks to class 3");
    int32_t budget = total0;
    int n = 0;
    std::vector<bool> want_raised(24, false);
    for (size_t j = 0; j < backwards.size() && n < raised; ++j) {
      const block_ref at = backwards[j];
      const int cls = base[at.record].blocks[at.block].block_class;
      if (cls == 3) continue;
      budget += block_bits(at, 3) - block_bits(at, cls);
      want_raised[j] = true;
      ++n;
    }
    records group = base;
    const int32_t total = choose_quant(group.data(), 3, 0, budget);
    EXPECT_LE(total, budget);
    // Blocks after the last raised one in the backward order keep their class.
    size_t last = 0;
    for (size_t j = 0; j < backwards.size(); ++j)
      if (want_raised[j]) last = j;
    for (size_t j = 0; j < backwards.size(); ++j) {
      const block_ref at = backwards[j];
      const int cls = group[at.record].blocks[at.block].block_class;
      const int original = base[at.record].blocks[at.block].block_class;
      EXPECT_EQ(cls, j <= last ? 3 : original) << "record " << at.record << " block " << at.block;
    }
    expect_coded_as_counted(group, total);
  }

  for (int dropped : {1, 7, 13, 23}) {
    SCOPED_TRACE(::testing::Message() << dropped << " blocks dropped");
    int32_t budget = all_class3;
    for (int j = 0; j < dropped; ++j) budget -= block_bits(backwards[j], 3);
    records group = base;
    const int32_t total = choose_quant(group.data(), 3, 0, budget);
    EXPECT_EQ(total, budget);
    for (int j = 0; j < 24; ++j) {
      const block_record& b = group[backwards[j].record].blocks[backwards[j].block];
      EXPECT_EQ(b.block_class, 3);
      EXPECT_EQ(b.run_level_list[0].run() == 64, j < dropped || block_bits(backwards[j], 3) == 0)
          << "backward position " << j;
    }
    expect_coded_as_counted(group, total);
  }
}

// Over many groups with carried quant_index values and random budgets, the values keep their
// staircase form inside min_quant_index..15 and every group fits unless it was emptied.
TEST(ChooseQuant, StaircaseSurvivesAnySequenceOfBudgets) {
  test::rng gen(test::test_seed() + 5);
  for (int count : {1, 9, 25}) {
    for (int min_q : {0, 6, 15}) {
      SCOPED_TRACE(::testing::Message() << "count " << count << ", min_quant_index " << min_q);
      std::vector<int> q(count, min_q);
      for (int group_number = 0; group_number < 12; ++group_number) {
        records group = noisy_group(gen, q, gen.uniform(0, 1) ? 250 : 40, {0, 1, 2, 0, 3});
        const int32_t at_start = evaluate(group);
        const int32_t budget = gen.uniform(-50, at_start + at_start / 2 + 10);
        const int32_t total = choose_quant(group.data(), count, min_q, budget);
        q = quant_indices(group);
        int steps = 0;
        for (int i = 0; i < count; ++i) {
          ASSERT_GE(q[i], min_q);
          ASSERT_LE(q[i], 15);
          if (i > 0) {
            ASSERT_GE(q[i] - q[i - 1], 0);
            steps += q[i] - q[i - 1];
          }
        }
        ASSERT_LE(steps, 1) << "group " << group_number;
        if (total > budget) ASSERT_EQ(total, 0);
        expect_coded_as_counted(group, total);
      }
    }
  }
}

}  // namespace
}  // namespace zok
