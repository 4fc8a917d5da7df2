// SPDX-License-Identifier: BSD-2-Clause
// Running the whole library on a chosen kernel row from a test: which rows this processor can
// execute, the row that gives a level's arithmetic here, and the one scope guard for tests
// that select a row or swap single slots: it restores every live slot when it goes.
#pragma once

#include <algorithm>
#include <iterator>
#include <vector>

#include "api/kernels.h"
#include "decoder/decoder_kernels.h"
#include "encoder/encoder_kernels.h"
#include "pixel/pixel_kernels.h"
#include "reconstruct/idct_kernels.h"

namespace zok::test {

inline bool row_runs_here(int row) { return kernel_row_runs_here(row); }

// The row whose kernels give `level`'s arithmetic on this processor, or -1 if none does: the
// row the library selects for the level where the processor has its instructions, else the
// portable row for level 2 (it has the same arithmetic). Levels 0 and 1 have arithmetic of
// their own.
inline int row_for_level(int level) {
  if (level >= 0 && level <= detect_cpu_level()) return kernel_row_for_level(level);
  return level == 2 ? int(portable_row) : -1;
}

// The levels whose arithmetic this processor can give, in order.
inline std::vector<int> levels_here() {
  std::vector<int> out;
  for (int level = 0; level < cpu_level_count; ++level) {
    if (row_for_level(level) >= 0) out.push_back(level);
  }
  return out;
}

// The rows this processor can execute, in row order (the portable row last).
inline std::vector<int> rows_here() {
  std::vector<int> out;
  for (int row = 0; row < kernel_row_count; ++row) {
    if (row_runs_here(row)) out.push_back(row);
  }
  return out;
}

// Every row this processor can execute that gives `level`'s arithmetic (at level 2 on an AVX2
// processor: the SSE2, AVX2 and portable rows), none where row_for_level finds none.
inline std::vector<int> rows_for_level(int level) {
  std::vector<int> out;
  const int row = row_for_level(level);
  if (row < 0) return out;
  for (const int r : rows_here()) {
    if (reference_row_of(r) == reference_row_of(row)) out.push_back(r);
  }
  return out;
}

// Saves every live slot and restores them all when it goes; the second form also fills the
// slots from `row` for the guard's lifetime. Tests swap single slots freely inside it.
class kernel_slots_scope {
 public:
  kernel_slots_scope()
      : row_(selected_kernel_row()),
        idct_(idct_slots),
        decoder_(decoder_slots),
        encoder_(encoder_slots),
        prefetch_(prefetch_for_write) {
    std::copy(std::begin(pixel_writer_slots), std::end(pixel_writer_slots), writers_);
    std::copy(std::begin(pixel_reader_slots), std::end(pixel_reader_slots), readers_);
  }
  explicit kernel_slots_scope(int row) : kernel_slots_scope() { select_kernel_row(row); }
  ~kernel_slots_scope() {
    if (row_ >= 0) select_kernel_row(row_);  // -1: no row selected yet in this program
    idct_slots = idct_;
    decoder_slots = decoder_;
    encoder_slots = encoder_;
    prefetch_for_write = prefetch_;
    std::copy(std::begin(writers_), std::end(writers_), pixel_writer_slots);
    std::copy(std::begin(readers_), std::end(readers_), pixel_reader_slots);
  }
  kernel_slots_scope(const kernel_slots_scope&) = delete;
  kernel_slots_scope& operator=(const kernel_slots_scope&) = delete;

 private:
  int row_;
  idct_kernels idct_;
  decoder_kernels decoder_;
  encoder_kernels encoder_;
  bool prefetch_;
  zok_pixel_writer writers_[ZOK_LAYOUT_COUNT];
  zok_pixel_reader readers_[ZOK_LAYOUT_COUNT];
};

}  // namespace zok::test
