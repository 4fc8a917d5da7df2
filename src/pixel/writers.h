// Decoder pixel writers: the macroblock sample area to the caller's picture, in ten layouts.
#pragma once

#include <cstdint>

namespace zok::plain {
void write_yuy2(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
void write_bgrx_601_studio(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
void write_bgr_601_studio(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
void write_bgrx_601_full(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
void write_bgr_601_full(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
void write_bgrx_709_studio(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
void write_bgr_709_studio(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
void write_bgrx_709_full(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
void write_bgr_709_full(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
void write_yuv422_10bit(void* destination, int32_t stride, const uint8_t* source, int32_t width, int32_t rows);
}  // namespace zok::plain
