// The plain coefficient decoder: one macroblock's header and eight blocks of run/level codes,
// dequantised into the coefficient blocks of mb_work.
#include "decoder/decode_mb_coefficients.h"

#include <cstddef>
#include <cstring>

#include "decoder/bit_refill.h"
#include "format/stream_tables.h"

namespace zok::plain {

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
    const int32_t dc = int32_t(head >> 2) - ((head & 0x400u) ? 512 : 0);
    const int block_class = int(head & 3);
    consume_bits(reader, 11);

    std::memset(block, 0, sizeof(work->blocks[k]));
    block[0] = int16_t(dc * 64);  // -16384..16320

    const int32_t* const matrix =
        dequant_matrix[k >= 4 ? 1 : 0][matrix_level[quant_index][block_class]];
    int next = 1;
    for (;;) {
      try_refill(reader, reader.bit_count < 16);
      uint32_t entry = code_table[reader.buffer >> 22];
      if (code_run(entry) == 255) {
        entry = code_table[uint32_t(code_level(entry)) + ((reader.buffer >> 16) & 63u)];
      }
      const int length = code_length(entry);
      // Signed: once the slice is used up the count may be negative, and no code is taken.
      if (reader.bit_count < length) break;
      consume_bits(reader, length);
      const int position = next + code_run(entry);
      if (position > 63) break;  // end-of-block (run 64) or a run past the block
      // Only bits 12..27 of the product survive, so the unsigned (wrapping) product gives
      // the low 16 bits of floor(level x M / 4096) for negative levels too.
      const uint32_t product = uint32_t(int32_t(code_level(entry))) * uint32_t(matrix[position]);
      block[scan_order[position]] = int16_t(uint16_t(product >> 12));
      next = position + 1;
    }
  }

  work->reader = reader;
  return field_dct;
}

int decode_mb_coefficients_after(mb_work* work, const owed_transforms* owed) {
  owed->pair(work->blocks[0], work->blocks[1], owed->upper);
  owed->pair(work->blocks[2], work->blocks[3], owed->lower);
  owed->pair(work->blocks[4], work->blocks[6], owed->upper + 16);
  owed->pair(work->blocks[5], work->blocks[7], owed->lower + 16);
  return decode_mb_coefficients(work);
}

int decode_mb_coefficients_after_reduced(mb_work* work, const owed_reduced_transforms* owed) {
  run_owed_reduced(work, *owed);
  return decode_mb_coefficients(work);
}

}  // namespace zok::plain
