// SPDX-License-Identifier: BSD-2-Clause
// TGA and BMP reading. Every size is checked against the file and the tool's bound before the
// picture is allocated, and every run and row against the picture before it is copied.
#include "pictures/tga_bmp_io.h"

#include "error.h"

namespace zok_tool {

namespace {

// Decodes BMP and TGA bytes into 8-bit RGB, assembling multi-byte header fields from little-endian
// bytes so that host byte order and alignment do not matter. Both decoders check the header, pass
// the dimensions to check_picture_size, allocate, and then copy pixels, turning B, G, R into R, G,
// B and putting the top row first. BMP is copied row by row at a fixed stride, while plain and
// run-length TGA share one helper that places a pixel by its index in the file.
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
uint32_t le32(const uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

bool looks_like_bmp(std::span<const uint8_t> bytes) {
  return bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M';
}

file_picture decode_bmp(std::span<const uint8_t> bytes, const std::string& name) {
  if (!looks_like_bmp(bytes)) throw tool_error(name + ": not a BMP file");
  auto fail = [&](const std::string& why) -> void {
    throw tool_error(name + ": broken or unsupported BMP: " + why);
  };
  // 14 bytes of file header and 40 of BITMAPINFOHEADER; the fixed offsets read below all lie
  // inside them.
  if (bytes.size() < 54) fail("the file is cut short in its headers");
  const uint32_t offset = le32(&bytes[10]);
  const uint32_t header = le32(&bytes[14]);
  if (header < 40) fail("an old-style header (only BITMAPINFOHEADER and later are read)");
  const int64_t width = int32_t(le32(&bytes[18]));
  // The sign carries the row order. Widening to 64 bits lets even -2^31 be negated below without
  // overflow.
  const int64_t signed_height = int32_t(le32(&bytes[22]));
  const uint32_t planes = le16(&bytes[26]), bits = le16(&bytes[28]);
  const uint32_t compression = le32(&bytes[30]);
  if (planes != 1) fail(std::to_string(planes) + " planes");
  if (bits != 24 && bits != 32) fail(std::to_string(bits) + " bits a pixel (24 and 32 are read)");
  if (compression != 0) fail("compressed or bit-field pixels (only uncompressed ones are read)");
  const bool top_down = signed_height < 0;
  const int64_t height = top_down ? -signed_height : signed_height;
  check_picture_size(width, height, name);
  const size_t pixel_bytes = bits / 8;
  // Rows are padded to a multiple of 4 bytes: 3 pixels of 24 bits take 9 bytes and are stored in
  // 12.
  const size_t row_bytes = (size_t(width) * pixel_bytes + 3) / 4 * 4;
  // The offset is compared with the file size before the subtraction, which would otherwise wrap.
  // The last row must have its padding too.
  if (offset < 14 + header || offset > bytes.size() ||
      (bytes.size() - offset) / row_bytes < size_t(height))
    fail("the pixels are cut short or lie outside the file");
  file_picture out;
  out.rgb = {int32_t(width), int32_t(height), std::vector<uint8_t>(size_t(width * height) * 3)};
  for (int64_t y = 0; y < height; ++y) {
    // Output rows run top to bottom, so a bottom-up file of 4 rows gives its stored row 3 to y =
    // 0.
    const uint8_t* in = &bytes[offset + size_t(top_down ? y : height - 1 - y) * row_bytes];
    uint8_t* to = &out.rgb.pixels[size_t(y) * size_t(width) * 3];
    for (int64_t x = 0; x < width; ++x, in += pixel_bytes, to += 3) {
      to[0] = in[2];
      to[1] = in[1];
      to[2] = in[0];
    }
  }
  return out;
}

file_picture decode_tga(std::span<const uint8_t> bytes, const std::string& name) {
  auto fail = [&](const std::string& why) -> void {
    throw tool_error(name + ": broken or unsupported TGA: " + why);
  };
  if (bytes.size() < 18) fail("the file is cut short in its header");
  const uint32_t id_length = bytes[0], map_type = bytes[1], type = bytes[2];
  const int64_t width = le16(&bytes[12]), height = le16(&bytes[14]);
  const uint32_t depth = bytes[16], descriptor = bytes[17];
  if (map_type != 0) fail("a colour-mapped picture (only true colour is read)");
  if (type != 2 && type != 10)
    fail("image type " + std::to_string(type) +
         " (2, true colour, and 10, its run-length form, "
         "are read)");
  if (depth != 24 && depth != 32)
    fail(std::to_string(depth) + " bits a pixel (24 and 32 are read)");
  if (descriptor & 0x10) fail("pixels stored right to left");
  if (descriptor & 0xC0) fail("interleaved rows");
  check_picture_size(width, height, name);
  const size_t pixel_bytes = depth / 8;
  const size_t count = size_t(width) * size_t(height);
  // The identifier, up to 255 bytes, sits between the header and the pixels. No colour map needs
  // skipping, since map_type is 0 by now.
  size_t at = 18 + id_length;
  if (at > bytes.size()) fail("the file is cut short in its identifier");
  // Only the uncompressed form has a size known in advance; run-length data is checked packet by
  // packet in the loop below.
  if (type == 2 && (bytes.size() - at) / pixel_bytes < count) fail("the pixels are cut short");
  file_picture out;
  out.rgb = {int32_t(width), int32_t(height), std::vector<uint8_t>(count * 3)};
  // Pixels in file order; rows bottom-up unless the descriptor says top-down.
  const bool top_down = (descriptor & 0x20) != 0;
  // Needs index < count and three readable bytes at bgr. In a bottom-up picture 4 wide and 3 high,
  // index 9 is stored row 2, column 1, and lands at y = 0.
  auto put = [&](size_t index, const uint8_t* bgr) {
    const size_t row = index / size_t(width), column = index % size_t(width);
    const size_t y = top_down ? row : size_t(height) - 1 - row;
    uint8_t* to = &out.rgb.pixels[(y * size_t(width) + column) * 3];
    to[0] = bgr[2];
    to[1] = bgr[1];
    to[2] = bgr[0];
  };
  if (type == 2) {
    for (size_t i = 0; i < count; ++i) put(i, &bytes[at + i * pixel_bytes]);
    return out;
  }
  // Each packet yields at least one pixel, so the loop always advances; bytes after the last
  // needed packet are ignored.
  for (size_t i = 0; i < count;) {
    if (at >= bytes.size()) fail("the run-length pixels are cut short");
    const uint8_t packet = bytes[at++];
    // The low seven bits hold the length less one: 0x83 repeats one stored pixel 4 times, 0x03 is
    // followed by 4 stored pixels.
    const size_t n = size_t(packet & 0x7F) + 1;
    // i is below count here, so the subtraction cannot wrap. A packet may cross from one row into
    // the next, since put works out the row for each pixel.
    if (n > count - i) fail("a run beyond the end of the picture");
    const bool run = (packet & 0x80) != 0;
    const size_t stored = run ? 1 : n;
    if ((bytes.size() - at) / pixel_bytes < stored) fail("the run-length pixels are cut short");
    for (size_t k = 0; k < n; ++k) put(i + k, &bytes[at + (run ? 0 : k * pixel_bytes)]);
    at += stored * pixel_bytes;
    i += n;
  }
  return out;
}

}  // namespace zok_tool
