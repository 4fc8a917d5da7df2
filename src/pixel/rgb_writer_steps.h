// SPDX-License-Identifier: BSD-2-Clause
// The colour conversion and byte interleaving of the vector RGB writers, written once for any
// lane type. A lane policy `L` names the register type (`L::lane`: one row of 16 pixels for
// the SSE2 writers, two rows, one per 128-bit half, for the AVX2 ones) and gives the
// operations, all of them within each 128-bit half: 16-bit `add`, `sub`, `mulhi` (the high
// half of the signed product), `sar<n>` and `shl<n>`; the unpacks of bytes and of 16-bit
// values; `pack` (16-bit to bytes, limited to 0..255); `bit_xor`, `bit_and`, `bit_or`;
// `shr64<n>` (each 64-bit value shifted right by n bits); `bytes_up<n>` and `bytes_down<n>`
// (each half moved by n bytes); `low64` (the low 64 bits of each half, the rest zero); and the
// constants `set16`, `set64`, `zero`. Internal to each file that includes it, as every file's
// lanes have their own instruction set.
#pragma once

#include <cstdint>

#include "pixel/colour_constants.h"

namespace zok {
namespace {
namespace rgb_writer_steps {

// (c - 128) * 256 for the eight 8-bit samples in the low quarter of each half of c8: c in the
// high byte of a 16-bit lane, with its top bit flipped.
template <class L>
inline typename L::lane centred_256(typename L::lane c8) {
  return L::bit_xor(L::unpacklo8(L::zero(), c8), L::set16(-32768));
}

template <class L>
struct bgr {
  typename L::lane b, g, r;  // 16 pixels of 8-bit values (in each half)
};

// The B, G and R bytes of 16 pixels from their 16 luma samples (y8) and 8 samples of each
// chroma (in the low quarter of cb8 and cr8).
template <class L, const colour::writer_constants& K>
inline bgr<L> convert(typename L::lane y8, typename L::lane cb8, typename L::lane cr8) {
  using V = typename L::lane;
  const V zero = L::zero();
  const V u = centred_256<L>(cb8);
  const V v256 = centred_256<L>(cr8);
  V b, g, r;  // per chroma sample
  if constexpr (!K.full_range) {
    const V half = L::set16(32);
    b = L::template sar<6>(L::add(L::mulhi(u, L::set16(K.kb)), half));
    g = L::template sar<6>(
        L::sub(half, L::add(L::mulhi(v256, L::set16(K.kgr)), L::mulhi(u, L::set16(K.kgb)))));
    r = L::template sar<6>(L::add(L::mulhi(v256, L::set16(K.kr)), half));
  } else {
    const V bias = L::set16(colour::writer_full_bias);
    const V v = L::template sar<1>(v256);  // (Cr - 128) * 128, exactly
    b = L::sub(L::mulhi(u, L::set16(K.kb)), bias);
    r = L::sub(L::mulhi(v, L::set16(K.kr)), bias);
    g = L::add(L::add(L::mulhi(u, L::set16(K.kgb)), L::mulhi(v, L::set16(K.kgr))), bias);
  }
  // Each chroma term serves two pixels.
  const V b_lo = L::unpacklo16(b, b), b_hi = L::unpackhi16(b, b);
  const V g_lo = L::unpacklo16(g, g), g_hi = L::unpackhi16(g, g);
  const V r_lo = L::unpacklo16(r, r), r_hi = L::unpackhi16(r, r);
  V y_lo = L::unpacklo8(y8, zero), y_hi = L::unpackhi8(y8, zero);
  if constexpr (!K.full_range) {
    // Y + term stays within -232..485: no lane wraps before the pack.
    return {L::pack(L::add(y_lo, b_lo), L::add(y_hi, b_hi)),
            L::pack(L::add(y_lo, g_lo), L::add(y_hi, g_hi)),
            L::pack(L::add(y_lo, r_lo), L::add(y_hi, r_hi))};
  } else {
    const V ky = L::set16(K.ky);
    y_lo = L::mulhi(L::template shl<7>(y_lo), ky);
    y_hi = L::mulhi(L::template shl<7>(y_hi), ky);
    return {
        L::pack(L::template sar<5>(L::add(y_lo, b_lo)), L::template sar<5>(L::add(y_hi, b_hi))),
        L::pack(L::template sar<5>(L::sub(y_lo, g_lo)), L::template sar<5>(L::sub(y_hi, g_hi))),
        L::pack(L::template sar<5>(L::add(y_lo, r_lo)), L::template sar<5>(L::add(y_hi, r_hi)))};
  }
}

// B, G, R, R for pixels 4i..4i+3 in chunk i (of each half).
template <class L>
inline void interleave_bgrx(const bgr<L>& p, typename L::lane (&chunks)[4]) {
  using V = typename L::lane;
  const V bg_lo = L::unpacklo8(p.b, p.g), bg_hi = L::unpackhi8(p.b, p.g);
  const V rr_lo = L::unpacklo8(p.r, p.r), rr_hi = L::unpackhi8(p.r, p.r);
  chunks[0] = L::unpacklo16(bg_lo, rr_lo);
  chunks[1] = L::unpackhi16(bg_lo, rr_lo);
  chunks[2] = L::unpacklo16(bg_hi, rr_hi);
  chunks[3] = L::unpackhi16(bg_hi, rr_hi);
}

// Four 4-byte pixels to their 12 bytes of B, G, R, in the low 12 bytes of each half (the rest
// zero).
template <class L>
inline typename L::lane drop_fourth_bytes(typename L::lane c) {
  using V = typename L::lane;
  // Within each 64-bit quarter: pixel 0 stays in bits 0..23, pixel 1 moves down to 24..47.
  const V t = L::bit_or(L::bit_and(c, L::set64(0x0000000000FFFFFFll)),
                        L::bit_and(L::template shr64<8>(c), L::set64(0x0000FFFFFF000000ll)));
  // In each half the upper quarter's 6 bytes follow the lower quarter's 6.
  return L::bit_or(L::low64(t), L::template bytes_up<6>(L::template bytes_down<8>(t)));
}

// B, G, R of the 16 pixels in three chunks of 16 bytes (of each half).
template <class L>
inline void interleave_bgr(const bgr<L>& p, typename L::lane (&chunks)[3]) {
  using V = typename L::lane;
  V quads[4];
  interleave_bgrx<L>(p, quads);
  const V q0 = drop_fourth_bytes<L>(quads[0]), q1 = drop_fourth_bytes<L>(quads[1]);
  const V q2 = drop_fourth_bytes<L>(quads[2]), q3 = drop_fourth_bytes<L>(quads[3]);
  chunks[0] = L::bit_or(q0, L::template bytes_up<12>(q1));
  chunks[1] = L::bit_or(L::template bytes_down<4>(q1), L::template bytes_up<8>(q2));
  chunks[2] = L::bit_or(L::template bytes_down<8>(q2), L::template bytes_up<4>(q3));
}

// The chunks of 16 pixels in BytesPerPixel (3 or 4) bytes each.
template <class L, const colour::writer_constants& K, int BytesPerPixel>
inline void rgb_chunks(typename L::lane y8, typename L::lane cb8, typename L::lane cr8,
                       typename L::lane (&chunks)[BytesPerPixel]) {
  const bgr<L> p = convert<L, K>(y8, cb8, cr8);
  if constexpr (BytesPerPixel == 4)
    interleave_bgrx<L>(p, chunks);
  else
    interleave_bgr<L>(p, chunks);
}

}  // namespace rgb_writer_steps
}  // namespace
}  // namespace zok
