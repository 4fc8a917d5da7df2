// SPDX-License-Identifier: BSD-2-Clause
// The coefficient decoder's kernel table: its two entry points in each row, the live slots the
// library fills from one row, and the prefetch hint set beside them.
#pragma once

#include "decoder/decode_mb_coefficients.h"
#include "decoder/mb_work.h"
#include "format/kernel_rows.h"

namespace zok {

struct decoder_kernels {
  int (*decode_mb_coefficients)(mb_work* work);
  // decode_mb_coefficients after finishing the transforms of the macroblock before.
  int (*decode_mb_coefficients_after)(mb_work* work, const owed_transforms* owed);
  // The same for the reduced sizes: finishes the reduced transforms of the macroblock before.
  int (*decode_mb_coefficients_after_reduced)(mb_work* work, const owed_reduced_transforms* owed);
};

// Constant rows by kernel_row.
extern const decoder_kernels decoder_rows[kernel_row_count];
// The live slots.
extern decoder_kernels decoder_slots;

// Whether picture lines may be prefetched for writing (PREFETCHW), set with the slots: the
// decoder then asks for the lines it will store to in the state that lets the stores go
// straight in. A hint only: no result depends on it.
extern bool prefetch_for_write;

}  // namespace zok
