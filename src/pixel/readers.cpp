// SPDX-License-Identifier: BSD-2-Clause
// The plain pixel readers, the reference for every vector variant: the whole-sum chroma of
// processor level 2 (and the portable row) in plain::, the per-product chroma of levels 0 and 1
// in per_product::. Luma, YUY2 and 10-bit input are the same at every level.
#include "pixel/readers.h"

#include <cstddef>

#include "format/arith.h"
#include "pixel/colour_constants.h"

namespace zok {
namespace {

// Converts up to sixteen rows of 16 packed pixels into level-shifted 4:2:2 samples, one 32-value
// output row per picture row. RGB input goes through one template that takes the constant set,
// pixel size and chroma rounding at compile time, so each public RGB reader is a thin
// instantiation with the common reader signature. YUY2 and 10-bit input already hold Y, Cb and Cr,
// so they are only shifted, limited and regrouped. No state is kept between calls, and a row count
// of zero or less writes nothing.
constexpr int input_pitch = 32;  // int16_t values per mb_input row
// Cr comes before Cb in an output row, although YUY2 and 10-bit sources store Cb first; swapping
// these two offsets would exchange the colour planes.
constexpr int cr_offset = 16;
constexpr int cb_offset = 24;

// The two modes can differ by one in the final sample. With reader_601_studio Cb and pair sums bs
// = 6, rs = 12, gs = 0, the whole sum is 32688 >> 10 = 31 and gives 0, while separate products
// give 98 - 66 = 32 and round up to 1.
enum class chroma_rounding { whole_sum, per_product };

// Every intermediate here fits signed 16 bits, as in a 16-bit lane: c * 128 <= 32640 and the
// sum of the three products stays below 16384.
int16_t luma(const colour::reader_constants& k, int32_t r, int32_t g, int32_t b) {
  // Each product is floor(c * k / 512), which is 64 times the luma contribution. The 32 taken off
  // inside yoff becomes +32 here, so the later shift by 6 rounds to nearest. White under
  // reader_601_full gives 4190 + 8227 + 1597 - 7136 = 6878, then 107, which is 235 - 128.
  const int32_t t = (mul(int16_t(r * 128), k.kyr) - k.yoff) +
                    (mul(int16_t(g * 128), k.kyg) + mul(int16_t(b * 128), k.kyb));
  // The shift must round towards minus infinity; a division by 64 would truncate negative values
  // towards zero. Studio black is -8160 >> 6 = -128, which the limit raises to -127.
  return clamp_s(t >> 6);
}

// One chroma sample from the pair sums rs, gs, bs (0..510 each): plus_k weighs the positive
// component, the two minus_k the subtracted ones.
template <chroma_rounding Rounding>
int16_t chroma(int32_t plus, int16_t plus_k, int32_t minus1, int16_t minus1_k, int32_t minus2,
               int16_t minus2_k) {
  // Holds 64 times the chroma sample. The inputs are sums of two pixels, and the halving is folded
  // into the division by 1024, so no precision is lost to an early average.
  int32_t c;
  // Rounding each product down separately leaves c between 0 and 2 higher than the whole-sum
  // result, because the fractions of the subtracted products are dropped too.
  if constexpr (Rounding == chroma_rounding::per_product) {
    // Each product floor(s * k / 1024) rounded down on its own, all within 16 bits.
    c = mul(int16_t(plus * 64), plus_k) - mul(int16_t(minus1 * 64), minus1_k) -
        mul(int16_t(minus2 * 64), minus2_k);
  } else {
    // The 32-bit sum rounded down once; |sum| < 2^24.
    c = (plus_k * plus - minus1_k * minus1 - minus2_k * minus2) >> 10;
  }
  // Adding 32 rounds half up. The limit is needed with the studio constants: pure blue gives c =
  // 8346, then 130, which is cut to 126.
  return clamp_s((c + 32) >> 6);
}

// K is a reference template parameter, so it must name an object with static storage, as the
// inline constants do.
template <const colour::reader_constants& K, int BytesPerPixel, chroma_rounding Rounding>
void read_rgb(const void* source, int32_t stride, int16_t* destination, int32_t rows) {
  const uint8_t* const picture = static_cast<const uint8_t*>(source);
  for (int32_t row = 0; row < rows; ++row) {
    // Widening row before the multiplication keeps large strides from overflowing 32 bits, and a
    // negative stride walks upwards through memory.
    const uint8_t* const line = picture + ptrdiff_t{row} * stride;
    int16_t* const out = destination + row * input_pitch;
    for (int k = 0; k < 8; ++k) {
      const uint8_t* p0 = line + (2 * k) * BytesPerPixel;  // bytes B, G, R (, ignored)
      const uint8_t* p1 = p0 + BytesPerPixel;
      out[2 * k] = luma(K, p0[2], p0[1], p0[0]);
      out[2 * k + 1] = luma(K, p1[2], p1[1], p1[0]);
      // Both pixels of a pair weigh equally in the chroma sample, and pairs never overlap. Each
      // sum is at most 510, the bound the 16-bit products in chroma rely on.
      const int32_t rs = p0[2] + p1[2], gs = p0[1] + p1[1], bs = p0[0] + p1[0];
      // The positive component comes first: blue for Cb, red for Cr. Equal R, G and B give 0 in
      // both with every constant set and either rounding.
      out[cb_offset + k] = chroma<Rounding>(bs, K.kbb, rs, K.krb, gs, K.kgb);
      out[cr_offset + k] = chroma<Rounding>(rs, K.krr, gs, K.kgr, bs, K.kbr);
    }
  }
}

}  // namespace

namespace plain {

void read_yuy2(const void* source, int32_t stride, int16_t* destination, int32_t, int32_t rows) {
  const uint8_t* const picture = static_cast<const uint8_t*>(source);
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* const line = picture + ptrdiff_t{row} * stride;
    int16_t* const out = destination + row * input_pitch;
    // clamp(x, 1, 254) - 128 is the level shift limited to -127..126.
    for (int k = 0; k < 8; ++k) {
      // Source byte 0 becomes -127 and 255 becomes 126; 128 becomes 0.
      out[2 * k] = clamp_s(line[4 * k] - 128);
      out[cb_offset + k] = clamp_s(line[4 * k + 1] - 128);
      out[2 * k + 1] = clamp_s(line[4 * k + 2] - 128);
      out[cr_offset + k] = clamp_s(line[4 * k + 3] - 128);
    }
  }
}

void read_yuv422_10bit(const void* source, int32_t stride, int16_t* destination, int32_t,
                       int32_t rows) {
  const uint8_t* const picture = static_cast<const uint8_t*>(source);
  for (int32_t row = 0; row < rows; ++row) {
    const uint8_t* const line = picture + ptrdiff_t{row} * stride;
    int16_t* const out = destination + row * input_pitch;
    // Assembling the word from bytes works at any address and on any host byte order. Upper bits
    // are not masked off: 64 gives 16 - 128 = -112, 1013 gives 125, and 1023 rounds to 256 and is
    // limited to 126.
    const auto sample = [line](int word) {
      const int32_t w = line[2 * word] | (line[2 * word + 1] << 8);  // little-endian, 0..65535
      // Rounded half up from 10 to 8 bits; any word from 1014 up gives 126.
      return clamp_s(((w + 2) >> 2) - 128);
    };
    // Each step consumes four words, or 8 bytes, for two pixels, so a row takes 64 bytes.
    for (int k = 0; k < 8; ++k) {
      out[2 * k] = sample(4 * k);
      out[cb_offset + k] = sample(4 * k + 1);
      out[2 * k + 1] = sample(4 * k + 2);
      out[cr_offset + k] = sample(4 * k + 3);
    }
  }
}

}  // namespace plain

void plain::read_bgrx_601_studio(const void* source, int32_t stride, int16_t* destination, int32_t,
                                 int32_t rows) {
  read_rgb<colour::reader_601_studio, 4, chroma_rounding::whole_sum>(source, stride, destination,
                                                                     rows);
}
// The three-byte variants read exactly 48 bytes per row, against a 64-byte span for the four-byte
// ones.
void plain::read_bgr_601_studio(const void* source, int32_t stride, int16_t* destination, int32_t,
                                int32_t rows) {
  read_rgb<colour::reader_601_studio, 3, chroma_rounding::whole_sum>(source, stride, destination,
                                                                     rows);
}
void plain::read_bgrx_601_full(const void* source, int32_t stride, int16_t* destination, int32_t,
                               int32_t rows) {
  read_rgb<colour::reader_601_full, 4, chroma_rounding::whole_sum>(source, stride, destination,
                                                                   rows);
}
void plain::read_bgr_601_full(const void* source, int32_t stride, int16_t* destination, int32_t,
                              int32_t rows) {
  read_rgb<colour::reader_601_full, 3, chroma_rounding::whole_sum>(source, stride, destination,
                                                                   rows);
}
// The 709 constants weigh red less in luma: pure red gives Y' = -74 here and -52 with the 601
// studio set.
void plain::read_bgrx_709_studio(const void* source, int32_t stride, int16_t* destination, int32_t,
                                 int32_t rows) {
  read_rgb<colour::reader_709_studio, 4, chroma_rounding::whole_sum>(source, stride, destination,
                                                                     rows);
}
void plain::read_bgr_709_studio(const void* source, int32_t stride, int16_t* destination, int32_t,
                                int32_t rows) {
  read_rgb<colour::reader_709_studio, 3, chroma_rounding::whole_sum>(source, stride, destination,
                                                                     rows);
}
void plain::read_bgrx_709_full(const void* source, int32_t stride, int16_t* destination, int32_t,
                               int32_t rows) {
  read_rgb<colour::reader_709_full, 4, chroma_rounding::whole_sum>(source, stride, destination,
                                                                   rows);
}
void plain::read_bgr_709_full(const void* source, int32_t stride, int16_t* destination, int32_t,
                              int32_t rows) {
  read_rgb<colour::reader_709_full, 3, chroma_rounding::whole_sum>(source, stride, destination,
                                                                   rows);
}
// These fill the RGB entries of the level 0 and level 1 table rows; YUY2 and 10-bit entries there
// come from plain, since those formats involve no colour products to round.
void per_product::read_bgrx_601_studio(const void* source, int32_t stride, int16_t* destination,
                                       int32_t, int32_t rows) {
  read_rgb<colour::reader_601_studio, 4, chroma_rounding::per_product>(source, stride, destination,
                                                                       rows);
}
void per_product::read_bgr_601_studio(const void* source, int32_t stride, int16_t* destination,
                                      int32_t, int32_t rows) {
  read_rgb<colour::reader_601_studio, 3, chroma_rounding::per_product>(source, stride, destination,
                                                                       rows);
}
void per_product::read_bgrx_601_full(const void* source, int32_t stride, int16_t* destination,
                                     int32_t, int32_t rows) {
  read_rgb<colour::reader_601_full, 4, chroma_rounding::per_product>(source, stride, destination,
                                                                     rows);
}
void per_product::read_bgr_601_full(const void* source, int32_t stride, int16_t* destination,
                                    int32_t, int32_t rows) {
  read_rgb<colour::reader_601_full, 3, chroma_rounding::per_product>(source, stride, destination,
                                                                     rows);
}
void per_product::read_bgrx_709_studio(const void* source, int32_t stride, int16_t* destination,
                                       int32_t, int32_t rows) {
  read_rgb<colour::reader_709_studio, 4, chroma_rounding::per_product>(source, stride, destination,
                                                                       rows);
}
void per_product::read_bgr_709_studio(const void* source, int32_t stride, int16_t* destination,
                                      int32_t, int32_t rows) {
  read_rgb<colour::reader_709_studio, 3, chroma_rounding::per_product>(source, stride, destination,
                                                                       rows);
}
void per_product::read_bgrx_709_full(const void* source, int32_t stride, int16_t* destination,
                                     int32_t, int32_t rows) {
  read_rgb<colour::reader_709_full, 4, chroma_rounding::per_product>(source, stride, destination,
                                                                     rows);
}
void per_product::read_bgr_709_full(const void* source, int32_t stride, int16_t* destination,
                                    int32_t, int32_t rows) {
  read_rgb<colour::reader_709_full, 3, chroma_rounding::per_product>(source, stride, destination,
                                                                     rows);
}

}  // namespace zok
