// SPDX-License-Identifier: BSD-2-Clause
// The pixel subsystem's kernel table: the ten writers (decoding) and the ten readers
// (encoding) of every row, the live slots the library fills from one row, and the names and
// pixel sizes of the built-in layouts.
#pragma once

#include <cstdint>

#include "format/kernel_rows.h"
#include "zok.h"

namespace zok {

// A built-in layout: its name and the bytes of one pixel.
struct pixel_layout {
  const char* name;
  int32_t bytes_per_pixel;
};
inline constexpr pixel_layout pixel_layouts[ZOK_LAYOUT_COUNT] = {
    {"yuy2", 2},         {"bgrx_601_studio", 4}, {"bgr_601_studio", 3}, {"bgrx_601_full", 4},
    {"bgr_601_full", 3}, {"bgrx_709_studio", 4}, {"bgr_709_studio", 3}, {"bgrx_709_full", 4},
    {"bgr_709_full", 3}, {"yuv422_10bit", 4}};

// Constant rows by kernel_row, each indexed by layout. The portable row holds the plain
// writers and the plain (whole-sum) readers.
extern const zok_pixel_writer pixel_writer_rows[kernel_row_count][ZOK_LAYOUT_COUNT];
extern const zok_pixel_reader pixel_reader_rows[kernel_row_count][ZOK_LAYOUT_COUNT];

// The live slots, by layout.
extern zok_pixel_writer pixel_writer_slots[ZOK_LAYOUT_COUNT];
extern zok_pixel_reader pixel_reader_slots[ZOK_LAYOUT_COUNT];

}  // namespace zok
