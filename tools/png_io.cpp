// SPDX-License-Identifier: BSD-2-Clause
// PNG reading and writing with libpng. libpng reports errors by longjmp, so each call keeps
// everything that must survive a jump (buffers, the message) outside the frame that calls
// setjmp, and that frame holds only plain C objects.
#include "png_io.h"

#include <png.h>

#include <csetjmp>
#include <cstring>

#include "error.h"
#include "file_io.h"

namespace zok_tool {
namespace {

struct png_read_state {
  const uint8_t* data = nullptr;
  size_t size = 0;
  size_t position = 0;
  char message[200] = "";
  bool refused = false;  // a whole PNG, but too large
  std::vector<png_bytep> rows;
};

void on_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<png_read_state*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

void read_bytes(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<png_read_state*>(png_get_io_ptr(png));
  if (state->size - state->position < length) png_error(png, "the file is cut short");
  std::memcpy(out, state->data + state->position, length);
  state->position += length;
}

// False, with the reason in state.message, for a picture beyond the tool's bound.
bool size_allowed(png_read_state& state, png_uint_32 width, png_uint_32 height) {
  const std::string problem = input_size_problem(width, height);
  if (problem.empty()) return true;
  std::snprintf(state.message, sizeof state.message, "%s", problem.c_str());
  state.refused = true;
  return false;
}

// Returns false with state.message set on failure.
bool decode_png_c(png_read_state& state, rgb_image& out) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &state, on_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  png_set_read_fn(png, &state, read_bytes);
  png_set_chunk_malloc_max(png, 8u << 20);  // ancillary chunks: at most 8 MB each
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  // The header's size is checked before any row is allocated.
  if (!size_allowed(state, width, height)) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  const int colour_type = png_get_color_type(png, info);
  if (png_get_bit_depth(png, info) == 16) png_set_scale_16(png);
  if (colour_type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
  if (colour_type == PNG_COLOR_TYPE_GRAY || colour_type == PNG_COLOR_TYPE_GRAY_ALPHA) {
    png_set_expand_gray_1_2_4_to_8(png);
    png_set_gray_to_rgb(png);
  }
  png_set_strip_alpha(png);  // also drops a tRNS chunk, which is never expanded to alpha
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != size_t(width) * 3) png_error(png, "unexpected row layout");
  out.width = int32_t(width);
  out.height = int32_t(height);
  out.pixels.assign(size_t(width) * height * 3, 0);
  state.rows.resize(height);
  for (png_uint_32 y = 0; y < height; ++y) state.rows[y] = &out.pixels[size_t(y) * width * 3];
  png_read_image(png, state.rows.data());
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

struct png_write_state {
  std::vector<uint8_t> bytes;
  char message[200] = "";
  std::vector<png_bytep> rows;
};

void on_write_error(png_structp png, png_const_charp message) {
  auto* state = static_cast<png_write_state*>(png_get_error_ptr(png));
  std::snprintf(state->message, sizeof state->message, "%s", message);
  png_longjmp(png, 1);
}

void write_bytes(png_structp png, png_bytep data, png_size_t length) {
  auto* state = static_cast<png_write_state*>(png_get_io_ptr(png));
  state->bytes.insert(state->bytes.end(), data, data + length);
}

void flush_bytes(png_structp) {}

bool encode_png_c(png_write_state& state, const rgb_image& image, pixel_aspect aspect) {
  png_structp png =
      png_create_write_struct(PNG_LIBPNG_VER_STRING, &state, on_write_error, on_warning);
  if (png == nullptr) return false;
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &state, write_bytes, flush_bytes);
  png_set_compression_level(png, 3);  // pictures of video: speed matters more than size
  png_set_IHDR(png, info, png_uint_32(image.width), png_uint_32(image.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  // Pixels per unit across and down: a pixel twice as wide has half as many per unit across.
  if (aspect.width > 0 && aspect.height > 0 && aspect.width != aspect.height)
    png_set_pHYs(png, info, aspect.height, aspect.width, PNG_RESOLUTION_UNKNOWN);
  png_write_info(png, info);
  state.rows.resize(size_t(image.height));
  for (int32_t y = 0; y < image.height; ++y)
    state.rows[size_t(y)] =
        const_cast<png_bytep>(&image.pixels[size_t(y) * size_t(image.width) * 3]);
  png_write_image(png, state.rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool looks_like_png(std::span<const uint8_t> bytes) {
  return bytes.size() >= 8 && png_sig_cmp(bytes.data(), 0, 8) == 0;
}

rgb_image decode_png(std::span<const uint8_t> bytes, const std::string& name) {
  if (!looks_like_png(bytes)) throw tool_error(name + ": not a PNG file");
  png_read_state state;
  state.data = bytes.data();
  state.size = bytes.size();
  rgb_image out;
  if (!decode_png_c(state, out)) {
    if (state.refused) throw tool_error(name + ": " + state.message);
    throw tool_error(
        name + ": broken PNG: " + (state.message[0] ? state.message : "libpng could not start"));
  }
  if (out.width == 0 || out.height == 0) throw tool_error(name + ": empty PNG picture");
  return out;
}

rgb_image read_png(const std::string& path) {
  input_file in(path);
  const std::vector<uint8_t> bytes = in.read_all();
  return decode_png(bytes, in.name());
}

std::vector<uint8_t> encode_png(const rgb_image& image, pixel_aspect aspect) {
  png_write_state state;
  if (!encode_png_c(state, image, aspect))
    throw tool_error(std::string("cannot make a PNG: ") +
                     (state.message[0] ? state.message : "libpng could not start"));
  return std::move(state.bytes);
}

void write_png(const std::string& path, const rgb_image& image, pixel_aspect aspect) {
  const std::vector<uint8_t> bytes = encode_png(image, aspect);
  output_file out(path);
  out.write(bytes);
  out.commit();
}

}  // namespace zok_tool
