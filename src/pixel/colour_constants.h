// SPDX-License-Identifier: BSD-2-Clause
// The integer colour constants of the RGB writers and readers, shared by every variant. Each
// constant realises a nominal coefficient (given beside it) in the scale its recipe uses; the
// integers, not the coefficients, define the output.
#pragma once

#include <cstdint>

namespace zok::colour {

// Decoder side, YCbCr to RGB. The luma-range recipe adds Y unscaled, so its coefficients are
// the full-range ones divided by the luma scale 1.1644, and grey gives R = G = B = Y.
struct writer_constants {
  bool full_range;
  int16_t ky;   // Y scale (full range only): 19077 = 1.1644 * 16384
  int16_t kr;   // Cr to R
  int16_t kgb;  // Cb to G, subtracted
  int16_t kgr;  // Cr to G, subtracted
  int16_t kb;   // Cb to B
};

// Nominal coefficients (R, G from Cb, G from Cr, B): 1.3707 0.3364 0.6982 1.7324
inline constexpr writer_constants writer_601_studio{false, 0, 22458, 5512, 11439, 28384};
// 1.5397 0.1832 0.4577 1.8142
inline constexpr writer_constants writer_709_studio{false, 0, 25226, 3001, 7499, 29724};
// 1.5960 0.3917 0.8130 2.0172
inline constexpr writer_constants writer_601_full{true, 19077, 26149, 3209, 13320, 16525};
// 1.7927 0.2133 0.5329 2.1124
inline constexpr writer_constants writer_709_full{true, 19077, 29372, 1747, 8731, 17305};

// 596 is the full-range y of Y = 16 (which so maps to 0), less 16, half the final divisor 32.
inline constexpr int16_t writer_full_bias = 580;

// Encoder side, RGB to level-shifted YCbCr. Each constant divided by 32768 is its nominal
// coefficient.
struct reader_constants {
  int16_t kyr, kyg, kyb;  // R, G, B to Y
  int16_t yoff;           // level shift (and full-range offset 16) times 64, less 32 for rounding
  int16_t krb, kgb, kbb;  // R and G to Cb (subtracted), B to Cb
  int16_t krr, kgr, kbr;  // R to Cr, G and B to Cr (subtracted)
};

// 0.2990 0.5870 0.1140; Cb 0.1726 0.3388 0.5114; Cr 0.5114 0.4283 0.0832
inline constexpr reader_constants reader_601_studio{9798,  19235, 3736,  128 * 64 - 32, 5655,
                                                    11103, 16758, 16758, 14033,         2725};
// 0.2126 0.7152 0.0722; Cb 0.1172 0.3942 0.5114; Cr 0.5114 0.4645 0.0469
inline constexpr reader_constants reader_709_studio{6966,  23436, 2366,  128 * 64 - 32, 3840,
                                                    12918, 16758, 16758, 15221,         1537};
// 0.2568 0.5041 0.0979; Cb 0.1482 0.2910 0.4392; Cr 0.4392 0.3678 0.0714
inline constexpr reader_constants reader_601_full{
    8414, 16519, 3208, (128 - 16) * 64 - 32, 4857, 9535, 14392, 14392, 12052, 2341};
// 0.1826 0.6142 0.0620; Cb 0.1006 0.3386 0.4392; Cr 0.4392 0.3990 0.0403
inline constexpr reader_constants reader_709_full{
    5983, 20127, 2032, (128 - 16) * 64 - 32, 3298, 11094, 14392, 14392, 13073, 1320};

static_assert(reader_601_studio.yoff == 8160 && reader_601_full.yoff == 7136);

}  // namespace zok::colour
