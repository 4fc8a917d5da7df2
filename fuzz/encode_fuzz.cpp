// SPDX-License-Identifier: BSD-2-Clause
// Random pictures through the checked encode. Bytes 0..5 choose the picture size, layout, row
// order and padding, quality, capacity (from the format's minimum up) and the decode that
// follows; the rest is tiled over the picture. The picture block is exactly as long as its
// rows reach and the destination is followed by canary bytes, so a read past the picture or a
// frame longer than the capacity is caught. Every frame must then pass probe() with the
// encoder's length and decode through the checked layer.
// The first input byte chooses the kernel row (fuzz_rows.h); the byte numbers above count
// from the one after it.
#include <cstring>

#include "fuzz_common.h"
#include "fuzz_rows.h"

namespace {

// Most runs take a small picture so that many run per second; one in eight takes any size.
const zok::format& pick_format(uint8_t control) {
  static constexpr int32_t small_ids[] = {11, 16, 10, 14, 15, 2};
  if (control < 224) return zok::formats[small_ids[control % 6] - 1];
  return zok::formats[control % 21];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace zok::fuzz;
  if (!take_row_byte(data, size)) return 0;
  if (size < 6) return 0;
  const zok::format& format = pick_format(data[0]);
  const int32_t layout = (data[1] & 0x3F) % ZOK_LAYOUT_COUNT;
  const bool bottom_up = (data[1] & 0x80) != 0;
  const int32_t padding = (data[1] & 0x40) ? 2 * (data[5] & 0x0F) : 0;
  const int32_t quality = int32_t(int8_t(data[2])) % 24;  // -23..23: below 4 means 4
  const uint32_t extra = uint32_t(data[3]) << 8 | data[4];
  const uint32_t flags = (data[5] & 0x10) ? ZOK_ENCODE_FRAME_DCT_ONLY : 0u;
  const uint32_t decode = decode_flags(uint8_t((data[5] >> 5) | (data[5] & 0xF0)));

  const int32_t width = format.width, height = format.height;
  const int32_t row_bytes = width * zok::layout_bytes_per_pixel(layout);
  const int32_t pitch = row_bytes + padding;
  exact_buffer picture(size_t(pitch) * size_t(height - 1) + size_t(row_bytes));
  const uint8_t* pixels = data + 6;
  const size_t pixel_count = size - 6;
  for (size_t i = 0; i < picture.size; ++i) {
    // Tile the input, shifted by the row so that the picture is not one vertical pattern.
    const size_t row = i / size_t(pitch);
    const uint8_t tile = pixel_count ? pixels[(i + row * 7) % pixel_count] : 0x80;
    picture.data()[i] = layout == ZOK_LAYOUT_YUV422_10BIT && (i & 1) ? tile & 0x03 : tile;
  }
  const zok::picture_const_ref in =
      bottom_up
          ? zok::bottom_up(std::span<const uint8_t>(picture.data(), picture.size), pitch, layout,
                           height)
          : zok::top_down(std::span<const uint8_t>(picture.data(), picture.size), pitch, layout);

  // Capacity: the minimum, or up to 1 KB per macroblock more.
  const size_t capacity =
      size_t(zok::minimum_capacity(format)) + size_t(extra) * size_t(format.macroblocks) / 64;
  constexpr size_t guard = 64;
  exact_buffer destination(capacity + guard);
  std::memset(destination.data(), 0xA5, destination.size);
  const zok::result<int32_t> r =
      zok::encode(in, width, height, {destination.data(), capacity}, quality, flags);
  ZOK_FUZZ_CHECK(r.err == zok::error::none, long(r.err));
  ZOK_FUZZ_CHECK(r.value > format.header_size && size_t(r.value) <= capacity, r.value,
                 long(capacity));
  ZOK_FUZZ_CHECK(r.value % 2 == 0, r.value);
  for (size_t i = capacity; i < capacity + guard; ++i) {
    ZOK_FUZZ_CHECK(destination.data()[i] == 0xA5, long(i), long(capacity));
  }

  const std::span<const uint8_t> frame(destination.data(), size_t(r.value));
  const zok::result<zok::frame_info> info = zok::probe(frame, decode);
  ZOK_FUZZ_CHECK(info.err == zok::error::none, long(info.err));
  ZOK_FUZZ_CHECK(info.value.format_id == format.format_id, info.value.format_id);
  ZOK_FUZZ_CHECK(info.value.byte_count == r.value, info.value.byte_count, r.value);
  // Rate control never goes finer than the quality limit.
  const int32_t finest = quality < 4 ? 4 : quality > 19 ? 19 : quality;
  ZOK_FUZZ_CHECK(info.value.quality >= finest && info.value.quality <= 19, info.value.quality,
                 finest);

  exact_picture out(info.value.width, info.value.height, layout, bottom_up);
  const zok::error e = zok::decode(frame, out.ref, decode);
  ZOK_FUZZ_CHECK(e == zok::error::none, long(e));
  return 0;
}
