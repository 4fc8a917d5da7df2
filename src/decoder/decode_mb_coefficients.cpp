// SPDX-License-Identifier: BSD-2-Clause
// The plain coefficient decoder: one macroblock's header and eight blocks of run/level codes,
// dequantised into the coefficient blocks of mb_work.
#include "decoder/decode_mb_coefficients.h"

#include <cstddef>
#include <cstring>

#include "decoder/bit_refill.h"
#include "decoder/block_codes.h"
#include "format/stream_tables.h"

namespace zok::plain {

// Works on a local copy of the bit reader: five header bits give the quantiser index and the field
// flag, then each block in turn takes its own 11-bit head and its codes. The copy is stored back
// only after block 7, so the next call resumes at the bit that follows.
int decode_mb_coefficients(mb_work* work) {
  bit_reader reader = work->reader;

  try_refill(reader, reader.bit_count <= 16);
  const uint32_t header = reader.buffer >> 27;
  const int quant_index = int(header >> 1);
  const int field_dct = int(header & 1);
  consume_bits(reader, 5);

  for (int k = 0; k < 8; ++k) {
    int16_t* const block = work->blocks[k];

    try_refill(reader, reader.bit_count <= 16);
    const uint32_t head = reader.buffer >> 21;  // 9-bit DC, then the 2-bit class
    // Sign-extends the 9-bit DC, whose top bit is bit 10 of head: raw 511 gives 511 - 512 = -1,
    // stored below as -64.
    const int32_t dc = int32_t(head >> 2) - ((head & 0x400u) ? 512 : 0);
    const int block_class = int(head & 3);
    consume_bits(reader, 11);

    std::memset(block, 0, sizeof(work->blocks[k]));
    block[0] = int16_t(dc * 64);  // -16384..16320

    // The class comes from each block's head, so blocks of one macroblock can use different
    // matrices; blocks 4 to 7 take the second set.
    const int32_t* const matrix =
        dequant_matrix[k >= 4 ? 1 : 0][matrix_level[quant_index][block_class]];
    read_block_codes(reader, block, matrix);
  }

  work->reader = reader;
  return field_dct;
}

// The transforms must come first, since decoding clears the coefficients they read.
int decode_mb_coefficients_after(mb_work* work, const owed_transforms* owed) {
  owed->pair(work->blocks[0], work->blocks[1], owed->upper);
  owed->pair(work->blocks[2], work->blocks[3], owed->lower);
  owed->pair(work->blocks[4], work->blocks[6], owed->upper + 16);
  owed->pair(work->blocks[5], work->blocks[7], owed->lower + 16);
  return decode_mb_coefficients(work);
}

// Ignores field_skip, which only permits skipping: all eight blocks are decoded.
int decode_mb_coefficients_after_reduced(mb_work* work, const owed_reduced_transforms* owed) {
  run_owed_reduced(work, *owed);
  return decode_mb_coefficients(work);
}

}  // namespace zok::plain
