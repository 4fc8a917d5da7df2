// Running the whole library at a chosen processor level from a test: which kernel rows this
// processor can execute, the row that gives a level's arithmetic here, and a guard that fills
// the tables from one row and restores the previous row when it goes.
#pragma once

#include <vector>

#include "api/kernels.h"

namespace zok::test {

// Rows 0..2 may hold instructions of their level; the portable row is plain code.
inline bool row_runs_here(int row) {
  return row == portable_row || (row >= 0 && row <= detect_cpu_level());
}

// The row whose kernels give `level`'s arithmetic on this processor, or -1 if none does: a
// level's own row where the processor has its instructions, else the portable row for level 2
// (it has the same arithmetic). Levels 0 and 1 have arithmetic of their own.
inline int row_for_level(int level) {
  if (row_runs_here(level)) return level;
  return level == 2 ? portable_row : -1;
}

// The levels whose arithmetic this processor can give, in order.
inline std::vector<int> levels_here() {
  std::vector<int> out;
  for (int level = 0; level < cpu_level_count; ++level) {
    if (row_for_level(level) >= 0) out.push_back(level);
  }
  return out;
}

// The rows this processor can execute, the portable row last.
inline std::vector<int> rows_here() {
  std::vector<int> out;
  for (int row = 0; row < kernel_row_count; ++row) {
    if (row_runs_here(row)) out.push_back(row);
  }
  return out;
}

// Fills the kernel tables from `row` for the guard's lifetime.
class kernel_row_scope {
 public:
  explicit kernel_row_scope(int row) : saved_(selected_kernel_row()) { use(row); }
  ~kernel_row_scope() { use(saved_); }
  kernel_row_scope(const kernel_row_scope&) = delete;
  kernel_row_scope& operator=(const kernel_row_scope&) = delete;

 private:
  static void use(int row) { select_kernels(row == portable_row ? -1 : row); }
  int saved_;
};

}  // namespace zok::test
