// SPDX-License-Identifier: BSD-2-Clause
// The bit writer and the group writer.
#include "encoder/coder.h"

#include <bit>
#include <cassert>
#include <cstddef>
#include <cstring>

#include "encoder/group_writer.h"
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

void write_group(bit_writer& writer, const mb_record* first, const mb_record* end) {
  write_group_body(writer, first, end);
}

}  // namespace zok
