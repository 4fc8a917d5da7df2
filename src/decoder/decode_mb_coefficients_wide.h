// SPDX-License-Identifier: BSD-2-Clause
// The fast coefficient decoder, shared by the vector variants and compiled in each with its
// own instruction set (included only by files built with vector flags; everything here has
// internal linkage, so each file keeps its own copy).
//
// Far from the slice end it reads through a 64-bit buffer refilled eight bytes at a time
// without tests or branches, takes up to two codes per lookup in the multi-code table (three
// lookups per refill), and rebuilds at the end the reader state that the 16-bit word refills of the
// plain kernel leave; near the end (or from an unusual reader state) it takes the plain
// kernel's tested steps. Blocks, reader state and result are those of the plain kernel for
// every input. Each block is cleared before it is filled (see no_debts and owed_pairs).
//
// The lookups form a chain (each index waits for the shift of the one before), and each block
// ends at a branch that the processor cannot foresee; the stores and products beside the chain
// cost little, so each level is dequantised as it is stored (docs/design-notes.md).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "decoder/bit_refill.h"
#include "decoder/block_codes.h"
#include "decoder/decode_mb_coefficients.h"
#include "format/stream_tables.h"
#include "decoder/mb_work.h"

namespace zok {
namespace {
namespace wide {

// ---- the tested steps, block `first` onwards (blocks already cleared) ----

inline void decode_blocks_tested(bit_reader& reader, mb_work* work, const uint8_t* levels,
                                 int first) {
  for (int k = first; k < 8; ++k) {
    int16_t* const block = work->blocks[k];

    try_refill(reader, reader.bit_count <= 16);
    const uint32_t head = reader.buffer >> 21;  // 9-bit DC, then the 2-bit class
    const int32_t dc = int32_t(head >> 2) - ((head & 0x400u) ? 512 : 0);
    consume_bits(reader, 11);
    block[0] = int16_t(dc * 64);  // -16384..16320

    // Blocks 4-7: chroma.
    read_block_codes(reader, block, dequant_matrix[k >> 2][levels[head & 3]]);
  }
}

inline int decode_tested(mb_work* work) {
  bit_reader reader = work->reader;
  try_refill(reader, reader.bit_count <= 16);
  const uint32_t header = reader.buffer >> 27;
  consume_bits(reader, 5);
  decode_blocks_tested(reader, work, matrix_level[header >> 1], 0);
  work->reader = reader;
  return int(header & 1);
}

// ---- the wide reader ----

// Bit positions count from the entry state's first held bit. The top `count` bits of `buffer`
// are the bits from the read position on; the bits below them are 0 or the bits that follow.
// `next` is the first byte none of whose bits are counted: its first bit follows the counted
// ones. `tally` is the count (0..63).
struct reader {
  uint64_t buffer;
  uint32_t tally;
  const uint8_t* next;

  int32_t count() const { return int32_t(tally); }
};

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

// Counts 56..63 bits afterwards; the bits it ORs in below the counted ones are the slice's own,
// so the bits it ORs over again on the next refill do not change.
inline void refill(reader& r) {
  r.buffer |= load_be64(r.next) >> r.tally;
  r.next += (r.tally ^ 63) >> 3;
  r.tally |= 56;
}

// `bits` is at most the count.
inline void consume(reader& r, uint32_t bits) {
  r.buffer <<= bits;
  r.tally -= bits;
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
constexpr ptrdiff_t margin = (5 + max_block_bits + 63) / 8 + 8;

// The plain kernel's state at the read position, after a block whose last code was
// `last_length` bits long. Its count after the refill test before that code was 16..31 (a test
// loads one word when the count is below 16, and the count never drops below 0 between
// tests), and each word adds 16, so that count is fixed by the position modulo 16.
inline bit_reader plain_state(reader r, int32_t last_length, const bit_reader& entry) {
  refill(r);  // >= 56 counted bits, more than the plain buffer holds
  const int32_t position = entry.bit_count + int32_t(8 * (r.next - entry.word)) - r.count();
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
  return r.bit_count >= 0 && r.bit_count <= 32 && r.end - r.word >= margin &&
         uint32_t(uint64_t{r.buffer} << r.bit_count) == 0;
}

// The low 16 bits of floor(level x M / 4096), from the wrapping product, at scan position
// `at` - 1; `at` - 1 from 64 to 127 stores to the spare element (the matrix entry read for it
// lies in the matrices that follow, or after the last one).
inline void put(int16_t* block, const int32_t* matrix, int32_t level, size_t at) {
  const uint32_t product = uint32_t(level) * uint32_t(matrix[at - 1]);
  block[multi_code_scan_or_spare[at - 1]] = int16_t(uint16_t(product >> 12));
}

// Where each block's matrix starts in dequant_matrix, by quant_index and then by chroma x 4 +
// block_class.
struct matrix_starts {
  uint16_t at[16][8];
};
constexpr matrix_starts build_matrix_starts() {
  matrix_starts m{};
  for (int q = 0; q < 16; ++q)
    for (int chroma = 0; chroma < 2; ++chroma)
      for (int c = 0; c < 4; ++c)
        m.at[q][4 * chroma + c] = uint16_t((39 * chroma + matrix_level[q][c]) * 64);
  return m;
}
inline constexpr matrix_starts matrix_start = build_matrix_starts();

// Block k is free to be decoded into once `before(work, k)` has run: decode_mb_coefficients
// clears all eight beforehand and passes no_debts; decode_mb_coefficients_after passes
// owed_pairs (or owed_quads), which transforms and clears the blocks of the macroblock before,
// pair by pair (or band by band), so that the transforms overlap the decoding. `all_from(work, k)`
// frees blocks k..7 at once.
struct no_debts {
  void before(mb_work*, int) const {}
  void all_from(mb_work*, int) const {}
};

// The pairs 0 and 1, 2 and 3, 4 and 6, 5 and 7, each run (and its blocks cleared by `Clear`)
// just before the first of its blocks is decoded into. Which have run follows from the block
// reached, so nothing else is kept.
template <void (*Clear)(int16_t* block)>
struct owed_pairs {
  const owed_transforms& owed;

  static constexpr uint8_t first_block[4] = {0, 2, 4, 5}, second_block[4] = {1, 3, 6, 7};
  static constexpr uint8_t first_pair_from[8] = {0, 1, 1, 2, 2, 3, 4, 4};  // by block

  void run(mb_work* work, int pair) const {
    int16_t* const a = work->blocks[first_block[pair]];
    int16_t* const b = work->blocks[second_block[pair]];
    uint8_t* const destination = ((pair & 1) ? owed.lower : owed.upper) + ((pair & 2) ? 16 : 0);
    owed.pair(a, b, destination);
    Clear(a);
    Clear(b);
  }
  void before(mb_work* work, int k) const {
    if ((0x35 >> k) & 1) run(work, first_pair_from[k]);  // blocks 0, 2, 4 and 5 start a pair
  }
  void all_from(mb_work* work, int k) const {
    for (int pair = first_pair_from[k]; pair < 4; ++pair) run(work, pair);
  }
};

// The quad that runs a band's four blocks, by the kind of debt: the full size always has one,
// a reduced size may have none for a band (its blocks are then only cleared).
inline auto band_quad(const owed_transforms& owed, bool) { return owed.quad; }
inline auto band_quad(const owed_reduced_transforms& owed, bool lower) {
  return lower ? owed.lower_quad : owed.upper_quad;
}

// The debts of a band at a time, full or reduced size (Owed): the four blocks of the upper band
// (0, 1, 4, 6) run (and are cleared by `Clear`) just before block 0 is decoded into, those of
// the lower band (2, 3, 5, 7) just before block 2.
template <void (*Clear)(int16_t* block), class Owed>
struct owed_bands {
  const Owed& owed;

  void run(mb_work* work, bool lower) const {
    int16_t(*const b)[64] = work->blocks;
    int16_t* const first = b[lower ? 2 : 0];
    int16_t* const second = b[lower ? 3 : 1];
    int16_t* const third = b[lower ? 5 : 4];
    int16_t* const fourth = b[lower ? 7 : 6];
    const auto quad = band_quad(owed, lower);
    if (quad) quad(first, second, third, fourth, lower ? owed.lower : owed.upper);
    Clear(first);
    Clear(second);
    Clear(third);
    Clear(fourth);
  }
  void before(mb_work* work, int k) const {
    if (k == 0) run(work, false);
    if (k == 2) run(work, true);
  }
  void all_from(mb_work* work, int k) const {
    if (k == 0) run(work, false);
    if (k <= 2) run(work, true);
  }
};
template <void (*Clear)(int16_t* block)>
using owed_quads = owed_bands<Clear, owed_transforms>;
template <void (*Clear)(int16_t* block)>
using owed_reduced_quads = owed_bands<Clear, owed_reduced_transforms>;

// The blocks (bit k for block k) of the macroblock with this header that are stepped over
// rather than decoded: those the reduced debts name for a field macroblock, none for the others.
template <class Debts>
inline uint32_t blocks_stepped_over(const Debts& debts, uint32_t header) {
  if constexpr (requires { debts.owed.field_skip; }) {
    return (header & 1) ? uint32_t(debts.owed.field_skip) : 0u;
  } else {
    return 0;
  }
}

// The length of the end-of-block code.
constexpr int32_t end_of_block_length = 4;

// Steps over the codes of one block whose head has been taken, consuming exactly the bits that
// decoding them would and storing nothing: each lookup of the skip table takes every code that
// lies wholly in its window up to the block's end; a code the window does not fix, or one whose
// run may go past position 63, is taken alone. `last_length` becomes the length of the code
// that ended the block. A refill leaves at least 56 bits and a lookup takes at most 16 (a long
// code alone), so two lookups follow each refill; the block's loads are those that decoding it
// makes.
inline void step_over_block(reader& r, int32_t& last_length) {
  uint32_t cursor = 1;  // one past the scan position of the last code
  const auto take = [&]() -> bool {
    const uint32_t e = skip_code_table[r.buffer >> (64 - skip_code_bits)];
    const uint32_t after = cursor + uint32_t(skip_code_steps(e));
    if (after > 64) [[unlikely]] {
      const uint32_t f = one_code(r.buffer);
      consume(r, f & 63);
      cursor += uint32_t(fast_code_step(f));
      last_length = int32_t(f & 63);
      return cursor > 64;
    }
    // The entry's whole length, which for codes that end the block counts the next block's
    // head too, is the shift of the chain: the next index waits for nothing else. Where they do
    // end it (once a block, off the chain) the head's bits are given back, to be read by the
    // caller as it reads every block's head.
    const uint64_t before = r.buffer;
    const uint32_t length = e & 63;
    r.buffer <<= length;
    r.tally -= length;
    cursor = after;
    if (skip_code_ends(e)) [[unlikely]] {
      r.buffer = before << (length - skip_code_head_bits);
      r.tally += skip_code_head_bits;
      last_length = end_of_block_length;
      return true;
    }
    return false;
  };
  static_assert(56 - 2 * 16 >= 0, "two lookups per refill");
  for (;;) {
    refill(r);
    if (take() || take()) break;
  }
}

template <class Debts>
inline int decode(mb_work* work, const Debts& debts) {
  // Read in place: it changes only when the call ends, and across the owed transforms it is
  // reloaded rather than kept.
  const bit_reader& entry = work->reader;
  if (!wide_state(entry)) {
    debts.all_from(work, 0);
    return decode_tested(work);
  }

  reader r{uint64_t{entry.buffer} << 32, uint32_t(entry.bit_count), entry.word};
  refill(r);
  const uint32_t header = uint32_t(r.buffer >> 59);
  r.buffer <<= 5;
  r.tally -= 5;
  const uint16_t* const starts = matrix_start.at[header >> 1];
  const uint32_t stepped_over = blocks_stepped_over(debts, header);

  int32_t last_length = 0;  // of the code that ended the last block
  // A block's end-of-block code takes the next block's 11-bit head with it where the next block
  // is decoded here; otherwise (the first block, the last, a block ended by a run past position
  // 63, a block near the slice end) the head is read on its own.
  bool have_head = false;
  uint32_t head = 0;
  for (int k = 0; k < 8; ++k) {
    if (!have_head) {
      if (k > 0 && entry.end - r.next < margin) {
        // Too near the end for the untested loads: the rest takes the tested steps.
        debts.all_from(work, k);
        bit_reader tested = plain_state(r, last_length, entry);
        decode_blocks_tested(tested, work, matrix_level[header >> 1], k);
        work->reader = tested;
        return int(header & 1);
      }
      refill(r);
      head = uint32_t(r.buffer >> 53);
      r.buffer <<= 11;
      r.tally -= 11;
    }
    have_head = false;
    debts.before(work, k);
    if ((stepped_over >> k) & 1) {
      step_over_block(r, last_length);
      continue;
    }
    int16_t* const block = work->blocks[k];
    const int16_t dc = int16_t((int32_t(head << 21) >> 23) * 64);  // signed 9 bits: -16384..16320
    block[0] = dc;
    const int32_t* const matrix = &dequant_matrix[0][0][0] + starts[(k & 4) + (head & 3)];
    size_t cursor = 1;  // one past the scan position of the last coefficient

    // The codes of the entry one by one, once one of them runs past position 63 (only damaged
    // slices have such a code); that code ends the block. All of them lie in the counted bits.
    const auto take_singly = [&]() __attribute__((always_inline))->bool {
      for (;;) {
        const uint32_t f = one_code(r.buffer);
        consume(r, f & 63);
        cursor += size_t(fast_code_step(f));
        if (cursor > 64) {
          last_length = int32_t(f & 63);
          return true;
        }
        put(block, matrix, int32_t(f) >> 16, cursor);
      }
    };
    // A code longer than the window, after a refill of its own: every such code is one of the
    // 16-bit codes 1111111 + amplitude (8 bits) + sign, run 0, whose level the bits give.
    const auto take_long = [&]() __attribute__((always_inline))->bool {
      refill(r);
      const uint32_t bits = uint32_t(r.buffer >> 48);
      const int32_t amplitude = int32_t((bits >> 1) & 0xFF), negative = int32_t(bits & 1);
      consume(r, long_code_length);
      cursor += 1;
      if (cursor > 64) {
        last_length = long_code_length;
        return true;
      }
      put(block, matrix, (amplitude ^ -negative) + negative, cursor);
      return false;
    };
    // The entry's codes before its end-of-block code, then the end; the next head with it when
    // the next block is decoded here.
    const auto take_end = [&](uint32_t control, const multi_code_payload& p)
                              __attribute__((always_inline))
                                  ->bool {
      if (cursor + (p.step[multi_code_count - 1] & 63u) > 64) [[unlikely]]
        return take_singly();
      // Without codes before the end both stores go to the spare element, element 0, so that
      // no branch asks which; the DC is stored again after them. Only the last step is gated.
      for (int i = 0; i < multi_code_count; ++i) {
        const uint32_t step = i == multi_code_count - 1 ? p.step[i] & ~multi_code_gate : p.step[i];
        put(block, matrix, p.level[i], cursor + step);
      }
      block[0] = dc;
      last_length = end_of_block_length;
      const uint32_t through_end = (control & 63) - skip_code_head_bits;
      const uint64_t rest = r.buffer << through_end;
      if (k < 7 && entry.end - r.next >= margin) {
        head = uint32_t(rest >> 53);
        have_head = true;
        r.buffer = rest << skip_code_head_bits;
        r.tally -= control & 63;
      } else {
        r.buffer = rest;
        r.tally -= through_end;
      }
      return true;
    };
    // Takes up to multi_code_count codes by the index of the next multi_code_bits bits; true once
    // one ends the block (end-of-block or a run past position 63).
    // One test sends the entries that end the block, the long codes and the codes past
    // position 63 off the common path (see multi_code_gate).
    const auto take = [&](size_t index) __attribute__((always_inline))->bool {
      const uint32_t control = multi_code_control[index];
      const multi_code_payload& p = multi_code_payloads[index];
      const size_t last = cursor + p.step[multi_code_count - 1];
      if (last > 64) [[unlikely]] {
        if (control & multi_code_ends) return take_end(control, p);
        if (control & multi_code_long) return take_long();
        return take_singly();
      }
      consume(r, control);
      for (int i = 0; i < multi_code_count; ++i) put(block, matrix, p.level[i], cursor + p.step[i]);
      cursor = last;
      return false;
    };
    const auto front = [&]() { return size_t(r.buffer >> (64 - multi_code_bits)); };
    // Each index needs multi_code_bits counted bits. A refill leaves at least 56; a take uses at
    // most multi_code_bits, or leaves at least 40 after a refill of its own, or ends the block
    // with at most multi_code_bits + 11 (the codes, the end and the next head). So three takes
    // follow each refill and the index after them is read before the next refill (whose bits go
    // in below the counted ones), so that the lookup does not wait for it.
    refill(r);
    size_t index = front();
    for (;;) {
      if (take(index) || take(front()) || take(front())) break;
      index = front();
      refill(r);
    }
  }
  work->reader = plain_state(r, last_length, entry);
  return int(header & 1);
}

// The two entry points of a variant whose stores clear one block with `Clear`.
template <void (*Clear)(int16_t* block)>
int decode_after_clearing(mb_work* work) {
  for (int k = 0; k < 8; ++k) Clear(work->blocks[k]);
  return decode(work, no_debts{});
}
template <void (*Clear)(int16_t* block)>
int decode_finishing(mb_work* work, const owed_transforms* owed) {
  return decode(work, owed_pairs<Clear>{*owed});
}
template <void (*Clear)(int16_t* block)>
int decode_finishing_quads(mb_work* work, const owed_transforms* owed) {
  return decode(work, owed_quads<Clear>{*owed});
}
template <void (*Clear)(int16_t* block)>
int decode_finishing_reduced(mb_work* work, const owed_reduced_transforms* owed) {
  return decode(work, owed_reduced_quads<Clear>{*owed});
}

}  // namespace wide
}  // namespace
}  // namespace zok
