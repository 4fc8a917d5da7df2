// SPDX-License-Identifier: BSD-2-Clause
// The pixel formats of capture cards, UYVY (8-bit 4:2:2, Cb Y Cr Y) and v210 (10-bit 4:2:2, six
// pixels in four little-endian 32-bit words) and Y210 (10-bit 4:2:2 in 16-bit words, the
// bits at the top), encoded and decoded through the library's
// caller-supplied pixel functions: a UYVY picture gives the frame of the YUY2 picture of the
// same samples, a v210 picture that of the 10-bit layout (layout 9) of the same samples.
// Decoding to UYVY stores each macroblock as it is decoded; decoding to v210 is a YUY2 decode
// packed into v210 (the 10-bit layout's samples, 8-bit x 4), since v210's words straddle the
// macroblocks that other threads decode at the same time.
#pragma once

#include <cstdint>
#include <span>

#include "zok.hpp"
#include "zok_tune.hpp"

namespace zok::gst {

// The elements' names for the two formats beside the library's layouts 0..9 (never given to
// the library itself).
inline constexpr int layout_uyvy = 0x100;
inline constexpr int layout_v210 = 0x101;
inline constexpr int layout_y210 = 0x102;  // Y0 Cb Y1 Cr 16-bit words, 10 bits at the top

// Bytes of a v210 row of `width` pixels: whole groups of 48 pixels (128 bytes).
constexpr int32_t v210_row_bytes(int32_t width) { return (width + 47) / 48 * 128; }

// As zok::encode (with a tuning as zok_tune.hpp's), from a top-down UYVY picture (stride >= 2 x
// width) or v210 picture (stride >= v210_row_bytes(width), a multiple of 4) of `size` bytes.
result<int32_t> encode_uyvy(std::span<const uint8_t> picture, int32_t stride, int32_t width,
                            int32_t height, std::span<uint8_t> destination, int32_t quality = 4,
                            uint32_t flags = 0, tune how = tune::none);
result<int32_t> encode_v210(std::span<const uint8_t> picture, int32_t stride, int32_t width,
                            int32_t height, std::span<uint8_t> destination, int32_t quality = 4,
                            uint32_t flags = 0, tune how = tune::none);

// Y210: the order of the 10-bit layout, each word the 10-bit value x 64; its frames are those
// of the 10-bit layout of the samples word / 64.
result<int32_t> encode_y210(std::span<const uint8_t> picture, int32_t stride, int32_t width,
                            int32_t height, std::span<uint8_t> destination, int32_t quality = 4,
                            uint32_t flags = 0, tune how = tune::none);

// As zok::decode, into a top-down UYVY picture at the size the flags select (slice ranges
// allowed: the parts may be decoded on several threads at once).
error decode_uyvy(std::span<const uint8_t> frame, std::span<uint8_t> picture, int32_t stride,
                  uint32_t flags = 0);
// The same into Y210: the 10-bit layout's words x 64.
error decode_y210(std::span<const uint8_t> frame, std::span<uint8_t> picture, int32_t stride,
                  uint32_t flags = 0);

// Packs rows of YUY2 (8-bit) into v210 with the 10-bit values sample x 4; the padding of each
// v210 row up to its whole group is zero.
void pack_v210_from_yuy2(const uint8_t* yuy2, int32_t yuy2_stride, uint8_t* v210,
                         int32_t v210_stride, int32_t width, int32_t rows);

// Encodes a top-down picture of any layout the elements take: the library's own, UYVY or v210.
result<int32_t> encode_picture(std::span<const uint8_t> picture, int32_t stride, int layout,
                               int32_t width, int32_t height, std::span<uint8_t> destination,
                               tune how, int32_t quality, uint32_t flags);

// A top-down picture of width x height (the decoded size) in any layout the elements take,
// decoded into by one or several decode() calls at once (complementary slice ranges), then
// finish(). A v210 picture is decoded into a YUY2 picture of the calling thread's and packed
// by finish(); the others directly.
class decode_target {
 public:
  decode_target(std::span<uint8_t> picture, int32_t stride, int layout, int32_t width,
                int32_t height);
  error decode(std::span<const uint8_t> frame, uint32_t flags) const;
  void finish();

 private:
  std::span<uint8_t> picture_;
  int32_t stride_, layout_, width_, height_;
  std::span<uint8_t> scratch_;  // the YUY2 picture of a v210 decode
};

// The pixel functions themselves, for the tests and the benchmarks: the plain reference and
// the vector variant (the same as the plain one where the processor has none), and the one
// chosen at load time.
namespace capture {
void read_uyvy_plain(const void* source, int32_t stride, int16_t* destination, int32_t width,
                     int32_t rows);
void read_uyvy_vector(const void* source, int32_t stride, int16_t* destination, int32_t width,
                      int32_t rows);
void write_uyvy_plain(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                      int32_t rows);
void write_uyvy_vector(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                       int32_t rows);
void read_y210_plain(const void* source, int32_t stride, int16_t* destination, int32_t width,
                     int32_t rows);
void read_y210_vector(const void* source, int32_t stride, int16_t* destination, int32_t width,
                      int32_t rows);
void write_y210_plain(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                      int32_t rows);
void write_y210_vector(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                       int32_t rows);
// A v210 macroblock at pixel column `x` (a multiple of 16) of rows starting at `row`.
void read_v210_plain(const uint8_t* row, int32_t x, int32_t stride, int16_t* destination,
                     int32_t rows);
void read_v210_vector(const uint8_t* row, int32_t x, int32_t stride, int16_t* destination,
                      int32_t rows);
// One row of YUY2 into v210 (plain only: decoding to v210 has no speed target).
void pack_v210_row(const uint8_t* yuy2, uint8_t* v210, int32_t width);
bool vector_variants();  // true where the vector variants are chosen
}  // namespace capture

}  // namespace zok::gst
