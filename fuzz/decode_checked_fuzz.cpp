// SPDX-License-Identifier: BSD-2-Clause
// Arbitrary bytes through the checked decode: byte 0 picks the decode size and slice range,
// byte 1 the pixel layout and the picture's row order, the rest is the frame. A frame that
// probe() accepts is decoded from a copy cut at its last slice into a picture of exactly the
// decoded size, so the address checker sees any read past the frame or write past the picture.
// The first input byte chooses the kernel row (fuzz_rows.h); the byte numbers above count
// from the one after it.
#include <cstring>

#include "fuzz_common.h"
#include "fuzz_rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zok::fuzz;
  if (!take_row_byte(data, size)) return 0;
  if (size < 2) return 0;
  const uint32_t flags = decode_flags(data[0]);
  const int32_t layout = (data[1] & 0x7F) % ZOK_LAYOUT_COUNT;
  const bool bottom_up = (data[1] & 0x80) != 0;

  exact_buffer whole(size - 2);
  std::memcpy(whole.data(), data + 2, size - 2);
  const zok::result<zok::frame_info> info = zok::probe(whole.span(), flags);
  if (!info) {
    exact_picture picture(160, 120, layout, bottom_up);
    ZOK_FUZZ_CHECK(zok::decode(whole.span(), picture.ref, flags) == info.err);
    return 0;
  }
  const zok::frame_info& frame_info = info.value;
  ZOK_FUZZ_CHECK(frame_info.byte_count <= int32_t(whole.size), frame_info.byte_count);
  ZOK_FUZZ_CHECK(frame_info.quality >= 4 && frame_info.quality <= 19, frame_info.quality);

  exact_buffer frame(size_t(frame_info.byte_count));
  std::memcpy(frame.data(), whole.data(), frame.size);
  ZOK_FUZZ_CHECK(zok::probe(frame.span(), flags).err == zok::error::none);

  // A picture one row short is refused before anything is decoded.
  if (frame_info.height > 1) {
    exact_picture short_picture(frame_info.width, frame_info.height - 1, layout, bottom_up);
    ZOK_FUZZ_CHECK(zok::decode(frame.span(), short_picture.ref, flags) ==
                   zok::error::picture_too_small);
  }
  exact_picture picture(frame_info.width, frame_info.height, layout, bottom_up);
  const zok::error e = zok::decode(frame.span(), picture.ref, flags);
  ZOK_FUZZ_CHECK(e == zok::error::none, long(e));
  return 0;
}
