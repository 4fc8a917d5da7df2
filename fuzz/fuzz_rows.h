// SPDX-License-Identifier: BSD-2-Clause
// The kernel row of a fuzz run, chosen by one input byte, so that the plain kernels, the
// level-0 and level-1 rows and the vector rows all meet the address checker: the byte modulo
// the number of rows picks one, and a row this processor cannot execute gives the portable row.
#pragma once

#include <cstddef>
#include <cstdint>

#include "api/kernels.h"

namespace zok::fuzz {

inline void select_row(uint8_t control) {
  const int row = control % kernel_row_count;
  zok::select_kernel_row(zok::kernel_row_runs_here(row) ? row : int(zok::portable_row));
}

// Takes the first byte of the input as the row's and leaves the rest in data and size; false
// for an empty input.
inline bool take_row_byte(const uint8_t*& data, size_t& size) {
  if (size == 0) return false;
  select_row(data[0]);
  ++data;
  --size;
  return true;
}

}  // namespace zok::fuzz
