// The coefficient decoder with wide clears: all eight blocks are cleared with aligned 16-byte
// stores before any is filled, and a macroblock that lies wholly inside its slice runs on
// refills without bounds tests. The refill points, the words loaded and every stored value are
// those of the plain kernel, so the blocks and the reader state it leaves are the same.
#include <emmintrin.h>

#include <cstddef>

#include "decoder/bit_refill.h"
#include "decoder/decode_mb_coefficients.h"
#include "format/stream_tables.h"

namespace zok::sse2 {
namespace {

// The most words a macroblock can load: one refill before the header, one before each DC and
// at most one per code, and a block takes at most 64 codes (every code that does not end the
// block moves the position on by at least one).
constexpr ptrdiff_t max_mb_bytes = 2 * (1 + 8 * (1 + 64));

// With at least max_mb_bytes left every refill finds its word, the count never drops below 0
// and every code finds its length in bits, so these need no tests.
inline void refill_inside(bit_reader& reader) {
  const uint32_t word = (uint32_t{reader.word[0]} << 8) | reader.word[1];
  reader.word += 2;
  reader.buffer |= word << (16 - reader.bit_count);
  reader.bit_count += 16;
}

inline void clear_blocks(mb_work* work) {
  __m128i* const area = reinterpret_cast<__m128i*>(&work->blocks[0][0]);
  const __m128i zero = _mm_setzero_si128();
  for (int i = 0; i < int(sizeof(work->blocks) / sizeof(__m128i)); i += 4) {
    _mm_store_si128(area + i, zero);
    _mm_store_si128(area + i + 1, zero);
    _mm_store_si128(area + i + 2, zero);
    _mm_store_si128(area + i + 3, zero);
  }
}

template <bool Inside>
inline void refill(bit_reader& reader, bool wanted) {
  if constexpr (Inside) {
    if (wanted) refill_inside(reader);
  } else {
    try_refill(reader, wanted);
  }
}

template <bool Inside>
int decode(mb_work* work) {
  bit_reader reader = work->reader;
  clear_blocks(work);

  refill<Inside>(reader, reader.bit_count <= 16);
  const uint32_t header = reader.buffer >> 27;
  const int quant_index = int(header >> 1);
  const int field_dct = int(header & 1);
  consume_bits(reader, 5);
  const uint8_t* const levels = matrix_level[quant_index];

  for (int k = 0; k < 8; ++k) {
    int16_t* const block = work->blocks[k];

    refill<Inside>(reader, reader.bit_count <= 16);
    const uint32_t head = reader.buffer >> 21;  // 9-bit DC, then the 2-bit class
    const int32_t dc = int32_t(head >> 2) - ((head & 0x400u) ? 512 : 0);
    consume_bits(reader, 11);
    block[0] = int16_t(dc * 64);  // -16384..16320

    const int32_t* const matrix = dequant_matrix[k >= 4 ? 1 : 0][levels[head & 3]];
    int next = 1;
    for (;;) {
      refill<Inside>(reader, reader.bit_count < 16);
      uint32_t entry = code_table[reader.buffer >> 22];
      if (code_run(entry) == 255) {
        entry = code_table[uint32_t(code_level(entry)) + ((reader.buffer >> 16) & 63u)];
      }
      const int length = code_length(entry);
      if constexpr (!Inside) {
        // Signed: once the slice is used up the count may be negative, and no code is taken.
        if (reader.bit_count < length) break;
      }
      consume_bits(reader, length);
      const int position = next + code_run(entry);
      if (position > 63) break;  // end-of-block (run 64) or a run past the block
      // The low 16 bits of floor(level x M / 4096), from the wrapping product.
      const uint32_t product = uint32_t(int32_t(code_level(entry))) * uint32_t(matrix[position]);
      block[scan_order[position]] = int16_t(uint16_t(product >> 12));
      next = position + 1;
    }
  }

  work->reader = reader;
  return field_dct;
}

}  // namespace

int decode_mb_coefficients(mb_work* work) {
  const bit_reader& r = work->reader;
  // The pointers come from one slice, so the difference is defined; a slice whose end lies
  // before its word pointer gives a negative one and takes the tested path.
  if (r.end - r.word >= max_mb_bytes) return decode<true>(work);
  return decode<false>(work);
}

}  // namespace zok::sse2
