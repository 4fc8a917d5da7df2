// SPDX-License-Identifier: BSD-2-Clause
// Per-macroblock reconstruction: decode the coefficients of one macroblock through the live
// decoder slots, then transform each block, two per call, into its place in the pixel area of
// mb_work through the live inverse transform slots.
#pragma once

#include <cstdint>

#include "decoder/decode_mb_coefficients.h"
#include "decoder/mb_work.h"

namespace zok {
void reconstruct_mb_full(mb_work* work);
// Full size one macroblock behind: the transforms of the macroblock in the work area (coded
// with `field` = field_dct), for decoder_slots.decode_mb_coefficients_after to finish while it
// decodes the next one (the pixel area then holds the earlier macroblock), or for
// finish_mb_full to run at once.
owed_transforms full_transforms(mb_work* work, bool field);
void finish_mb_full(mb_work* work, bool field);
void reconstruct_mb_half_width(mb_work* work);
// flags: the decode call's flags; reads ZOK_DECODE_SINGLE_FIELD and ZOK_DECODE_FIRST_FIELD.
void reconstruct_mb_quarter(uint32_t flags, mb_work* work);
// The reduced sizes one macroblock behind, in the same way: the reduced transforms of the
// macroblock in the work area (coded with `field` = field_dct), for
// decoder_slots.decode_mb_coefficients_after_reduced to finish while it decodes the next one,
// or for run_owed_reduced to run at once. The two routines above are these run at once. For
// one field, the next call steps over the other field's blocks of a field macroblock.
owed_reduced_transforms half_width_transforms(mb_work* work, bool field);
owed_reduced_transforms quarter_transforms(uint32_t flags, mb_work* work, bool field);
}  // namespace zok
