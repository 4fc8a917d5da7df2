// The bit writer and the group writer.
#include "encoder/coder.h"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "format/stream_tables.h"

namespace zok {

void put_bits(bit_writer& writer, uint32_t code, int32_t length) {
  assert(writer.pending_bits >= 0 && writer.pending_bits < 16);
  assert(length >= 1 && length <= 29);
  const int32_t pending = writer.pending_bits;
  uint32_t accumulator = writer.accumulator | (code >> pending);
  int32_t n = pending + length;
  // With more than 32 bits the code's low bits fell off the accumulator; they go back in
  // after the first 16 bits have been stored, 16 - pending places further left.
  bool spilled = n > 32;
  uint8_t* out = writer.out;
  while (n >= 16) {
    out[0] = uint8_t(accumulator >> 24);
    out[1] = uint8_t(accumulator >> 16);
    out += 2;
    n -= 16;
    accumulator <<= 16;
    if (spilled) {
      accumulator |= code << (16 - pending);
      spilled = false;
    }
  }
  writer.out = out;
  writer.pending_bits = n;
  writer.accumulator = accumulator;
}

namespace {

// The group writer's own packing state: up to 63 pending bits, left-aligned in 64, stored 32
// at a time. The byte stream is the same as 16-bit units would give; only the points at which
// bytes reach the destination differ.
struct wide_writer {
  uint64_t accumulator;
  int32_t pending;  // 0..31 between codes
  uint8_t* out;

  static void store_be32(uint8_t* p, uint64_t accumulator) {
    // Most significant byte first, as one 32-bit store.
    uint32_t top = uint32_t(accumulator >> 32);
    if constexpr (std::endian::native == std::endian::little) top = __builtin_bswap32(top);
    std::memcpy(p, &top, 4);
  }

  // Stores only whole 32-bit units.
  void put(uint32_t code, int32_t length) {
    accumulator |= (uint64_t{code} << 32) >> pending;
    pending += length;
    if (pending >= 32) {
      store_be32(out, accumulator);
      out += 4;
      accumulator <<= 32;
      pending -= 32;
    }
  }

  // Stores the top 32 bits every time and moves on only when they are complete: no branch,
  // but up to four bytes beyond the bits written so far are touched.
  void put_ahead(uint32_t code, uint32_t length) {
    accumulator |= (uint64_t{code} << 32) >> pending;
    const uint32_t sum = uint32_t(pending) + length;  // below 61
    store_be32(out, accumulator);
    const uint32_t full = sum & 32;
    out += size_t{full >> 3};
    accumulator <<= full;
    pending = int32_t(sum & 31);
  }
};

// Room one block may need at most: its lead, 11 + 63 x 29 bits, the end-of-block code after
// it, and the four bytes stored ahead.
constexpr ptrdiff_t block_room = (5 + 11 + 63 * 29 + 4 + 7) / 8 + 4 + 4;

// One block's fields after `lead` (the macroblock header or the previous block's end-of-block
// code, lead_length bits, right-aligned), which goes out with the block's DC and class in one
// step: the DC's low 9 bits, the class in 2, then the run/level codes. Its own end-of-block
// code is left to the caller.
template <bool ahead>
void write_block(wide_writer& w, const block_record& block, uint32_t lead, int32_t lead_length) {
  const auto put = [&w](uint32_t code, uint32_t length) {
    if constexpr (ahead)
      w.put_ahead(code, length);
    else
      w.put(code, int32_t(length));
  };
  const uint32_t head = ((uint32_t(block.coefficients[0]) & 0x1FFu) << 2) | block.block_class;
  const int32_t length = lead_length + 11;
  put(((lead << 11) | head) << (32 - length), uint32_t(length));
  for (const run_level* e = block.run_level_list; e->run != 64; ++e) {
    // code_index in unsigned arithmetic, which needs no widening to address the tables
    const uint32_t index = uint32_t(e->run) * 512u + uint32_t(e->level + 256);
    put(run_level_codes[index], run_level_lengths[index]);
  }
}

constexpr uint32_t end_of_block_value = end_of_block_code >> (32 - end_of_block_length);

}  // namespace

void write_group(bit_writer& writer, const mb_record* first, const mb_record* end) {
  assert(writer.pending_bits >= 0 && writer.pending_bits < 16);
  wide_writer w{uint64_t{writer.accumulator} << 32, writer.pending_bits, writer.out};
  for (const mb_record* record = first; record != end; ++record) {
    // 5 header bits: quant_index in 4, then field_dct.
    uint32_t lead = uint32_t(record->quant_index) * 2 + record->field_dct;
    int32_t lead_length = 5;
    for (const block_record& block : record->blocks) {
      if (writer.limit != nullptr && writer.limit - w.out >= block_room)
        write_block<true>(w, block, lead, lead_length);
      else
        write_block<false>(w, block, lead, lead_length);
      lead = end_of_block_value;
      lead_length = end_of_block_length;
    }
    w.put(end_of_block_code, end_of_block_length);
  }
  // Back to whole 16-bit units and at most 15 pending bits.
  if (w.pending >= 16) {
    w.out[0] = uint8_t(w.accumulator >> 56);
    w.out[1] = uint8_t(w.accumulator >> 48);
    w.out += 2;
    w.accumulator <<= 16;
    w.pending -= 16;
  }
  writer.out = w.out;
  writer.pending_bits = w.pending;
  writer.accumulator = uint32_t(w.accumulator >> 32);
}

}  // namespace zok
