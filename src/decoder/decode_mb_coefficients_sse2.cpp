// The fast coefficient decoder. All eight blocks are cleared with aligned 16-byte stores
// before any is filled. Far from the slice end it reads through a 64-bit buffer refilled eight
// bytes at a time without tests or branches, takes up to two codes per lookup in the pair
// table (three lookups per refill), and rebuilds at the end the reader state that the 16-bit
// word refills of the plain kernel leave; near the end (or from an unusual reader state) it
// takes the plain kernel's tested steps. Blocks, reader state and result are those of the
// plain kernel for every input.
#include <emmintrin.h>

#include <cstddef>
#include <cstring>

#include "decoder/bit_refill.h"
#include "decoder/decode_mb_coefficients.h"
#include "format/stream_tables.h"

namespace zok::sse2 {
namespace {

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

// ---- the tested steps, block `first` onwards (blocks already cleared) ----

void decode_blocks_tested(bit_reader& reader, mb_work* work, const uint8_t* levels, int first) {
  for (int k = first; k < 8; ++k) {
    int16_t* const block = work->blocks[k];

    try_refill(reader, reader.bit_count <= 16);
    const uint32_t head = reader.buffer >> 21;  // 9-bit DC, then the 2-bit class
    const int32_t dc = int32_t(head >> 2) - ((head & 0x400u) ? 512 : 0);
    consume_bits(reader, 11);
    block[0] = int16_t(dc * 64);  // -16384..16320

    const int32_t* const matrix = dequant_matrix[k >> 2][levels[head & 3]];  // blocks 4-7: chroma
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
      // The low 16 bits of floor(level x M / 4096), from the wrapping product.
      const uint32_t product = uint32_t(int32_t(code_level(entry))) * uint32_t(matrix[position]);
      block[scan_order[position]] = int16_t(uint16_t(product >> 12));
      next = position + 1;
    }
  }
}

// ---- the wide reader ----

// Bit positions count from the entry state's first held bit. The top `count` bits of `buffer`
// are the bits from the read position on; the bits below them are 0 or the bits that follow.
// `next` is the first byte none of whose bits are counted: its first bit follows the counted ones.
struct wide_reader {
  uint64_t buffer;
  int32_t count;
  const uint8_t* next;
};

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

// Counts 56..63 bits afterwards; the bits it ORs in below the counted ones are the slice's own,
// so the bits it ORs over again on the next refill do not change.
inline void refill_wide(wide_reader& r) {
  r.buffer |= load_be64(r.next) >> r.count;
  r.next += (63 - r.count) >> 3;
  r.count |= 56;
}

inline void consume_wide(wide_reader& r, uint32_t entry) {
  r.buffer <<= (entry & 63);  // the length field; every length is below 32
  r.count -= int32_t(entry & 0xFF);
}

// The code at the front of the buffer, in the fast layout.
inline uint32_t one_code(uint64_t buffer) {
  const uint32_t f = fast_code_table[buffer >> 54];
  return fast_code_is_link(f) ? fast_code_table[(f >> 16) + uint32_t((buffer >> 48) & 63)] : f;
}

// A block consumes at most 11 + 64 x 16 bits; with the 5-bit header, the counted bits left over
// (below 64) and the eight bytes of the last load, every load of a block (and of the refill
// that ends the call) lies below this many bytes past `next` at the block's start.
constexpr int max_block_bits = 11 + 64 * 16;
constexpr ptrdiff_t wide_margin = (5 + max_block_bits + 63) / 8 + 8;

// The plain kernel's state at the read position, after a block whose last code was
// `last_length` bits long. Its count after the refill test before that code was 16..31 (a test
// loads one word when the count is below 16, and the count never drops below 0 between
// tests), and each word adds 16, so that count is fixed by the position modulo 16.
inline bit_reader plain_state(wide_reader r, int32_t last_length, const bit_reader& entry) {
  refill_wide(r);  // >= 56 counted bits, more than the plain buffer holds
  const int32_t position = entry.bit_count + int32_t(8 * (r.next - entry.word)) - r.count;
  const int32_t count = 16 + ((entry.bit_count - position + last_length) & 15) - last_length;
  bit_reader out;
  out.bit_count = count;  // 0..28
  out.buffer = uint32_t((r.buffer & ~(~uint64_t{0} >> count)) >> 32);
  out.word = entry.word + (count - entry.bit_count + position) / 8;
  out.end = entry.end;
  return out;
}

// The wide path holds the same bits as the plain buffer only from a state the decoder itself
// leaves: a count of 0..32 with nothing but zeros below the held bits.
inline bool wide_state(const bit_reader& r) {
  return r.bit_count >= 0 && r.bit_count <= 32 && r.end - r.word >= wide_margin &&
         uint32_t(uint64_t{r.buffer} << r.bit_count) == 0;
}

int decode_tested(mb_work* work) {
  bit_reader reader = work->reader;
  try_refill(reader, reader.bit_count <= 16);
  const uint32_t header = reader.buffer >> 27;
  consume_bits(reader, 5);
  decode_blocks_tested(reader, work, matrix_level[header >> 1], 0);
  work->reader = reader;
  return int(header & 1);
}

}  // namespace

int decode_mb_coefficients(mb_work* work) {
  clear_blocks(work);
  const bit_reader entry = work->reader;
  if (!wide_state(entry)) return decode_tested(work);

  wide_reader r{uint64_t{entry.buffer} << 32, entry.bit_count, entry.word};
  refill_wide(r);
  const uint32_t header = uint32_t(r.buffer >> 59);
  r.buffer <<= 5;
  r.count -= 5;
  const uint8_t* const levels = matrix_level[header >> 1];

  int32_t last_length = 0;  // of the code that ended the last block
  for (int k = 0; k < 8; ++k) {
    if (k > 0 && entry.end - r.next < wide_margin) {
      // Too near the end for the untested loads: the rest takes the tested steps.
      bit_reader reader = plain_state(r, last_length, entry);
      decode_blocks_tested(reader, work, levels, k);
      work->reader = reader;
      return int(header & 1);
    }
    int16_t* const block = work->blocks[k];
    // At least 18 bits are counted here (see the loop below), enough for the DC and class.
    const uint32_t head = uint32_t(r.buffer >> 53);  // 9-bit DC, then the 2-bit class
    refill_wide(r);
    r.buffer <<= 11;
    r.count -= 11;
    block[0] = int16_t((int32_t(head >> 2) - ((head & 0x400u) ? 512 : 0)) * 64);

    const int32_t* const matrix = dequant_matrix[k >> 2][levels[head & 3]];  // blocks 4-7: chroma
    size_t cursor = 1;  // one past the scan position of the last coefficient
    const auto put = [&](int32_t level, size_t at) {
      // The low 16 bits of floor(level x M / 4096), from the wrapping product.
      const uint32_t product = uint32_t(level) * uint32_t(matrix[at - 1]);
      block[scan_order[at - 1]] = int16_t(uint16_t(product >> 12));
    };
    // Takes one or two codes by the index of the next pair_code_bits bits; true once one ends
    // the block (end-of-block or a run past position 63), with the reader just after that code.
    // A pair takes at most pair_code_bits bits; a longer code is looked up in 16 bits after a
    // refill of its own.
    const auto take_at = [&](size_t index) -> bool {
      const uint32_t e = pair_code_table[index];
      if (e == 0) [[unlikely]] {  // a code longer than the pair window, alone
        refill_wide(r);
        const uint32_t f = one_code(r.buffer);
        consume_wide(r, f);
        cursor += size_t(fast_code_step(f));
        last_length = int32_t(f & 63);
        if (cursor > 64) return true;
        put(int32_t(f) >> 16, cursor);
        return false;
      }
      const uint64_t before = r.buffer;
      consume_wide(r, e);
      const size_t first = cursor + size_t(pair_first_step(e));
      const size_t second = cursor + size_t(pair_second_step(e));
      if (second > 64) [[unlikely]] {
        // One of the two ended the block. When it is the first, the reader steps back over the
        // second and the last element of the scan (the only one the first could have been
        // stored to) is written back unchanged, so both cases store once.
        const int32_t total = pair_total_length(e);
        const int32_t first_length = pair_first_length(e);
        const bool first_ends = first > 64;
        r.buffer = first_ends ? before << first_length : r.buffer;
        r.count += first_ends ? total - first_length : 0;
        last_length = first_ends ? first_length : total - first_length;
        const size_t at = first_ends ? 64 : first;
        const uint32_t product = uint32_t(int32_t(pair_code_levels[index][0])) * uint32_t(matrix[at - 1]);
        int16_t& target = block[scan_order[at - 1]];
        target = first_ends ? target : int16_t(uint16_t(product >> 12));
        return true;
      }
      put(pair_code_levels[index][0], first);
      put(pair_code_levels[index][1], second);  // the first again when there is no second
      cursor = second;
      return false;
    };
    const auto take = [&]() { return take_at(size_t(r.buffer >> (64 - pair_code_bits))); };
    // Each index needs pair_code_bits counted bits. A refill leaves at least 56, and a take
    // leaves at least 40 or uses at most pair_code_bits: three takes follow each refill. The
    // first index is read before the refill (whose bits go in below the counted ones), so the
    // lookup does not wait for it.
    for (;;) {
      const size_t index = size_t(r.buffer >> (64 - pair_code_bits));
      refill_wide(r);
      if (take_at(index) || take() || take()) break;
    }
  }
  work->reader = plain_state(r, last_length, entry);
  return int(header & 1);
}

}  // namespace zok::sse2
