// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary frames through the unchecked zok_decode. Byte 0 picks the decode size and slice
// range, byte 1 the pixel layout, the picture's row order and query mode; the rest is the
// frame. Only the frame length is made consistent: slice-table entry S is moved into
// [header size, input length] and the frame is copied into a block of exactly entry S bytes.
// Every other byte, including the other slice-table entries, stays arbitrary. The picture is
// exactly the decoded size, so any read at or past entry S or write outside the picture is
// caught by the address checker.
// The first input byte chooses the kernel row (fuzz_rows.h); the byte numbers above count
// from the one after it.
#include <cstring>
#include <vector>

#include "fuzz_common.h"
#include "fuzz_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zok::fuzz;
  if (!take_row_byte(data, size)) return 0;
  if (size < 2) return 0;
  const uint32_t flags = decode_flags(data[0]) | ((data[1] & 0x40) ? ZOK_DECODE_QUERY : 0u);
  const int32_t layout = (data[1] & 0x3F) % ZOK_LAYOUT_COUNT;
  const bool bottom_up = (data[1] & 0x80) != 0;

  std::vector<uint8_t> bytes(data + 2, data + size);
  if (bytes.size() < 4) bytes.resize(4, 0);
  // Ids outside 1..21 decode as 160x120, like id 11.
  const zok::format* found = zok::find_format_id(bytes[3]);
  const zok::format& format = found ? *found : zok::formats[10];
  const size_t header = size_t(format.header_size);
  if (bytes.size() < header) bytes.resize(header, 0);
  uint8_t* last_entry = bytes.data() + 4 + 3 * format.slice_count;
  size_t length = size_t(last_entry[0]) << 16 | size_t(last_entry[1]) << 8 | last_entry[2];
  if (length < header || length > bytes.size()) {
    length = header + length % (bytes.size() - header + 1);
    last_entry[0] = uint8_t(length >> 16);
    last_entry[1] = uint8_t(length >> 8);
    last_entry[2] = uint8_t(length);
  }
  exact_buffer frame(length);
  std::memcpy(frame.data(), bytes.data(), length);

  const zok::picture_size decoded = zok::decoded_size(format, flags);
  exact_picture picture(decoded.width, decoded.height, layout, bottom_up);
  zok_decode_param p{};
  p.flags = flags;
  p.picture = picture.top_left();
  p.stride = picture.ref.stride;
  p.bytes_per_pixel = zok::layout_bytes_per_pixel(layout);
  p.pixel_layout = uintptr_t(layout);
  p.frame = frame.data();
  p.info_code = -1;
  ZOK_FUZZ_CHECK(zok_decode(&p) == 0);
  if (flags & ZOK_DECODE_QUERY) {
    ZOK_FUZZ_CHECK(p.info_code == 2, p.info_code);
    ZOK_FUZZ_CHECK(p.byte_count == int32_t(length), p.byte_count, long(length));
    ZOK_FUZZ_CHECK(p.width == decoded.width && p.height == decoded.height, p.width, p.height);
    ZOK_FUZZ_CHECK(p.quality >= 4 && p.quality <= 19, p.quality);
  }
  return 0;
}
