// SPDX-License-Identifier: BSD-2-Clause
// The two exported entry points: record reading, format lookup, query mode and the choice of
// pixel function; the load-time kernel selection lives here so that a static link keeps it.
#include "zok.h"

#include "api/kernels.h"
#include "decoder/decode_frame.h"
#include "encoder/encode_frame.h"
#include "format/arith.h"
#include "format/format_table.h"
#include "pixel/pixel_kernels.h"

namespace zok {
namespace {

// Filled before main() and before any entry point can be reached, in this translation unit
// so that linking the static library keeps it.
[[maybe_unused]] const bool slots_ready = (select_kernels(detect_cpu_level()), true);

template <typename Function>
Function resolve_pixel_function(uintptr_t pixel_layout, const Function* built_in) {
  if (pixel_layout < ZOK_LAYOUT_COUNT) return built_in[pixel_layout];
  // Any other value is the address of a caller-owned cell holding the function; read once.
  return *reinterpret_cast<const Function*>(pixel_layout);
}

void output_size(const format_info& f, uint32_t flags, int32_t& width, int32_t& height) {
  if (flags & ZOK_DECODE_EIGHTH) {
    width = f.width / 8;
    height = f.height / 8;
  } else if (flags & ZOK_DECODE_HALF_WIDTH) {
    width = f.width / 2;
    height = (flags & ZOK_DECODE_HALF_HEIGHT) ? f.height / 2 : f.height;
  } else {
    width = f.width;
    height = f.height;
  }
}

}  // namespace
}  // namespace zok

extern "C" ZOK_API int32_t zok_decode(zok_decode_param* param) {
  using namespace zok;
  const uint32_t flags = param->flags;
  const uintptr_t pixel_layout = param->pixel_layout;
  const uint8_t* const frame = static_cast<const uint8_t*>(param->frame);

  const format_info& format = format_by_id(frame[3]);
  if (flags & ZOK_DECODE_QUERY) {
    int32_t width = 0, height = 0;
    output_size(format, flags, width, height);
    param->width = width;
    param->height = height;
    param->info_code = 2;
    const uint32_t length = load_be24(frame + 4 + 3 * format.slice_count);
    param->byte_count = int32_t(length);
    // The first byte of slice 0, read only where it lies inside the frame's own length, as
    // the decoder does: a damaged entry 0 reads as 0 (quant index 0, the zero padding that
    // an empty slice decodes with), never as a byte outside the frame.
    const uint32_t start = load_be24(frame + 4);
    const uint32_t header = uint32_t(format.header_size);
    const uint32_t at = start < header ? header : start;
    const uint8_t first = at < length ? frame[at] : 0;
    param->quality = (first >> 4) + 4;
    return 0;
  }
  return decode_frame(param, &format, resolve_pixel_function(pixel_layout, pixel_writer_slots));
}

extern "C" ZOK_API int32_t zok_encode(zok_encode_param* param) {
  using namespace zok;
  const uint32_t flags = param->flags;
  const uint8_t* const picture = static_cast<const uint8_t*>(param->picture);
  const int32_t stride = param->stride;
  const int32_t bytes_per_pixel = param->bytes_per_pixel;
  const uintptr_t pixel_layout = param->pixel_layout;
  uint8_t* const destination = static_cast<uint8_t*>(param->destination);
  const int32_t capacity = param->capacity;
  const int32_t width = param->width;
  const int32_t height = param->height;
  const int32_t quality = param->quality;

  const format_info* format = format_by_size(width, height);
  if (format == nullptr) return 0;
  if (destination == nullptr) return format->format_id;
  // Below this a frame could overrun the destination; refuse rather than write past it.
  if (capacity < minimum_capacity(*format)) return 0;
  const encode_call call{flags,
                         picture,
                         stride,
                         bytes_per_pixel,
                         resolve_pixel_function(pixel_layout, pixel_reader_slots),
                         destination,
                         capacity,
                         quality < 4 ? 4 : quality,
                         format};
  return encode_frame(call);
}
