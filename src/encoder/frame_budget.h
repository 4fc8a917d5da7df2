// SPDX-License-Identifier: BSD-2-Clause
// The frame driver's budget arithmetic: the capacity is spread evenly over the groups, and
// each group aims at a cumulative offset, so bytes one group leaves unused pass to the next.
#pragma once

#include <cstdint>

namespace zok {

// The fixed bits of every macroblock: 5 header bits and, per block, 9 DC bits, 2 class bits
// and the 4-bit end-of-block code.
inline constexpr int32_t fixed_mb_bits = 5 + 8 * (9 + 2 + 4);

// The bytes the groups share: capacity - header, rounded down to an even number.
constexpr int64_t frame_payload(int32_t capacity, int32_t header_size) {
  const int64_t p = int64_t{capacity} - header_size;
  return p - (p & 1);  // floor to even, also below zero
}

// Where group w (1..G, counted over the whole frame) aims to end: header + w x payload / G,
// the quotient truncated toward zero.
constexpr int64_t group_target(int32_t header_size, int64_t payload, int32_t group,
                               int32_t group_count) {
  return header_size + int64_t{group} * payload / group_count;
}

// The bits the group's run/level codes may take, given the bytes written so far and the bits
// pending in the writer; formed in 64 bits and limited to the int32_t range.
constexpr int32_t group_bit_budget(int64_t target, int64_t bytes_written, int32_t group_size,
                                   int32_t pending_bits) {
  const int64_t bits =
      8 * (target - bytes_written) - int64_t{fixed_mb_bits} * group_size - pending_bits;
  return bits > INT32_MAX ? INT32_MAX : bits < INT32_MIN ? INT32_MIN : int32_t(bits);
}

static_assert(group_target(32, frame_payload(200000, 32), 1, 93) == 2182);
static_assert(group_bit_budget(2182, 32, 15, 0) == 15325);

}  // namespace zok
