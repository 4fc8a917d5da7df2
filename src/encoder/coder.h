// SPDX-License-Identifier: BSD-2-Clause
// The coefficient coder: macroblock headers, DC values, classes and run/level codes packed most
// significant bit first into 16-bit big-endian units.
#pragma once

#include <cstdint>

#include "encoder/records.h"

namespace zok {

struct bit_writer {
  int32_t pending_bits;  // bits held in accumulator, 0..15 between codes
  uint32_t accumulator;  // pending bits left-aligned (oldest at bit 31), zeros below
  uint8_t* out;          // next output byte; advances two bytes at a time
  // One past the last byte the writer may touch. With it, the group writer may store up to
  // four bytes beyond the bits written so far (zero bits or pending ones, overwritten as the
  // stream goes on) while the end is far enough away; null keeps every store within the bits
  // written.
  uint8_t* limit = nullptr;
};

// Starts a slice: no pending bits, empty accumulator; out stays where it is.
inline void start_slice(bit_writer& writer) {
  writer.pending_bits = 0;
  writer.accumulator = 0;
}

// Appends the top length (1..29) bits of code; every bit of code below them must be 0.
void put_bits(bit_writer& writer, uint32_t code, int32_t length);

// Writes the macroblocks first .. end - 1 (consecutive, in coding order): header, then per
// block DC, class, the run/level codes and end-of-block. No bounds check: the caller's budget
// keeps out inside the destination. Pending bits stay pending. The bytes written are the
// same with and without a limit.
void write_group(bit_writer& writer, const mb_record* first, const mb_record* end);

#if ZOK_HAVE_X86_SIMD
// The same, built for SSE2 and for the AVX2 generation: the same bytes and writer state.
namespace sse2 {
void write_group(bit_writer& writer, const mb_record* first, const mb_record* end);
}  // namespace sse2
namespace avx2 {
void write_group(bit_writer& writer, const mb_record* first, const mb_record* end);
}  // namespace avx2
#endif

// Ends a slice: pending bits are stored as one more 16-bit unit, padded with zero bits.
inline void flush_slice(bit_writer& writer) {
  if (writer.pending_bits != 0) {
    writer.out[0] = uint8_t(writer.accumulator >> 24);
    writer.out[1] = uint8_t(writer.accumulator >> 16);
    writer.out += 2;
    writer.pending_bits = 0;
    writer.accumulator = 0;
  }
}

}  // namespace zok
