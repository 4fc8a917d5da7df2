// SPDX-License-Identifier: BSD-2-Clause
// The eighth-size walk: a macroblock's header and block heads as they are, its run/level codes
// only by their lengths and cursor steps, several codes per lookup.
#include "decoder/dc_walk.h"

#include <cstddef>
#include <cstring>

#include "format/stream_tables.h"

namespace zok {
namespace {

inline uint64_t load_be64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, sizeof v);
#if __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  return v;
}

// The fast walk starts a macroblock this many bytes before the end at the latest (its first
// two refills load 15 bytes), and loads eight bytes at every refill, so it refills only where
// eight bytes are left; nearer the end the tested walk takes over where it stands.
constexpr int64_t start_margin_bytes = 16;
constexpr ptrdiff_t refill_bytes = 8;

// The front of the slice from a bit position on: the top count() bits of `buffer` are the next
// bits; `next` is the first byte none of whose bits are held, so the held bits end there. The
// count (0..63) is the low six bits of `tally`, whose bits above are of no meaning: a skip
// table entry is taken off it whole (its low six bits are the bits it consumes, and a
// subtraction's low bits do not depend on the bits above), so that no mask is needed.
struct front {
  uint64_t buffer;
  uint32_t tally;
  const uint8_t* next;

  uint32_t count() const { return tally & 63; }
  // Afterwards 56..63 bits are held.
  void refill() {
    buffer |= load_be64(next) >> count();
    next += (count() ^ 63) >> 3;
    tally |= 56;
  }
  void consume(uint32_t bits) {
    buffer <<= bits;
    tally -= bits;
  }
  // The bits of a skip table entry, with its head when it ends the block.
  void consume_entry(uint32_t e) {
    buffer <<= skip_code_with_head(e);
    tally -= e;
  }
};

// The code at the front of the buffer by the two-level table: its length in bits 0-7 and its
// run + 1 in bits 8-15 (65 for end-of-block).
inline uint32_t front_code(uint64_t buffer) {
  const uint32_t f = fast_code_table[buffer >> 54];
  return fast_code_is_link(f) ? fast_code_table[(f >> 16) + uint32_t((buffer >> 48) & 63)] : f;
}

}  // namespace

dc_walk::dc_walk(const uint8_t* begin, const uint8_t* end)
    : begin_(begin),
      bytes_(end > begin ? end - begin : 0),
      total_(16 * ((bytes_ + 1) / 2)),
      position_(0) {}

int dc_walk::next(int32_t (&dc)[8]) {
  if (bytes_ - (position_ >> 3) >= start_margin_bytes) return next_far_from_end(dc);
  const uint32_t header = peek(5);
  position_ += 5;
  tested_blocks(dc, 0, 0);
  return int(header & 1);
}

// Far from the end every bit read lies in the data, so nothing is tested but where a block
// ends and, before each refill, whether eight bytes are left. Cursor: one past the scan
// position of the last code, so a code of run r moves it on by r + 1 and the block ends at a
// code that takes it past 64.
int dc_walk::next_far_from_end(int32_t (&dc)[8]) {
  front f{0, 0, begin_ + (position_ >> 3)};
  f.refill();
  f.consume(uint32_t(position_ & 7));
  f.refill();
  const uint32_t header = uint32_t(f.buffer >> 59);
  f.consume(5);
  const auto head = [&f] {  // the 9-bit DC, signed; the class is not used
    return int32_t(int64_t(f.buffer) >> 55);
  };
  dc[0] = head();
  f.consume(skip_code_head_bits);

  uint32_t cursor = 1;
  const auto window = [&f] { return size_t(f.buffer >> (64 - skip_code_bits)); };
  // Where the lookup's codes may end the block by a run (or the window does not tell the
  // first code's run): its first code alone, true when it ends the block. It takes at most as
  // many bits as a lookup can, from the bits held.
  const auto one_code = [&]() -> bool {
    const uint32_t c = front_code(f.buffer);
    f.consume(c & 0xFF);
    cursor += (c >> 8) & 0xFF;
    return cursor > 64;
  };

  // Blocks 0 to 6: a lookup whose codes end the block takes the next block's head with them,
  // so that a block's end is no branch of its own, only the end of block 6 is. A lookup takes
  // at most 16 + 11 bits (a code alone: 16), and a refill leaves at least 56 held: two lookups
  // per refill.
  static_assert(56 - 2 * (16 + skip_code_head_bits) >= 0);
  // `out` is where the DC of the block after the one being read goes.
  int32_t* out = dc + 1;
  const auto take_with_head = [&]() -> bool {
    const uint32_t e = skip_code_table[window()];
    const uint32_t after = cursor + uint32_t(skip_code_steps(e));
    if (after > 64) [[unlikely]] {
      if (!one_code()) return false;
      *out++ = head();
      f.consume(skip_code_head_bits);
      cursor = 1;
      return out == dc + 8;
    }
    const uint32_t ends = skip_code_ends(e);
    *out = int32_t(int64_t(f.buffer << skip_code_head_at(e)) >> 55);  // kept if it ends
    f.consume_entry(e);
    cursor = ends ? 1 : after;
    out += ends;
    return out == dc + 8;
  };
  const uint8_t* const last_refill = begin_ + bytes_ - refill_bytes;
  const auto hand_over = [&](int k) {  // to the tested walk, inside block k
    position_ = int64_t(f.next - begin_) * 8 - int64_t(f.count());
    tested_blocks(dc, k, int(cursor));
    return int(header & 1);
  };
  for (;;) {
    if (f.next > last_refill) [[unlikely]]
      return hand_over(int(out - dc) - 1);
    f.refill();
    if (take_with_head() || take_with_head()) break;
  }

  // Block 7, whose end is the macroblock's: two lookups of at most 16 bits per refill, the
  // index of the first read before it (the refill's bits go in below the held ones), so that
  // the lookup does not wait for the load.
  static_assert(56 - 2 * 16 >= skip_code_bits);
  const auto take = [&](size_t index) -> bool {
    const uint32_t e = skip_code_table[index];
    const uint32_t after = cursor + uint32_t(skip_code_steps(e));
    if (after > 64) [[unlikely]]
      return one_code();
    f.consume(uint32_t(skip_code_length(e)));
    cursor = after;
    return skip_code_ends(e);
  };
  for (;;) {
    const size_t index = window();
    if (f.next > last_refill) [[unlikely]]
      return hand_over(7);
    f.refill();
    if (take(index) || take(window())) break;
  }
  position_ = int64_t(f.next - begin_) * 8 - int64_t(f.count());
  return int(header & 1);
}

namespace {

// One of the two lanes of walk_all, inside a macroblock: its front, the cursor of the block
// being read and the block after it, `block`. The DC of each block after the first is found
// only once the macroblock is done: every lookup stores the buffer it started from and its
// entry in the slot of the block after the one being read, so that the lookup that ends the
// block leaves there the bits of the next head and where they start (slot 8 takes what follows
// block 7).
struct lane {
  front f;
  uint32_t cursor;
  size_t block;
  const uint8_t* last_refill;
  uint32_t header;
  int32_t dc[8];
  uint64_t heads[9];
  uint8_t entries[9];  // the low six bits are all find_dc needs

  int32_t head() const { return int32_t(int64_t(f.buffer) >> 55); }
  // The DC values of blocks 1 to last - 1 from their slots.
  void find_dc(size_t last) {
    for (size_t k = 1; k < last; ++k)
      dc[k] = int32_t(int64_t(heads[k] << skip_code_head_at(entries[k])) >> 55);
  }
};

// The hot state of a lane, kept in registers by the loop of walk_all.
struct hot_lane {
  front f;
  uint32_t cursor;
  size_t block;
};

// One lookup of a lane. Every block's end takes the next head with it, block 7's too (its 11
// bits are given back when the macroblock ends), so block is 9 once block 7 has ended. Two
// lookups per refill as in next_far_from_end.
inline void take_codes(hot_lane& h, lane& x) {
  const uint32_t e = skip_code_table[h.f.buffer >> (64 - skip_code_bits)];
  const uint32_t after = h.cursor + uint32_t(skip_code_steps(e));
  if (after > 64) [[unlikely]] {  // the lookup's first code alone
    const uint32_t c = front_code(h.f.buffer);
    h.f.consume(c & 0xFF);
    h.cursor += (c >> 8) & 0xFF;
    if (h.cursor <= 64) return;
    x.heads[h.block] = h.f.buffer;  // the head starts here
    x.entries[h.block] = skip_code_head_bits;
    ++h.block;
    h.f.consume(skip_code_head_bits);
    h.cursor = 1;
    return;
  }
  x.heads[h.block] = h.f.buffer;  // kept if it ends
  x.entries[h.block] = uint8_t(e);
  h.f.consume_entry(e);
  // The end flag is the sign of the entry's low byte.
  static_assert(skip_code_ends_bit == 0x80);
  h.cursor = int8_t(e) < 0 ? 1 : after;
  h.block += (e >> 7) & 1;
}

}  // namespace

void dc_walk::walk_all(dc_walk_slice* slices, int count, take_macroblock take, void* context) {
  lane lanes[2];
  int on[2] = {-1, -1};  // the slice of each lane
  int queued = 0;        // the slices before it have been given to a lane
  // Lane i at the start of slice s's next macroblock, as next_far_from_end makes it; false
  // where the fast walk is not to go on in that slice.
  const auto start = [&](int i, int s) {
    on[i] = s;
    dc_walk& w = slices[s].walk;
    if (slices[s].left <= 0 || w.bytes_ - (w.position_ >> 3) < start_margin_bytes) return false;
    lane& x = lanes[i];
    x.f = front{0, 0, w.begin_ + (w.position_ >> 3)};
    x.f.refill();
    x.f.consume(uint32_t(w.position_ & 7));
    x.f.refill();
    x.header = uint32_t(x.f.buffer >> 59);
    x.f.consume(5);
    x.dc[0] = x.head();
    x.f.consume(skip_code_head_bits);
    x.cursor = 1;
    x.block = 1;
    x.last_refill = w.begin_ + w.bytes_ - refill_bytes;
    return true;
  };
  const auto position = [&](int i) {
    return int64_t(lanes[i].f.next - slices[on[i]].walk.begin_) * 8 - int64_t(lanes[i].f.count());
  };
  // Block 7 has ended: the head taken after it is given back.
  const auto finish = [&](int i) {
    slices[on[i]].walk.position_ = position(i) - skip_code_head_bits;
    --slices[on[i]].left;
    lanes[i].find_dc(8);
    take(context, on[i], int(lanes[i].header & 1), lanes[i].dc);
  };
  // The rest of lane i's macroblock by the tested walk, from inside the block being read.
  const auto finish_tested = [&](int i) {
    lane& x = lanes[i];
    dc_walk& w = slices[on[i]].walk;
    w.position_ = position(i);
    x.find_dc(x.block);
    w.tested_blocks(x.dc, int(x.block) - 1, int(x.cursor));
    --slices[on[i]].left;
    take(context, on[i], int(x.header & 1), x.dc);
  };
  // The rest of slice s on its own.
  const auto drain = [&](int s) {
    int32_t dc[8];
    for (; slices[s].left > 0; --slices[s].left) {
      const int field_dct = slices[s].walk.next(dc);
      take(context, s, field_dct, dc);
    }
  };
  // Lane i, its macroblock complete, has left its slice's fast walk: the rest of that slice on
  // its own, then the next slice the fast walk can start (those it cannot, on their own too).
  // False when no slice is left.
  const auto move_on = [&](int i) {
    if (on[i] >= 0) drain(on[i]);
    while (queued < count) {
      const int s = queued++;
      if (start(i, s)) return true;
      drain(s);
    }
    return false;
  };
  // One lane left: the rest on its own.
  const auto alone = [&](int i) {
    finish_tested(i);
    drain(on[i]);
  };
  if (!move_on(0)) return;
  if (!move_on(1)) return alone(0);
  for (;;) {
    // The two lanes' hot state in locals, so that no store of a DC value can be taken for a
    // store to it; written back when a lane's macroblock ends or it nears its slice's end.
    hot_lane p{lanes[0].f, lanes[0].cursor, lanes[0].block};
    hot_lane q{lanes[1].f, lanes[1].cursor, lanes[1].block};
    const uint8_t* const p_last = lanes[0].last_refill;
    const uint8_t* const q_last = lanes[1].last_refill;
    while (p.f.next <= p_last && q.f.next <= q_last) {
      p.f.refill();
      q.f.refill();
      take_codes(p, lanes[0]);
      take_codes(q, lanes[1]);
      if ((p.block == 9) | (q.block == 9)) [[unlikely]]
        break;
      take_codes(p, lanes[0]);
      take_codes(q, lanes[1]);
      if ((p.block == 9) | (q.block == 9)) [[unlikely]]
        break;
    }
    const bool p_ended = p.block == 9, q_ended = q.block == 9;
    lanes[0].f = p.f;
    lanes[1].f = q.f;
    lanes[0].cursor = p.cursor;
    lanes[1].cursor = q.cursor;
    lanes[0].block = p.block;
    lanes[1].block = q.block;
    if (!p_ended && !q_ended) {  // a lane nears its slice's end
      bool going[2] = {true, true};
      for (int i = 0; i < 2; ++i) {
        if (lanes[i].f.next > lanes[i].last_refill) {
          finish_tested(i);
          going[i] = move_on(i);
        }
      }
      if (!going[0] || !going[1]) {
        for (int i = 0; i < 2; ++i)
          if (going[i]) alone(i);
        return;
      }
      continue;
    }
    {
      bool going[2] = {true, true};
      if (p_ended) {
        finish(0);
        if (!start(0, on[0])) going[0] = move_on(0);
      }
      if (q_ended) {
        finish(1);
        if (!start(1, on[1])) going[1] = move_on(1);
      }
      if (!going[0] || !going[1]) {
        for (int i = 0; i < 2; ++i)
          if (going[i]) alone(i);
        return;
      }
    }
  }
}

// The next `bits` (at most 16) from the position on; bits past the data read as 0.
uint32_t dc_walk::peek(int bits) const {
  uint32_t window = 0;
  const int64_t byte = position_ >> 3;
  for (int i = 0; i < 4; ++i) {
    const int64_t at = byte + i;
    window = window << 8 | (at >= 0 && at < bytes_ ? begin_[at] : 0u);
  }
  window <<= (position_ & 7);
  if (position_ >= 8 * bytes_) window = 0;
  return window >> (32 - bits);
}

// The walk with every read tested, as the bit reader does it near the end of a slice: the
// rest of block `first`, whose codes have moved the cursor to `next` (0: from its head on), then
// the blocks after it.
void dc_walk::tested_blocks(int32_t* dc, int first, int next) {
  for (int k = first; k < 8; ++k) {
    if (next == 0) {
      const uint32_t head = peek(11);
      dc[k] = int32_t(head >> 2) - ((head & 0x400u) ? 512 : 0);
      position_ += 11;
      next = 1;
    }
    for (;;) {
      uint32_t entry = code_table[peek(10)];
      if (code_run(entry) == code_link_run) {
        entry = code_table[uint32_t(code_level(entry)) + (peek(16) & 63u)];
      }
      const int length = code_length(entry);
      if (total_ - position_ < length) break;  // fewer bits left than the code is long
      position_ += length;
      const int at = next + code_run(entry);
      if (at > 63) break;
      next = at + 1;
    }
    next = 0;
  }
}

}  // namespace zok
