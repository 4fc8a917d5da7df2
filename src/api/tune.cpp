// SPDX-License-Identifier: BSD-2-Clause
// The tuned encode's entry point (zok_tune.h), beside the two exported ones: zok_encode's record
// reading, format lookup and refusals, then the tuned frame driver. In the static library only;
// the shared library exports zok_encode and zok_decode alone.
#include "encoder/tuned_encode.h"
#include "format/format_table.h"
#include "pixel/pixel_kernels.h"
#include "zok.h"
#include "zok_tune.h"

extern "C" int32_t zok_encode_tuned(zok_encode_param* param, int32_t tune) {
  using namespace zok;
  if (tune != ZOK_TUNE_QUALITY) return zok_encode(param);
  const format_info* format = format_by_size(param->width, param->height);
  if (format == nullptr) return 0;
  if (param->destination == nullptr) return format->format_id;
  if (param->capacity < minimum_capacity(*format)) return 0;
  // The pixel function as zok_encode resolves it: a built-in layout, or the caller's function
  // read once from the cell that pixel_layout addresses.
  const uintptr_t layout = param->pixel_layout;
  const zok_pixel_reader reader = layout < ZOK_LAYOUT_COUNT
                                      ? pixel_reader_slots[layout]
                                      : *reinterpret_cast<const zok_pixel_reader*>(layout);
  const encode_call call{param->flags,    static_cast<const uint8_t*>(param->picture),
                         param->stride,   param->bytes_per_pixel,
                         reader,          static_cast<uint8_t*>(param->destination),
                         param->capacity, param->quality < 4 ? 4 : param->quality,
                         format};
  return encode_frame_tuned(call, default_rdo_settings);
}
