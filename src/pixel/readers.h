// Encoder pixel readers: 16 x rows pixels of the caller's picture to mb_input (level-shifted
// int16_t, 16 rows of 32 values). The RGB readers come in two chroma arithmetics that give
// different bytes: plain:: rounds the whole sum once (processor level 2), per_product:: rounds
// every product on its own (levels 0 and 1).
#pragma once

#include <cstdint>

#define ZOK_READER_ARGS const void* source, int32_t stride, int16_t* destination, int32_t width, int32_t rows

namespace zok::plain {
void read_yuy2(ZOK_READER_ARGS);
void read_bgrx_601_studio(ZOK_READER_ARGS);
void read_bgr_601_studio(ZOK_READER_ARGS);
void read_bgrx_601_full(ZOK_READER_ARGS);
void read_bgr_601_full(ZOK_READER_ARGS);
void read_bgrx_709_studio(ZOK_READER_ARGS);
void read_bgr_709_studio(ZOK_READER_ARGS);
void read_bgrx_709_full(ZOK_READER_ARGS);
void read_bgr_709_full(ZOK_READER_ARGS);
void read_yuv422_10bit(ZOK_READER_ARGS);
}  // namespace zok::plain

namespace zok::per_product {
void read_bgrx_601_studio(ZOK_READER_ARGS);
void read_bgr_601_studio(ZOK_READER_ARGS);
void read_bgrx_601_full(ZOK_READER_ARGS);
void read_bgr_601_full(ZOK_READER_ARGS);
void read_bgrx_709_studio(ZOK_READER_ARGS);
void read_bgr_709_studio(ZOK_READER_ARGS);
void read_bgrx_709_full(ZOK_READER_ARGS);
void read_bgr_709_full(ZOK_READER_ARGS);
}  // namespace zok::per_product

#undef ZOK_READER_ARGS
