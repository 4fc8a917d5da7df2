// SPDX-License-Identifier: BSD-2-Clause
// JPEG reading with libjpeg-turbo. The library reports errors by longjmp: the frame that calls
// setjmp holds only plain C objects, and everything that must outlive a jump lives outside it.
#include "pictures/jpeg_io.h"

#include <jpeglib.h>

#include <csetjmp>
#include <cstdio>

#include "error.h"

namespace zok_tool {
namespace {

struct jpeg_error {
  jpeg_error_mgr manager;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX] = "";
};

void on_error(j_common_ptr info) {
  auto* e = reinterpret_cast<jpeg_error*>(info->err);
  info->err->format_message(info, e->message);
  std::longjmp(e->jump, 1);
}
// A warning (level -1) means damaged data that the library would fill in: kept, to refuse the
// file once it is read.
void on_message(j_common_ptr info, int level) {
  auto* e = reinterpret_cast<jpeg_error*>(info->err);
  if (level < 0 && e->message[0] == 0) info->err->format_message(info, e->message);
}

struct jpeg_state {
  jpeg_error error;
  jpeg_decompress_struct info;
  uint32_t width = 0, height = 0;
  bool refused = false;  // by the tool's size bound, not broken
  bool cmyk = false;
};

// Reads into out (allocated by the caller's callback once the size is known); false on error.
template <typename allocate>
bool decode_c(jpeg_state& s, std::span<const uint8_t> bytes, const allocate& make_rows) {
  s.info.err = jpeg_std_error(&s.error.manager);
  s.error.manager.error_exit = on_error;
  s.error.manager.emit_message = on_message;
  if (setjmp(s.error.jump)) {
    jpeg_destroy_decompress(&s.info);
    return false;
  }
  jpeg_create_decompress(&s.info);
  jpeg_mem_src(&s.info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&s.info, TRUE);
  s.width = s.info.image_width;
  s.height = s.info.image_height;
  if (s.info.jpeg_color_space == JCS_CMYK || s.info.jpeg_color_space == JCS_YCCK) {
    s.cmyk = true;
    jpeg_destroy_decompress(&s.info);
    return false;
  }
  uint8_t* pixels = make_rows(s.width, s.height);
  if (pixels == nullptr) {
    s.refused = true;
    jpeg_destroy_decompress(&s.info);
    return false;
  }
  s.info.out_color_space = JCS_RGB;
  jpeg_start_decompress(&s.info);
  while (s.info.output_scanline < s.info.output_height) {
    JSAMPROW row = pixels + size_t(s.info.output_scanline) * s.width * 3;
    jpeg_read_scanlines(&s.info, &row, 1);
  }
  jpeg_finish_decompress(&s.info);
  jpeg_destroy_decompress(&s.info);
  return true;
}

}  // namespace

bool looks_like_jpeg(std::span<const uint8_t> bytes) {
  return bytes.size() >= 3 && bytes[0] == 0xFF && bytes[1] == 0xD8 && bytes[2] == 0xFF;
}

file_picture decode_jpeg(std::span<const uint8_t> bytes, const std::string& name) {
  if (!looks_like_jpeg(bytes)) throw tool_error(name + ": not a JPEG file");
  file_picture out;
  std::string problem;
  jpeg_state state;
  const bool ok = decode_c(state, bytes, [&](uint32_t w, uint32_t h) -> uint8_t* {
    problem = input_size_problem(w, h);
    if (!problem.empty() || w == 0 || h == 0) return nullptr;
    out.rgb = {int32_t(w), int32_t(h), std::vector<uint8_t>(size_t(w) * h * 3)};
    return out.rgb.pixels.data();
  });
  if (state.cmyk) throw tool_error(name + ": CMYK JPEG is not read");
  if (state.refused)
    throw tool_error(name + ": " + (problem.empty() ? "an empty picture" : problem));
  if (!ok || state.error.message[0] != 0)
    throw tool_error(name + ": broken JPEG: " + state.error.message);
  out.kind = file_picture::form::rgb8;
  return out;
}

}  // namespace zok_tool
