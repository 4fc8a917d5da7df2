// SPDX-License-Identifier: BSD-2-Clause
// The eight RGB writers of a variant, each its colour constants (colour_constants.h) and bytes
// per pixel through the variant's own write_rgb template: included once by each variant's
// writers file, inside its namespace, after write_rgb (no include guard for that reason).
void write_bgrx_601_studio(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                           int32_t rows) {
  write_rgb<colour::writer_601_studio, 4>(destination, stride, source, width, rows);
}
void write_bgr_601_studio(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                          int32_t rows) {
  write_rgb<colour::writer_601_studio, 3>(destination, stride, source, width, rows);
}
void write_bgrx_601_full(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                         int32_t rows) {
  write_rgb<colour::writer_601_full, 4>(destination, stride, source, width, rows);
}
void write_bgr_601_full(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                        int32_t rows) {
  write_rgb<colour::writer_601_full, 3>(destination, stride, source, width, rows);
}
void write_bgrx_709_studio(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                           int32_t rows) {
  write_rgb<colour::writer_709_studio, 4>(destination, stride, source, width, rows);
}
void write_bgr_709_studio(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                          int32_t rows) {
  write_rgb<colour::writer_709_studio, 3>(destination, stride, source, width, rows);
}
void write_bgrx_709_full(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                         int32_t rows) {
  write_rgb<colour::writer_709_full, 4>(destination, stride, source, width, rows);
}
void write_bgr_709_full(void* destination, int32_t stride, const uint8_t* source, int32_t width,
                        int32_t rows) {
  write_rgb<colour::writer_709_full, 3>(destination, stride, source, width, rows);
}
