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
    const uint32_t head = read_block_head(reader);
    std::memset(block, 0, sizeof(work->blocks[k]));
    block[0] = int16_t(head_dc(head) * 64);  // -16384..16320
    read_block_codes(reader, block,
                     dequant_matrix[k >= 4 ? 1 : 0][matrix_level[quant_index][head & 3]]);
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

}  // namespace zok::plain
