// SPDX-License-Identifier: BSD-2-Clause
// The frame encode driver: header and slice table, then group by group in coding order the
// reader, analysis, rate control and the coefficient coder.
#include "encoder/encode_frame.h"

#include <cstddef>

#include "encoder/analyse.h"
#include "encoder/coder.h"
#include "encoder/encoder_kernels.h"
#include "encoder/frame_budget.h"
#include "encoder/frame_steps.h"
#include "encoder/rate_control.h"
#include "encoder/records.h"

namespace zok {
namespace {

// A hint for the lines of the macroblock at `at` that lie in the picture. Inlined: a function
// made of prefetches alone counts as free of effects, and its calls would be dropped.
[[gnu::always_inline]] inline void prefetch_mb(const encode_call& call, mb_position at) {
  const uint8_t* const source = mb_source(call, at);
  const int32_t row_bytes = 16 * call.bytes_per_pixel;
  const int32_t rows = call.format->height - 16 * int32_t(at.row);
  for (int32_t r = 0; r < 16 && r < rows; ++r) {
    const uint8_t* line = source + ptrdiff_t(r) * call.stride;
    __builtin_prefetch(line);
    __builtin_prefetch(line + row_bytes - 1);
  }
}

}  // namespace

int32_t encode_frame(const encode_call& call) {
  const format_info& format = *call.format;
  const int32_t group_size = format.group_size;
  const int32_t header_size = format.header_size;
  const int32_t min_quant_index = min_quant_index_for(call.quality);
  encode_work work{};
  start_frame(call, min_quant_index, work);
  uint8_t* const destination = call.destination;

  const int64_t payload = frame_payload(call.capacity, header_size);
  bit_writer& writer = work.writer;
  writer.out = destination + header_size;
  writer.limit = destination + call.capacity;
  const mb_position* order = format.mb_order;
  const mb_position* const order_end =
      format.mb_order + ptrdiff_t(format.group_count) * format.group_size;
  int32_t groups_done = 0;

  for (int32_t slice = 0; slice < format.slice_count; ++slice) {
    store_be24(destination + 4 + 3 * slice, uint32_t(writer.out - destination));
    start_slice(writer);
    const int32_t slice_end = slice_first_group(format, slice + 1);
    for (int32_t group = groups_done + 1; group <= slice_end; ++group) {
      const int64_t target = group_target(header_size, payload, group, format.group_count);
      const int32_t bit_budget =
          group_bit_budget(target, writer.out - destination, group_size, writer.pending_bits);
      for (int32_t m = 0; m < group_size; ++m, ++order) {
        // Coding order jumps about the picture, so the lines of the macroblock three ahead
        // are fetched while this one is analysed.
        if (order + 3 < order_end) prefetch_mb(call, order[3]);
        read_mb(call, *order, work);
        mb_record& record = work.records[m];
        analyse_mb(work.input, record, call.flags);
        // Rate control starts from every macroblock quantised at the quant_index the last
        // group left it; done here, the coefficients are read while still in the first-level
        // cache.
        record.mb_bits = encoder_slots.quantise_mb(record, record.quant_index);
      }
      choose_quant_evaluated(work.records, group_size, min_quant_index, bit_budget);
      // The group writer may store a few bytes beyond its bits, which the next group
      // overwrites; the frame's last group keeps every store within its bits, so nothing
      // after the frame is touched.
      if (group == format.group_count) writer.limit = nullptr;
      encoder_slots.write_group(writer, work.records, work.records + group_size);
    }
    flush_slice(writer);
    groups_done = slice_end;
  }

  return finish_frame(call, writer);
}

}  // namespace zok
