// SPDX-License-Identifier: BSD-2-Clause
// DPX reading and writing. The tool keeps its own: the header is a fixed table of fields, and
// the 10-bit samples must come out exactly as stored, which the general image libraries do not
// promise (they scale them to their own sample size).
#include "pictures/dpx_io.h"

#include <algorithm>
#include <cstring>

#include "error.h"

namespace zok_tool {
namespace {

// Offsets in the file and in the first image element's header.
constexpr size_t magic_at = 0, data_offset_at = 4, version_at = 8, file_size_at = 16;
constexpr size_t generic_size_at = 24, industry_size_at = 28, user_size_at = 32;
constexpr size_t orientation_at = 768, elements_at = 770, width_at = 772, height_at = 776;
constexpr size_t element_at = 780;  // then: sign, low, low quantity, high, high quantity
constexpr size_t descriptor_at = element_at + 20, transfer_at = element_at + 21;
constexpr size_t colorimetric_at = element_at + 22, bit_size_at = element_at + 23;
constexpr size_t packing_at = element_at + 24, encoding_at = element_at + 26;
constexpr size_t element_offset_at = element_at + 28, line_padding_at = element_at + 32;
// The size dpx_file writes, 1664 + 384 bytes of generic and industry header with no user part.
// decode_dpx does not rely on it and takes the start of the samples from the file.
constexpr size_t header_bytes = 2048;

constexpr uint8_t descriptor_rgb = 50, descriptor_rgba = 51, descriptor_cbycry = 100;

// Reads header fields and samples in the byte order of the file. It does no bounds check of its
// own, so decode_dpx must first check that the header and all lines lie inside bytes.
struct reader {
  std::span<const uint8_t> bytes;
  bool big = true;
  uint32_t u32(size_t at) const {
    const uint8_t* p = &bytes[at];
    return big ? uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]
               : uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
  }
  uint16_t u16(size_t at) const {
    const uint8_t* p = &bytes[at];
    return big ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
};

// The samples of one line as they follow each other in 32-bit words of three (10-bit), or in
// bytes (8-bit) or 16-bit words; `count` samples from `at`.
void read_samples(const reader& r, size_t at, int bits, int packing, size_t count, uint16_t* out) {
  if (bits == 8) {
    for (size_t i = 0; i < count; ++i) out[i] = r.bytes[at + i];
  } else if (bits == 16) {
    for (size_t i = 0; i < count; ++i) out[i] = r.u16(at + 2 * i);
  } else {
    // The shift below takes the first sample of a word from its highest bits: 22, 12 and 2 for i %
    // 3 of 0, 1 and 2 with method A, and 20, 10 and 0 with method B.
    const int shift = packing == 1 ? 2 : 0;  // method A pads the low bits, method B the high
    for (size_t i = 0; i < count; ++i) {
      // The count need not be a multiple of three: the unused fields of a line's last word are
      // never looked at, and the next line starts at a fresh word.
      const uint32_t word = r.u32(at + 4 * (i / 3));
      out[i] = uint16_t(word >> (shift + 10 * (2 - int(i % 3))) & 0x3FF);
    }
  }
}

// Bytes of one line, rounded up to whole 32-bit words: 5 samples take 8 bytes at 8 bits, 12 at 16
// bits and 8 at 10 bits. Any depth other than 8 or 16 counts as 10, so callers must have checked
// it.
size_t line_bytes(int bits, size_t samples) {
  if (bits == 8) return (samples + 3) / 4 * 4;
  if (bits == 16) return (samples * 2 + 3) / 4 * 4;
  return (samples + 2) / 3 * 4;
}

// Writes the high byte first whatever the host's own order is. The vector must already reach past
// at + 3, since nothing grows here.
void put32(std::vector<uint8_t>& f, size_t at, uint32_t v) {
  f[at] = uint8_t(v >> 24);
  f[at + 1] = uint8_t(v >> 16);
  f[at + 2] = uint8_t(v >> 8);
  f[at + 3] = uint8_t(v);
}
void put16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
  f[at] = uint8_t(v >> 8);
  f[at + 1] = uint8_t(v);
}

// A big-endian file of one 10-bit element filled three samples to a word (method A).
std::vector<uint8_t> dpx_file(int32_t width, int32_t height, uint8_t descriptor, uint8_t transfer,
                              uint32_t low, uint32_t high, const std::vector<uint16_t>& samples,
                              size_t per_line) {
  const size_t line = line_bytes(10, per_line);
  // The zero fill matters: header fields not set below, such as the quantities that go with low
  // and high, are left as 0.
  std::vector<uint8_t> f(header_bytes + line * size_t(height), 0);
  std::memcpy(&f[magic_at], "SDPX", 4);
  put32(f, data_offset_at, uint32_t(header_bytes));
  std::memcpy(&f[version_at], "V2.0", 4);
  put32(f, file_size_at, uint32_t(f.size()));
  put32(f, 20, 1);  // new frame
  put32(f, generic_size_at, 1664);
  put32(f, industry_size_at, 384);
  put32(f, user_size_at, 0);
  std::memcpy(&f[160], "zok", 3);  // creator
  put32(f, 660, 0xFFFFFFFF);       // not encrypted
  put16(f, orientation_at, 0);
  put16(f, elements_at, 1);
  put32(f, width_at, uint32_t(width));
  put32(f, height_at, uint32_t(height));
  put32(f, element_at, 0);  // unsigned
  put32(f, element_at + 4, low);
  put32(f, element_at + 12, high);
  f[descriptor_at] = descriptor;
  f[transfer_at] = transfer;
  f[colorimetric_at] = transfer;
  f[bit_size_at] = 10;
  // Method A, which must agree with the shifts of 22, 12 and 2 used when the words are filled
  // below.
  put16(f, packing_at, 1);
  put16(f, encoding_at, 0);
  put32(f, element_offset_at, uint32_t(header_bytes));
  put32(f, line_padding_at, 0);
  put32(f, element_at + 36, 0);  // end-of-image padding
  for (int32_t y = 0; y < height; ++y) {
    // The caller hands over per_line samples for each line without padding; only the lines in the
    // file are rounded up to whole words.
    const uint16_t* s = &samples[size_t(y) * per_line];
    uint8_t* out = &f[header_bytes + size_t(y) * line];
    for (size_t i = 0; i < per_line; i += 3) {
      uint32_t word = 0;
      // A line that ends inside a word gets zeros for the missing samples. With per_line = 4 the
      // second word holds s[3] in its top ten bits and nothing else.
      for (size_t k = 0; k < 3; ++k)
        word |= uint32_t(i + k < per_line ? s[i + k] & 0x3FF : 0) << (22 - 10 * k);
      out[4 * (i / 3)] = uint8_t(word >> 24);
      out[4 * (i / 3) + 1] = uint8_t(word >> 16);
      out[4 * (i / 3) + 2] = uint8_t(word >> 8);
      out[4 * (i / 3) + 3] = uint8_t(word);
    }
  }
  return f;
}

// dpx_file puts this one value in both the transfer and the colorimetric field. decode_dpx reads
// neither, so the matrix has to come from the caller when such a file is read back.
uint8_t transfer_code(colour_matrix matrix) { return matrix == colour_matrix::bt709 ? 6 : 7; }

}  // namespace

// The size test has to come first because memcmp reads four bytes. XPDS is the same magic number
// as a little-endian writer stores it.
bool looks_like_dpx(std::span<const uint8_t> bytes) {
  return bytes.size() >= 4 &&
         (std::memcmp(bytes.data(), "SDPX", 4) == 0 || std::memcmp(bytes.data(), "XPDS", 4) == 0);
}

// Checks the header fields first, then the extent of the samples, and only then takes picture
// memory. Only the first image element is read, even when the header counts more.
file_picture decode_dpx(std::span<const uint8_t> bytes, const std::string& name) {
  auto fail = [&](const std::string& why) -> void {
    throw tool_error(name + ": broken DPX: " + why);
  };
  if (!looks_like_dpx(bytes)) throw tool_error(name + ": not a DPX file");
  // An element header is 72 bytes long, so this one test covers every fixed header offset read
  // below; the last of them, the line padding, ends at byte 816.
  if (bytes.size() < element_at + 72) fail("the file is cut short in its header");
  // looks_like_dpx has left only two possible first bytes, S for big-endian and X for
  // little-endian.
  const reader r{bytes, bytes[0] == 'S'};
  if (r.u16(elements_at) < 1 || r.u16(elements_at) > 8) fail("no image element");
  if (r.u16(orientation_at) != 0)
    throw tool_error(name + ": DPX orientation " + std::to_string(r.u16(orientation_at)) +
                     " (only left to right, top to bottom is read)");
  const uint32_t width = r.u32(width_at), height = r.u32(height_at);
  // Must stay ahead of the casts to int32_t and the allocations below. The unsigned fields widen
  // to int64_t, so a huge value is seen as too large and not as negative.
  check_picture_size(width, height, name);
  const uint8_t descriptor = bytes[descriptor_at];
  const int bits = bytes[bit_size_at];
  const int packing = r.u16(packing_at);
  if (r.u16(encoding_at) != 0) throw tool_error(name + ": run-length coded DPX is not read");
  if (r.u32(element_at) != 0) throw tool_error(name + ": DPX with signed samples is not read");
  if (descriptor != descriptor_rgb && descriptor != descriptor_rgba &&
      descriptor != descriptor_cbycry)
    throw tool_error(name + ": DPX descriptor " + std::to_string(descriptor) +
                     " (RGB 50, RGBA 51 and CbYCrY 100 are read)");
  // An even width makes per_line a multiple of four, which the reordering in groups of four
  // samples below depends on.
  if (descriptor == descriptor_cbycry && (bits != 10 || width % 2 != 0))
    throw tool_error(name + ": CbYCrY DPX is read at 10 bits and an even width");
  if (bits != 8 && bits != 10 && bits != 16)
    throw tool_error(name + ": " + std::to_string(bits) + "-bit DPX (8, 10 and 16 are read)");
  // Packing matters only at 10 bits; read_samples ignores it for the other depths.
  if (bits == 10 && packing != 1 && packing != 2)
    throw tool_error(name + ": 10-bit DPX packed without padding is not read (filled words are)");
  // 4:2:2 has two samples per pixel on average: a luma sample for each pixel, and a Cb and a Cr
  // shared by two.
  const size_t channels = descriptor == descriptor_rgb ? 3 : descriptor == descriptor_rgba ? 4 : 2;
  const size_t per_line = size_t(width) * channels;
  uint32_t offset = r.u32(element_offset_at);
  // All ones marks a field as undefined in DPX. The element then has no offset of its own, and the
  // file header's general data offset is used.
  if (offset == 0 || offset == 0xFFFFFFFF) offset = r.u32(data_offset_at);
  uint32_t padding = r.u32(line_padding_at);
  if (padding == 0xFFFFFFFF) padding = 0;
  // Summed in 64 bits so that a large padding value cannot wrap. It is at least 4, as the width is
  // not zero, so the division below is defined.
  const uint64_t line = line_bytes(bits, per_line) + uint64_t(padding);
  // The offset is compared with the file size before the subtraction, which would wrap otherwise.
  // Dividing avoids a product of line and height that could overflow. The last line must be
  // present with its padding too.
  if (offset < element_at + 72 || offset > bytes.size() || (bytes.size() - offset) / line < height)
    fail("the file is cut short (its header gives " + std::to_string(width) + "x" +
         std::to_string(height) + " pixels)");

  file_picture out;
  std::vector<uint16_t> samples(per_line);
  if (descriptor == descriptor_cbycry) {
    out.kind = file_picture::form::yuv10;
    out.yuv = picture(int32_t(width), int32_t(height), ZOK_LAYOUT_YUV422_10BIT);
    for (uint32_t y = 0; y < height; ++y) {
      read_samples(r, offset + size_t(y) * line, bits, packing, per_line, samples.data());
      uint8_t* row = out.yuv.row(int32_t(y));
      // Cb Y0 Cr Y1 in the file, Y0 Cb Y1 Cr in the layout.
      static constexpr int order[4] = {1, 0, 3, 2};
      for (size_t i = 0; i < per_line; ++i) {
        // The mask finds the start of the group of four and the table swaps within it: i = 4 and 5
        // take samples 5 and 4, i = 6 and 7 take samples 7 and 6.
        const uint16_t v = samples[(i & ~size_t(3)) + size_t(order[i & 3])];
        // The layout stores each sample in two bytes, low byte first, regardless of the file's
        // byte order.
        row[2 * i] = uint8_t(v);
        row[2 * i + 1] = uint8_t(v >> 8);
      }
    }
    return out;
  }
  if (bits == 8) {
    out.kind = file_picture::form::rgb8;
    out.rgb = {int32_t(width), int32_t(height), std::vector<uint8_t>(size_t(width) * height * 3)};
  } else {
    out.kind = file_picture::form::deep_rgb;
    out.deep = {int32_t(width), int32_t(height), bits == 10 ? 1023u : 65535u,
                std::vector<uint16_t>(size_t(width) * height * 3)};
  }
  for (uint32_t y = 0; y < height; ++y) {
    read_samples(r, offset + size_t(y) * line, bits, packing, per_line, samples.data());
    for (uint32_t x = 0; x < width; ++x)
      for (size_t c = 0; c < 3; ++c) {
        const size_t to = (size_t(y) * width + x) * 3 + c;
        // Stepping by channels while c stops at 3 drops the alpha: RGBA pixel 2 starts at sample
        // 8, and sample 11 is skipped.
        const uint16_t v = samples[x * channels + c];
        if (bits == 8)
          out.rgb.pixels[to] = uint8_t(v);
        else
          out.deep.pixels[to] = v;
      }
  }
  return out;
}

std::vector<uint8_t> encode_dpx_rgb(const deep_rgb_image& image, colour_matrix matrix,
                                    rgb_range range) {
  // dpx_file keeps only the low ten bits of a sample, so a picture on a larger scale would be cut
  // to nonsense, not scaled.
  if (image.max_value != 1023) throw tool_error("DPX output takes 10-bit RGB");
  const bool full = range == rgb_range::full;
  // The low and high codes describe black and white: 64 and 940 are 16/256 and 235/256 of 1024,
  // the same scale yuv10_to_deep_rgb uses for studio range.
  return dpx_file(image.width, image.height, descriptor_rgb, transfer_code(matrix), full ? 0 : 64,
                  full ? 1023 : 940, image.pixels, size_t(image.width) * 3);
}

std::vector<uint8_t> encode_dpx_422(const picture& yuv10, colour_matrix matrix) {
  if (yuv10.layout != ZOK_LAYOUT_YUV422_10BIT) throw tool_error("DPX 4:2:2 takes 10-bit 4:2:2");
  const size_t per_line = size_t(yuv10.width) * 2;
  std::vector<uint16_t> samples(per_line * size_t(yuv10.height));
  for (int32_t y = 0; y < yuv10.height; ++y) {
    const uint8_t* row = yuv10.row(y);
    static constexpr int order[4] = {1, 0, 3, 2};  // Y0 Cb Y1 Cr to Cb Y0 Cr Y1
    for (size_t i = 0; i < per_line; ++i) {
      // The swap is its own inverse, so this table is the same as in decode_dpx. The limit to 1023
      // below keeps a stored value of 1024 from becoming 0 under dpx_file's ten-bit mask.
      const size_t from = (i & ~size_t(3)) + size_t(order[i & 3]);
      samples[size_t(y) * per_line + i] =
          uint16_t(std::min(1023, row[2 * from] | row[2 * from + 1] << 8));
    }
  }
  return dpx_file(yuv10.width, yuv10.height, descriptor_cbycry, transfer_code(matrix), 64, 940,
                  samples, per_line);
}

}  // namespace zok_tool
