// SPDX-License-Identifier: BSD-2-Clause
// The tuned encode. The frame, slice and group layout and the budget of every group are those
// of the default driver, so the frame keeps to the capacity in the same way, and so is the
// rate control's walk over the quantisers. What differs is each block's class: the finest one
// the code's range allows for luma, and for chroma the one of least rate-distortion cost
// (squared error, weighted by plane, plus lambda times the bits), rather than by activity. The
// exhaustive mode 0 quantises by cost in every trial as well (levels and block end), for
// measurements.
#include "encoder/tuned_encode.h"

#include <cstddef>

#include "encoder/analyse.h"
#include "encoder/coder.h"
#include "encoder/encoder_kernels.h"
#include "encoder/frame_budget.h"
#include "encoder/frame_steps.h"
#include "encoder/quantise.h"
#include "encoder/rate_control.h"
#include "encoder/records.h"
#include "format/format_table.h"

namespace zok {
namespace {

// The default rate control's walk with the tuned quantiser: lower quantisers from the first
// record of the staircase's upper step while the group fits, or raise them backwards until it
// does; then coarsest classes and dropped blocks as the last resorts, which always fit.
void choose_quant_tuned(mb_record* records, int32_t count, int32_t min_quant_index,
                        int32_t bit_budget, const rdo_settings& settings) {
  int32_t total = 0;
  int32_t quant_sum = 0;
  for (int32_t i = 0; i < count; ++i) {
    total += records[i].mb_bits;
    quant_sum += records[i].quant_index;
  }
  const int32_t start = count - 1 - (count - 1 + quant_sum) % count;

  if (total <= bit_budget) {
    int32_t i = start;
    for (;;) {
      mb_record& r = records[i];
      if (r.quant_index == min_quant_index) return;
      const int32_t trial = rdo_quantise_mb(r, r.quant_index - 1, settings);
      total += trial - r.mb_bits;
      r.mb_bits = trial;
      if (total > bit_budget) break;
      --r.quant_index;
      i = i + 1 == count ? 0 : i + 1;
    }
    mb_record& stop = records[i];
    stop.mb_bits = rdo_quantise_mb(stop, stop.quant_index, settings);
    return;
  }

  for (int32_t i = start;;) {
    if (i > 0) {
      --i;
    } else {
      if (records[0].quant_index == coarsest_quant_index) break;
      i = count - 1;
    }
    mb_record& r = records[i];
    ++r.quant_index;
    const int32_t trial = rdo_quantise_mb(r, r.quant_index, settings);
    total += trial - r.mb_bits;
    r.mb_bits = trial;
    if (total <= bit_budget) return;
  }

  const int16_t* const coarsest = level_lut(coarsest_matrix_level);
  for (int32_t i = count - 1; i >= 0; --i) {
    for (int32_t b = 7; b >= 0; --b) {
      block_record& block = records[i].blocks[b];
      if (block.block_class == 3) continue;
      block.block_class = 3;
      const int32_t before = block.ac_bits;
      total += quantise_block(block, coarsest) - before;
      if (total <= bit_budget) return;
    }
  }
  for (int32_t i = count - 1; i >= 0; --i) {
    for (int32_t b = 7; b >= 0; --b) {
      block_record& block = records[i].blocks[b];
      total -= block.ac_bits;
      block.ac_bits = 0;
      block.run_level_list[0] = run_level{64, 0};
      if (total <= bit_budget) return;
    }
  }
}

}  // namespace

int32_t encode_frame_tuned(const encode_call& call, const rdo_settings& settings) {
  const format_info& format = *call.format;
  const int32_t group_size = format.group_size;
  const int32_t header_size = format.header_size;
  const int32_t min_quant_index = min_quant_index_for(call.quality);
  const chroma_lambda_table lambdas = chroma_lambdas(settings);
  encode_work work{};
  start_frame(call, min_quant_index, work);
  uint8_t* const destination = call.destination;

  const int64_t payload = frame_payload(call.capacity, header_size);
  bit_writer& writer = work.writer;
  writer.out = destination + header_size;
  writer.limit = destination + call.capacity;
  const mb_position* order = format.mb_order;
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
        read_mb(call, *order, work);
        mb_record& record = work.records[m];
        analyse_mb(work.input, record, call.flags);
        if (settings.mode == 0) {
          record.mb_bits = rdo_quantise_mb(record, record.quant_index, settings);
        } else {
          cost_classes(record, settings, lambdas);
          record.mb_bits = encoder_slots.quantise_mb(record, record.quant_index);
        }
      }
      if (settings.mode == 0) {
        choose_quant_tuned(work.records, group_size, min_quant_index, bit_budget, settings);
        for (int32_t m = 0; m < group_size; ++m) work.records[m].packed_valid = 0;
      } else {
        choose_quant_evaluated(work.records, group_size, min_quant_index, bit_budget);
      }
      if (group == format.group_count) writer.limit = nullptr;
      encoder_slots.write_group(writer, work.records, work.records + group_size);
    }
    flush_slice(writer);
    groups_done = slice_end;
  }

  return finish_frame(call, writer);
}

}  // namespace zok
